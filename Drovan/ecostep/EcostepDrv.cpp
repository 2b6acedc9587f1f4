#include "Drovan/ecostep/EcostepDrv.h"

#include "Drovan/core/ByteSource.h"

#include "Interfac/CAN/TCANOpenMsg.h"
#include "Interfac/serial/CSerialPort.h"
#include "services/CfgParameter.h"
#include "services/lxguard.h"

#include <algorithm>
#include <string>

namespace {
constexpr const char* kUnit = "EcostepDrv";
constexpr int kMutexTimeoutMs = 1000;
} // namespace

TEcostepDriver::TEcostepDriver(double minSpeed, double maxSpeed, double normAcceleration,
                               double maxAcceleration)
    : TEcostepDriverBase(minSpeed, maxSpeed, normAcceleration, maxAcceleration), Mutex("TEcostepDriver") {}

TEcostepDriver::~TEcostepDriver() {
    vSwitchOffAtEnd(); // while the line and the mutex are still there
}

void TEcostepDriver::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        lx::checkConfigFile(cfgFile, kUnit, __LINE__);
        vOpenLog(cfgFile, motorId);
        log.vWrite(1, "TEcostepDriver%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId, cfgFile,
                   motorId);
        TEcostepDriverBase::InitInstance(cfgFile, motorId);
        if (!pSerialPort)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No serial interface");
        // A telegram holds one frame with its object's index; the segments of a segmented
        // transfer carry none, so the answers could not be told apart.
        for (std::size_t i = 0; i < CANObjects.size(); ++i)
            if (CANObjects[i].iDataType == CANOPEN_DT_SEGMENTED)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                                "MOTORDRIVER%d-Object%d: data type 4 (segmented transfer) cannot be sent in "
                                "a serial telegram (Interface CAN can)",
                                iMotorId, static_cast<int>(i));
        log.vWrite(1, "TEcostepDriver%d::InitInstance() Ende", iMotorId);
    });
}

unsigned char TEcostepDriver::_BuildCheckSum(const unsigned char* telegram) {
    return ecostep::ucCheckSum(telegram);
}

void TEcostepDriver::_BuildTelegram(TCANOpenMsg& request, unsigned char* telegram) {
    LX_GUARDED({
        unsigned char data[8] = {};
        request.GetData(data);
        const ecostep::TTelegram built = ecostep::buildTelegram(request.iGetNodeId(), data);
        std::copy(built.begin(), built.end(), telegram);
    });
}

void TEcostepDriver::_TelegramToCANOpenMsg(const unsigned char* telegram, TCANOpenMsg& msg) {
    LX_GUARDED({
        msg = TCANOpenMsg(telegram[0], CANMSG_SDO_REQUEST);
        msg.SetData(telegram + 1, 8, false);
    });
}

void TEcostepDriver::_SendTelegram(unsigned char* telegram) {
    LX_GUARDED({
        if (!pSerialPort)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No serial interface");
        // Under the mutex nobody else waits for bytes on the line: what it still holds is stale.
        pSerialPort->PurgeComm(kPurgeRxAbort | kPurgeRxClear);
        std::copy(telegram, telegram + ecostep::kTelegramSize, sent_.begin());
        log.vWrite(3, "TEcostepDriver%d: out %s", iMotorId,
                   ecostep::sTelegramHex(telegram, ecostep::kTelegramSize).c_str());
        const int written = pSerialPort->WriteBlock(telegram, ecostep::kTelegramSize, 0);
        if (written != ecostep::kTelegramSize)
            throw lx::error(lx::kErrDevice, kUnit, __LINE__, "Send - Timeout (%d of %d bytes written)",
                            std::max(written, 0), ecostep::kTelegramSize);
    });
}

void TEcostepDriver::vWaitForByte(int timeoutMs) {
    lx::vWaitForLineByte(pSerialPort, std::max(timeoutMs, 1));
}

void TEcostepDriver::_ReceiveTelegram(unsigned char* telegram) {
    LX_GUARDED({
        if (!pSerialPort)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No serial interface");
        ecostep::TTelegramReader reader(sent_);
        int received = 0;
        unsigned long lastByte = lx::timeGetTime();
        for (;;) {
            unsigned char bytes[ecostep::kTelegramSize];
            const int wanted = std::max(1, ecostep::kTelegramSize - reader.iCount());
            const int n = pSerialPort->ReadBlock(bytes, wanted, 0);
            for (int i = 0; i < n; ++i) {
                if (reader.eFeed(bytes[i]) == ecostep::EFeed::Answer) {
                    const ecostep::TTelegram& answer = reader.window();
                    std::copy(answer.begin(), answer.end(), telegram);
                    log.vWrite(3, "TEcostepDriver%d: in %s%s", iMotorId,
                               ecostep::sTelegramHex(answer.data(), ecostep::kTelegramSize).c_str(),
                               reader.iDiscarded() > 0 ? " (after bytes passed over)" : "");
                    return;
                }
            }
            const unsigned long now = lx::timeGetTime();
            if (n > 0) {
                received += n;
                lastByte = now;
                continue;
            }
            const int allowed = reader.bMismatch() ? kSettleMs : kReceiveTimeoutMs;
            const long left = static_cast<long>(lastByte + allowed) - static_cast<long>(now);
            if (left > 0) {
                vWaitForByte(static_cast<int>(left));
                continue;
            }
            if (received == 0 || (reader.iCount() == 0 && reader.bEchoSeen()))
                throw lx::error(lx::kErrDevice, kUnit, __LINE__, "Receive - Timeout");
            if (reader.bMismatch() && !reader.bCheckSumOk())
                throw lx::error(lx::kErrDevice, kUnit, __LINE__, "Invalid check sum");
            if (reader.bMismatch())
                throw lx::error(
                    lx::kErrDevice, kUnit, __LINE__, "Unexpected answer telegram [%s]",
                    ecostep::sTelegramHex(reader.window().data(), ecostep::kTelegramSize).c_str());
            throw lx::error(lx::kErrDevice, kUnit, __LINE__, "Receive - Timeout (iReceiveCnt=%d)",
                            reader.iCount());
        }
    });
}

void TEcostepDriver::SendObject(TCANOpenMsg& request, TCANOpenMsg* answer) {
    LX_GUARDED({
        TMutexLocker lock(Mutex, kMutexTimeoutMs);
        if (answer)
            *answer = TCANOpenMsg();
        unsigned char telegram[ecostep::kTelegramSize];
        _BuildTelegram(request, telegram);
        _SendTelegram(telegram);
        unsigned char reply[ecostep::kTelegramSize];
        _ReceiveTelegram(reply);
        TCANOpenMsg msg;
        _TelegramToCANOpenMsg(reply, msg);
        // An abort refuses writes as well as reads.
        if (msg.bIsError())
            throw lx::error(lx::kErrDevice, kUnit, __LINE__, "CANOpen error response [%s]",
                            msg.sGetHexString().c_str());
        if (answer && request.iGetDirection() == 1)
            *answer = msg;
    });
}
