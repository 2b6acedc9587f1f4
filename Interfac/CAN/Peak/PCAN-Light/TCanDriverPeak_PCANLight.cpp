#include "Interfac/CAN/Peak/PCAN-Light/TCanDriverPeak_PCANLight.h"

#include "Interfac/CAN/Peak/PeakBitRate.h"
#include "Interfac/CAN/Peak/PeakLibrary.h"
#include "platform/Loader.h"
#include "services/LxTime.h"
#include "services/lxguard.h"

#include <mutex>
#include <thread>

using namespace pcanlight;

namespace {
constexpr const char* kUnit = "TCanDriverPeak_PCANLight";
constexpr const char* kLibraryName = "Pcan_pci.dll";
constexpr int kLockWaitMs = 1000;
constexpr unsigned long kAnswerWaitMs = 1000;

std::mutex cardMutex; // guards the library, the card state and InstanceCounter

plat::Library& processLibrary() {
    return peak::processLibrary<TCanDriverPeak_PCANLight>();
}

template <typename F> void lookUp(plat::Library& library, F& slot, const char* name, int line) {
    peak::bindEntryPoint(library, slot, kLibraryName, name, kUnit, line);
}

struct StatusText {
    int status;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {0x0001, "Transmit buffer in CAN controller is full"},
    {0x0002, "CAN controller was read too late"},
    {0x0004, "Bus error: an error counter reached the 'light' limit"},
    {0x0008, "Bus error: an error counter reached the 'heavy' limit"},
    {0x0010, "Bus error: the CAN controller is in bus-off state"},
    {0x0020, "Receive queue is empty"},
    {0x0040, "Receive queue was read too late"},
    {0x0080, "Transmit queue is full"},
    {0x0100, "Test of the CAN controller hardware registers failed (no hardware found)"},
    {0x0200, "Driver not loaded"},
    {0x2000, "Resource (FIFO, Client, timeout) cannot be created"},
    {0x4000, "Invalid parameter"},
    {0x8000, "Invalid parameter value"},
    {0x1C00, "Mask for all handle errors"},
};

} // namespace

int TCanDriverPeak_PCANLight::InstanceCounter = 0;
int TCanDriverPeak_PCANLight::iBaudRateKBit = 0;

TCanDriverPeak_PCANLight::TCanDriverPeak_PCANLight() : Lock("LX_TCanDriverPeak_PCANLight") {
    std::lock_guard lock(cardMutex);
    ++InstanceCounter;
}

TCanDriverPeak_PCANLight::~TCanDriverPeak_PCANLight() {
    std::lock_guard lock(cardMutex);
    if (InstanceCounter == 1 && pCAN_Close && iBaudRateKBit != 0) {
        pCAN_Close();
        iBaudRateKBit = 0;
    }
    --InstanceCounter;
}

void TCanDriverPeak_PCANLight::Init(int baudKBit, int) {
    LX_GUARDED({
        std::lock_guard lock(cardMutex);
        plat::Library& library = processLibrary();
        if (!library.isOpen() && !library.open(kLibraryName))
            throw lx::error(lx::kErrFormConfig, kUnit, __LINE__, "Cannot open library %s", kLibraryName);
        pLibrary = &library;
        lookUp(library, pCAN_Init, "CAN_Init", __LINE__);
        lookUp(library, pCAN_Close, "CAN_Close", __LINE__);
        lookUp(library, pCAN_Write, "CAN_Write", __LINE__);
        lookUp(library, pCAN_Read, "CAN_Read", __LINE__);
        lookUp(library, pCAN_ResetClient, "CAN_ResetClient", __LINE__);

        // The card is shared by all instances of the process: the first initialisation counts.
        if (iBaudRateKBit != 0) {
            if (iBaudRateKBit == baudKBit)
                return;
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "Set of different Baud rate (%d kBit) invalid in Instance %d", baudKBit,
                            InstanceCounter);
        }
        const int code = peak::iBitRateCode(baudKBit);
        if (code < 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid Baud rate (%d kBit)", baudKBit);
        const std::uint32_t status = pCAN_Init(static_cast<std::uint16_t>(code), CAN_INIT_TYPE_ST);
        if (status != CAN_ERR_OK)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Error CAN_Init(): 0x%x (%s)", status,
                            _cpGetErrMsg(static_cast<int>(status)));
        iBaudRateKBit = baudKBit;
    });
}

void TCanDriverPeak_PCANLight::SendMsg(TCANMsg& msg, TCANMsg* answer, bool) {
    LX_GUARDED({
        TMutexLocker hold(Lock, kLockWaitMs);
        if (answer)
            *answer = TCANMsg();
        if (!pCAN_Write || !pCAN_Read)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Error CAN_Write(): 0x%x (%s)", CAN_ERR_NOVXD,
                            _cpGetErrMsg(CAN_ERR_NOVXD));

        TPCANMsg frame{};
        frame.ID = static_cast<std::uint32_t>(msg.iGetSendCOBId());
        frame.MSGTYPE = MSGTYPE_STANDARD;
        frame.LEN = 8;
        msg.GetData(frame.DATA);
        std::uint32_t status = pCAN_Write(&frame);
        if (status != CAN_ERR_OK)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Error CAN_Write(): 0x%x (%s)", status,
                            _cpGetErrMsg(static_cast<int>(status)));
        if (!msg.bIsMsgWithResponse())
            return;

        // The library offers no receive event: read continuously until the deadline.
        const auto answerId = static_cast<std::uint32_t>(msg.iGetAnswerCOBId());
        const unsigned long deadline = lx::timeGetTime() + kAnswerWaitMs;
        TPCANMsg received{};
        for (;;) {
            status = pCAN_Read(&received);
            if (status == CAN_ERR_OK && received.ID == answerId && received.MSGTYPE == MSGTYPE_STANDARD)
                break;
            if (status != CAN_ERR_OK && status != CAN_ERR_QRCVEMPTY)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Error CAN_Read(): 0x%x (%s)", status,
                                _cpGetErrMsg(static_cast<int>(status)));
            if (lx::timeGetTime() >= deadline)
                throw lx::error(lx::kErrDevice, kUnit, __LINE__, "CAN receive timeout");
            if (status == CAN_ERR_QRCVEMPTY)
                std::this_thread::yield();
        }
        if (answer) {
            *answer = TCANMsg(msg.iGetNodeId(), msg.iGetRecvType());
            answer->SetData(received.DATA, received.LEN, true);
        }
    });
}

const char* TCanDriverPeak_PCANLight::_cpGetErrMsg(int status) {
    for (const auto& entry : kStatusTexts)
        if (entry.status == status)
            return entry.text;
    return "Unknown error";
}
