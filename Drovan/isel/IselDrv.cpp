#include "Drovan/isel/IselDrv.h"

#include "Drovan/isel/IselProtocol.h"
#include "Drovan/isel/IselReplyReader.h"
#include "Interfac/CSerialPort.h"
#include "platform/MessageHook.h"
#include "services/CfgKeyReader.h"
#include "services/lxguard.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* kUnit = "IselDrv";
constexpr int kErrorTextSize = 256;
constexpr unsigned long kMotionWaitMs = 60000;
constexpr int kPollMs = 20;
// A position query sent during a motion is answered when the motion ends; when that answer is
// lost, the query is sent again after this long without any reply.
constexpr unsigned long kPositionQueryRepeatMs = 5000;
constexpr int kMessageBoxesBeforeQuestion = 5;

unsigned impliedAxes(unsigned axes) {
    if (axes & isel::kAxisZ)
        axes |= isel::kAxisY;
    if (axes & isel::kAxisY)
        axes |= isel::kAxisX;
    return axes & isel::kAxesInUse;
}

} // namespace

std::vector<std::unique_ptr<TIselCNC5Controller>> TIselCNC5Driver::pController;
int TIselCNC5Driver::countController = 0;
int TIselCNC5Driver::iMessageBoxCount = 0;

long& TIselCNC5Controller::position(int axisBit) {
    switch (isel::iAxisIndex(axisBit)) {
    case 1:
        return lPosY;
    case 2:
        return lPosZ;
    default:
        return lPosX;
    }
}

long& TIselCNC5Controller::refSpeed(int axisBit) {
    switch (isel::iAxisIndex(axisBit)) {
    case 1:
        return lRefSpeedY;
    case 2:
        return lRefSpeedZ;
    default:
        return lRefSpeedX;
    }
}

// The driver's serial line as the byte source of the reply reading.
class TIselCNC5Driver::TLineSource : public isel::TByteSource {
public:
    explicit TLineSource(TIselCNC5Driver& driver) : driver_(driver) {}

    bool bReadByte(char& c) override { return driver_.READ_COMM(&c, 1) == 1; }

    void vWaitForByte(int timeoutMs) override { lx::vWaitForLineByte(driver_.pSerialPort, timeoutMs); }

private:
    TIselCNC5Driver& driver_;
};

// The busy marker of the controller record for one exchange: taken when free, given back on
// every path out.
class TIselCNC5Driver::TBusy {
public:
    TBusy(TIselCNC5Driver& driver, TIselCNC5Controller* record) : record_(record) {
        if (record_ && record_->CS == 0) {
            record_->CS = driver.iMotorId + 1;
            taken_ = true;
        }
    }
    ~TBusy() {
        if (taken_)
            record_->CS = 0;
    }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;
    // False when another driver is talking to the controller, or the driver is not logged on.
    bool bTaken() const { return taken_; }
    int iHolder() const { return record_ ? record_->CS : 0; }

private:
    TIselCNC5Controller* record_;
    bool taken_ = false;
};

TIselCNC5Driver::TIselCNC5Driver() = default;

TIselCNC5Driver::~TIselCNC5Driver() {
    try {
        LogoffController();
    } catch (...) {
        lx::deleteError();
    }
}

TIselCNC5Controller* TIselCNC5Driver::pGetController() const {
    if (indexController < 0 || indexController >= static_cast<int>(pController.size()))
        return nullptr;
    return pController[static_cast<size_t>(indexController)].get();
}

std::string TIselCNC5Driver::sDevice() const {
    const TIselCNC5Controller* record = pGetController();
    return std::to_string(record ? record->DeviceNumber : 0);
}

void TIselCNC5Driver::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        TStepDriver::InitInstance(cfgFile, motorId);
        log.vWrite(1, "TIselCNC5Driver%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId,
                   cfgFile, motorId);
        if (!pSerialPort)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No serial interface");
        lx::CfgKeyReader::motorDriver(cfgFile, motorId).integer("UseBrake", iUseBrake);
        log.vWrite(1, "TIselCNC5Driver%d::InitInstance() Ende (UseBrake: %d)", iMotorId, iUseBrake);
    });
}

bool TIselCNC5Driver::IsFlagSet(unsigned long mask) {
    const TIselCNC5Controller* record = pGetController();
    return record && record->IsFlagSet(static_cast<unsigned>(mask));
}

unsigned long TIselCNC5Driver::SetFlag(unsigned long mask) {
    TIselCNC5Controller* record = pGetController();
    if (!record)
        return 0;
    record->SetFlag(static_cast<unsigned>(mask));
    return record->IselStatus;
}

unsigned long TIselCNC5Driver::ClearFlag(unsigned long mask) {
    TIselCNC5Controller* record = pGetController();
    if (!record)
        return 0;
    record->ClearFlag(static_cast<unsigned>(mask));
    return record->IselStatus;
}

unsigned long TIselCNC5Driver::GetErrorString(unsigned long code) {
    const std::string text = isel::sErrorText(code);
    std::snprintf(pErrorText, kErrorTextSize, "%s", text.c_str());
    if (isel::bIsNoError(code))
        return 0;
    if (iShowMessage) {
        plat::showMessage(InCommand, text);
        if (++iMessageBoxCount > kMessageBoxesBeforeQuestion &&
            plat::showMessage("Fehler", "weitere Meldungen anzeigen?", plat::MessageButtons::YesNo) !=
                plat::MessageAnswer::Yes)
            iShowMessage = 0;
    }
    return code;
}

int TIselCNC5Driver::SendCommand(char* command, int replyLength) {
    LX_GUARDED({
        OutCommand = std::string(command ? command : "") + Terminator;
        TLineSource source(*this);
        isel::iDiscard(source, isel::kDrainCount);
        log.vWrite(3, "TIselCNC5Driver%d::SendCommand() Out: '%s'", iMotorId, OutCommand.c_str());
        if (OutCommand.empty() || WRITE_COMM(OutCommand.data(), static_cast<int>(OutCommand.size())) <
                                      static_cast<int>(OutCommand.size()))
            return static_cast<int>(isel::kWriteFailed);
        InCommand.clear();
        if (replyLength == 0)
            return 0;
        return ReadCommand(InCommand, replyLength > 0 ? replyLength : -1);
    });
}

int TIselCNC5Driver::ReadCommand(std::string& in, int n) {
    TLineSource source(*this);
    const isel::TReadResult reply = isel::readReply(source, n, ReadTimeout);
    in = reply.sText;
    log.vWrite(3, "TIselCNC5Driver%d::ReadCommand() In: '%s' -> %lu", iMotorId, in.c_str(), reply.ulCode);
    if (reply.ulCode == isel::kNoReply || reply.ulCode == isel::kReplyIncomplete) {
        ulError = reply.ulCode;
        GetErrorString(reply.ulCode);
    }
    return static_cast<int>(reply.ulCode);
}

int TIselCNC5Driver::iExchange(const std::string& command, int replyLength) {
    std::string text = command;
    return SendCommand(text.data(), replyLength);
}

int TIselCNC5Driver::iExchangeQuiet(const std::string& command, int replyLength) {
    struct TQuiet {
        int& flag;
        int saved;
        ~TQuiet() { flag = saved; }
    } quiet{iShowMessage, iShowMessage};
    iShowMessage = 0;
    return iExchange(command, replyLength);
}

int TIselCNC5Driver::iWithStatus(int result) const {
    if (result != 0)
        return result;
    return static_cast<int>(isel::ulStatusOfReply(InCommand));
}

int TIselCNC5Driver::SetHandShake() {
    LX_GUARDED({
        const int result = iExchangeQuiet("@" + sDevice() + "P", 9);
        if (!InCommand.empty() && InCommand[0] == 'C')
            Terminator = "\r\n";
        else if (InCommand == "Fehler")
            Terminator.clear();
        log.vWrite(2, "TIselCNC5Driver%d::SetHandShake() -> %d, Terminator: %zu bytes", iMotorId, result,
                   Terminator.size());
        return result;
    });
}

int TIselCNC5Driver::SetDeviceNumber(int oldNumber, int newNumber) {
    LX_GUARDED({
        ulError = static_cast<unsigned long>(
            iExchange("@" + std::to_string(oldNumber) + "G" + std::to_string(newNumber), -1));
        log.vWrite(1, "TIselCNC5Driver%d::SetDeviceNumber(Old: %d, New:%d) -> Errorcode: %lu", iMotorId,
                   oldNumber, newNumber, ulError);
        return static_cast<int>(GetErrorString(ulError));
    });
}

int TIselCNC5Driver::LogonController(int device) {
    LX_GUARDED({
        log.vWrite(1, "TIselCNC5Driver%d::LogonController(%d)", iMotorId, device);
        int index = -1;
        for (size_t i = 0; i < pController.size(); ++i)
            if (pController[i] && pController[i]->pPort == pSerialPort)
                index = static_cast<int>(i);
        if (index < 0) {
            if (countController >= kMaxControllers)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                                "Maximum number of controller-devices (5) reached");
            auto record = std::make_unique<TIselCNC5Controller>();
            record->DeviceNumber = device;
            record->pPort = pSerialPort;
            pController.push_back(std::move(record));
            index = static_cast<int>(pController.size()) - 1;
            indexController = index;
            SetHandShake();
            SetDeviceNumber(0, device);
            countController = static_cast<int>(pController.size());
        }
        indexController = index;
        TIselCNC5Controller& record = *pController[static_cast<size_t>(index)];
        record.SetFlag(impliedAxes(static_cast<unsigned>(iAxis)));
        ++record.iDriversOn[isel::iAxisIndex(iAxis)];
        record.refSpeed(iAxis) = static_cast<long>(dNormSpeed);
        log.vWrite(1,
                   "TIselCNC5Driver%d::LogonController() Ende  indexController: %d, countController: %d, "
                   "DeviceNumber: %d",
                   iMotorId, indexController, countController, record.DeviceNumber);
        return index;
    });
}

void TIselCNC5Driver::LogoffController() {
    LX_GUARDED({
        TIselCNC5Controller* record = pGetController();
        log.vWrite(1, "TIselCNC5Driver%d::LogoffController()", iMotorId);
        if (!record)
            return;
        // The axes still in use are those of the other drivers on this controller.
        int& drivers = record->iDriversOn[isel::iAxisIndex(iAxis)];
        drivers = std::max(0, drivers - 1);
        unsigned others = 0;
        for (int i = 0; i < 3; ++i)
            if (record->iDriversOn[i] > 0)
                others |= 1u << i;
        record->ClearFlag(isel::kAxesInUse);
        record->SetFlag(impliedAxes(others));
        if (!(record->IselStatus & isel::kAxesInUse)) {
            SetDeviceNumber(record->DeviceNumber, 0);
            record->DeviceNumber = 0;
        }
        indexController = -1;
        const bool anyInUse = std::any_of(pController.begin(), pController.end(), [](const auto& r) {
            return r && (r->IselStatus & isel::kAxesInUse);
        });
        if (!anyInUse) {
            pController.clear();
            countController = 0;
        }
    });
}

long TIselCNC5Driver::_lHexToDec(const char* text) {
    long value = 0;
    return text && isel::bHexToLong(text, value) ? value : 0;
}

void TIselCNC5Driver::Init() {
    LX_GUARDED({
        log.vWrite(1, "TIselCNC5Driver%d::Init()", iMotorId);
        indexController = LogonController(iDevice);
        iDevice = 1;
        TIselCNC5Controller& record = *pGetController();
        int result = 0;
        {
            TBusy busy(*this, &record);
            if (!busy.bTaken()) {
                log.vWrite(1, "TIselCNC5Driver%d::Init() -> CriticalSection (%d) gesperrt", iMotorId,
                           busy.iHolder());
                return;
            }
            if (pSerialPort)
                pSerialPort->ResetError();
            result = iWithStatus(
                iExchange("@" + sDevice() + std::to_string(record.IselStatus & isel::kAxesInUse), 1));
            log.vWrite(1, "TIselCNC5Driver%d::Init() Achsenanzahl setzen -> Errorcode: %d", iMotorId, result);
            result = SetHandShake();
            if (result == 0) {
                const long speeds[3] = {record.lRefSpeedX, record.lRefSpeedY, record.lRefSpeedZ};
                result = iWithStatus(
                    iExchange(isel::sReferenceSpeedCommand(record.DeviceNumber,
                                                           record.IselStatus & isel::kAxesInUse, speeds),
                              1));
                log.vWrite(1, "TIselCNC5Driver%d::Init() Referenzgeschwindigkeit setzen -> Errorcode: %d",
                           iMotorId, result);
            }
        }
        result = iReadPositions(record);
        if (result == 0 && record.position(iAxis) != 0) {
            record.SetFlag(static_cast<unsigned>(iAxis) * 0x100 | isel::kReferencedAny);
            ulReferenceOk = 1;
        }
        log.vWrite(2, "TIselCNC5Driver%d::Init() IselStatus=%x", iMotorId, record.IselStatus);
        if (result == 0 && iUseBrake)
            _SetBrake(1);
        ulError = static_cast<unsigned long>(result);
        GetErrorString(ulError);
        TStepDriver::Init();
        log.vWrite(1, "TIselCNC5Driver%d::Init() Ende (Device: %d, Axis: %d, ReferenceOk: %lu, CS: %d)",
                   iMotorId, record.DeviceNumber, iAxis, ulReferenceOk, record.CS);
    });
}

// Queries the three counters into the record; the code of the exchange, of the reply's status
// digit, or kBadPositionReply for a reply that is no position reply.
int TIselCNC5Driver::iReadPositions(TIselCNC5Controller& record) {
    TBusy busy(*this, &record);
    if (!busy.bTaken()) {
        log.vWrite(1, "TIselCNC5Driver%d::GetPosA() gesperrt -> Ret 0", iMotorId);
        return static_cast<int>(isel::kControllerBusy);
    }
    const int result = iExchange("@" + sDevice() + "P", isel::kPositionReplyLength);
    if (result != 0) {
        log.vWrite(1, "TIselCNC5Driver%d::GetPosA() -> Errorcode: %d", iMotorId, result);
        return result;
    }
    isel::TPositions positions;
    if (!isel::bParsePositionReply(InCommand, positions)) {
        log.vWrite(1, "TIselCNC5Driver%d::GetPosA() -> unreadable reply '%s'", iMotorId, InCommand.c_str());
        return static_cast<int>(isel::kBadPositionReply);
    }
    record.lPosX = positions.lX;
    record.lPosY = positions.lY;
    record.lPosZ = positions.lZ;
    ulError = positions.ulStatus == 0 ? 0 : '0' + positions.ulStatus;
    log.vWrite(2, "TIselCNC5Driver%d::GetPosA(): Error=%lu, InCommand=%s", iMotorId, ulError,
               InCommand.c_str());
    return static_cast<int>(ulError);
}

// A failed query never reads as a position: the cached counter stays, the error is reported.
long TIselCNC5Driver::GetPosA() {
    LX_GUARDED({
        log.vWrite(1, "TIselCNC5Driver%d::GetPosA()", iMotorId);
        TIselCNC5Controller* record = pGetController();
        if (!record)
            return 0L;
        if (IsMoving()) {
            log.vWrite(2, "TIselCNC5Driver%d::GetPosA(): Motor bewegt sich", iMotorId);
            return record->position(iAxis);
        }
        const int result = iReadPositions(*record);
        if (result != 0) {
            ulError = static_cast<unsigned long>(result);
            GetErrorString(ulError);
        }
        return record->position(iAxis);
    });
}

bool TIselCNC5Driver::_IsMoving() {
    LX_GUARDED({
        TIselCNC5Controller* record = pGetController();
        if (!record || !record->IsFlagSet(isel::kMotionRunning))
            return false;
        TBusy busy(*this, record);
        if (!busy.bTaken()) {
            log.vWrite(1, "TIselCNC5Driver%d::_IsMoving() gesperrt -> Ret 1", iMotorId);
            return true;
        }
        std::string reply;
        ReadCommand(reply, 0);
        bool finished = !reply.empty() || !record->sMotionReply.empty();
        if (!reply.empty())
            record->sMotionReply = reply;
        const unsigned long now = lx::timeGetTime();
        const bool queryDue = !record->IsFlagSet(isel::kPositionQueryPending) ||
                              now - record->ulPositionQuerySent >= kPositionQueryRepeatMs;
        if (!finished && queryDue) {
            record->ulPositionQuerySent = now;
            if (iExchangeQuiet("@" + sDevice() + "P", isel::kPositionReplyLength) == 0) {
                finished = true;
                if (record->sMotionReply.empty())
                    record->sMotionReply = InCommand.substr(0, 1);
                ReadCommand(reply, -1);
            }
            record->SetFlag(isel::kPositionQueryPending);
        }
        if (!finished)
            return true;
        // The motion is over: read the counters it left (queries still queued are drained).
        if (iExchangeQuiet("@" + sDevice() + "P", isel::kPositionReplyLength) != 0)
            return true;
        isel::TPositions positions;
        if (isel::bParsePositionReply(InCommand, positions)) {
            record->lPosX = positions.lX;
            record->lPosY = positions.lY;
            record->lPosZ = positions.lZ;
        }
        while (ReadCommand(reply, -1) == static_cast<int>(isel::kLineDisturbed) || !reply.empty())
            reply.clear();
        record->ClearFlag(isel::kPositionQueryPending);
        // A reference run counts only when the controller ended it without error; it is the
        // running motion's axis that is referenced, whichever driver saw the end.
        if (record->LastCommand == "R" && isel::ulStatusOfReply(record->sMotionReply) == 0)
            record->SetFlag(static_cast<unsigned>(record->iMotionAxis) * 0x100 | isel::kReferencedAny);
        record->ClearFlag(isel::kMotionAxes);
        record->LastCommand.clear();
        return false;
    });
}

bool TIselCNC5Driver::IsMoving() {
    LX_GUARDED({
        const bool moving = _IsMoving();
        if (!moving && iUseBrake && BrakeState == 0)
            _SetBrake(1);
        return moving;
    });
}

void TIselCNC5Driver::WaitUntilEnd() {
    LX_GUARDED({
        log.vWrite(1, "TIselCNC5Driver%d::WaitUntilEnd()", iMotorId);
        struct TQuietLog {
            TReportFile& log;
            bool lowered;
            ~TQuietLog() {
                if (lowered)
                    log.vSetLogLevel(1);
            }
        } quiet{log, log.ucGetLogLevel() == 1};
        if (quiet.lowered)
            log.vSetLogLevel(0);
        const unsigned long start = lx::timeGetTime();
        unsigned long result = 0;
        for (;;) {
            const unsigned long round = lx::timeGetTime();
            if (!IsMoving())
                break;
            if (lx::timeGetTime() - start >= kMotionWaitMs) {
                result = isel::kReplyIncomplete;
                break;
            }
            // The motion check waits on the line; sleep only when it returned at once.
            if (lx::timeGetTime() - round < static_cast<unsigned long>(kPollMs))
                SleepMS(kPollMs);
        }
        // The end of a motion reports its reply once.
        TIselCNC5Controller* record = pGetController();
        if (result == 0 && record && !record->IsFlagSet(isel::kMotionRunning)) {
            result = isel::ulStatusOfReply(record->sMotionReply);
            record->sMotionReply.clear();
        }
        if (result != 0) {
            GetErrorString(result);
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Isel controller error (%s)", pErrorText);
        }
    });
}

int TIselCNC5Driver::_SetBrake(int mode) {
    LX_GUARDED({
        TBusy busy(*this, pGetController());
        if (!busy.bTaken()) {
            log.vWrite(1, "TIselCNC5Driver%d::_SetBrake() gesperrt -> Ret 0", iMotorId);
            return static_cast<int>(isel::kControllerBusy);
        }
        const int result = iExchange("@" + sDevice() + "g" + (mode ? "1" : "0"), -1);
        BrakeState = mode;
        log.vWrite(1, "TIselCNC5Driver%d::_SetBrake(%d) -> Errorcode: %d", iMotorId, mode, result);
        return result;
    });
}

// Starts a motion of the driver's axis: 'A' by value steps, 'M' to value.
int TIselCNC5Driver::iMotion(char command, long value, long speed) {
    WaitUntilEnd();
    if (iUseBrake)
        _SetBrake(0);
    TIselCNC5Controller* record = pGetController();
    TBusy busy(*this, record);
    if (!busy.bTaken()) {
        log.vWrite(1, "TIselCNC5Driver%d::Move() gesperrt -> Ret 0", iMotorId);
        return static_cast<int>(GetErrorString(isel::kControllerBusy));
    }
    isel::TMotionRequest request;
    request.cCommand = command;
    request.iDevice = record->DeviceNumber;
    request.uAxesInUse = record->IselStatus & isel::kAxesInUse;
    request.iAxis = iAxis;
    request.lValue = value;
    request.lSpeed = speed;
    request.lCached[0] = record->lPosX;
    request.lCached[1] = record->lPosY;
    request.lCached[2] = record->lPosZ;
    ulError = 0;
    const int result = iExchange(isel::sMotionCommand(request), 0);
    if (result != 0)
        return static_cast<int>(GetErrorString(static_cast<unsigned long>(result)));
    record->SetFlag(static_cast<unsigned>(iAxis) * 0x10 | isel::kMotionRunning);
    record->ClearFlag(isel::kPositionQueryPending);
    record->iMotionAxis = iAxis;
    record->sMotionReply.clear();
    record->LastCommand = std::string(1, command);
    InCommand.clear();
    return static_cast<int>(GetErrorString(ulError));
}

int TIselCNC5Driver::MoveA(long steps, long speed, long, long) {
    LX_GUARDED({
        log.vWrite(1, "TIselCNC5Driver%d::MoveA(%ld, %ld)", iMotorId, steps, speed);
        if (!pGetController())
            return static_cast<int>(GetErrorString(isel::kNotLoggedOn));
        if (steps == 0)
            return 0;
        const int result = iMotion('A', steps, speed);
        log.vWrite(1, "TIselCNC5Driver%d::MoveA() -> Errorcode: %d", iMotorId, result);
        return result;
    });
}

int TIselCNC5Driver::MoveToA(long target, long speed, long, long) {
    LX_GUARDED({
        log.vWrite(1, "TIselCNC5Driver%d::MoveToA(%ld, %ld)", iMotorId, target, speed);
        TIselCNC5Controller* record = pGetController();
        if (!record)
            return static_cast<int>(GetErrorString(isel::kNotLoggedOn));
        if (record->position(iAxis) == target && !record->IsFlagSet(isel::kMotionRunning)) {
            static const char kAxisNames[] = {'x', 'y', 'z'};
            log.vWrite(1, "TIselCNC5Driver%d::MoveToA(): Axis %c(%d): Position erreicht -> Ret 0", iMotorId,
                       kAxisNames[isel::iAxisIndex(iAxis)], iAxis);
            return 0;
        }
        const int result = iMotion('M', target, speed);
        log.vWrite(1, "TIselCNC5Driver%d::MoveToA() -> Errorcode: %d", iMotorId, result);
        return result;
    });
}

// The reference counts only when the controller ended the run without error.
int TIselCNC5Driver::RefA(long, long, long, long) {
    LX_GUARDED({
        log.vWrite(1, "TIselCNC5Driver%d::RefA()", iMotorId);
        TIselCNC5Controller* record = pGetController();
        if (!record)
            return static_cast<int>(GetErrorString(isel::kNotLoggedOn));
        WaitUntilEnd();
        if (iUseBrake)
            _SetBrake(0);
        ulReferenceOk = 0;
        record->ClearFlag(static_cast<unsigned>(iAxis) * 0x100);
        int result = 0;
        {
            TBusy busy(*this, record);
            if (!busy.bTaken()) {
                log.vWrite(1, "TIselCNC5Driver%d::RefA() gesperrt -> Ret 0", iMotorId);
                return static_cast<int>(isel::kControllerBusy);
            }
            result = iExchange("@" + sDevice() + "R" + std::to_string(iAxis), -1);
            if (result != 0) {
                log.vWrite(1, "TIselCNC5Driver%d::RefA() -> Errorcode: %d", iMotorId, result);
                return result;
            }
            record->SetFlag(static_cast<unsigned>(iAxis) * 0x10 | isel::kMotionRunning);
            record->ClearFlag(isel::kPositionQueryPending);
            record->iMotionAxis = iAxis;
            // A short run may have ended within the exchange already.
            record->sMotionReply = InCommand;
            record->LastCommand = "R";
            InCommand.clear();
        }
        WaitUntilEnd();
        ulReferenceOk = record->IsFlagSet(static_cast<unsigned>(iAxis) * 0x100) ? 1 : 0;
        if (!ulReferenceOk)
            result = static_cast<int>(GetErrorString(isel::kReplyIncomplete));
        log.vWrite(1, "TIselCNC5Driver%d::RefA() -> Errorcode: %d", iMotorId, result);
        return result;
    });
}

int TIselCNC5Driver::StopA() {
    LX_GUARDED({
        log.vWrite(1, "TIselCNC5Driver%d::StopA()", iMotorId);
        if (!IsMoving())
            return 0;
        TIselCNC5Controller* record = pGetController();
        int result = 0;
        {
            TBusy busy(*this, record);
            if (!busy.bTaken()) {
                log.vWrite(1, "TIselCNC5Driver%d::StopA() gesperrt -> Ret 0", iMotorId);
                return static_cast<int>(isel::kControllerBusy);
            }
            result = iExchange("\xFF", -1);
            record->LastCommand.clear();
            record->sMotionReply.clear();
            record->ClearFlag(isel::kMotionAxes | isel::kPositionQueryPending);
        }
        GetPosA();
        if (iUseBrake)
            _SetBrake(1);
        log.vWrite(1, "TIselCNC5Driver%d::StopA() -> Errorcode: %d", iMotorId, result);
        return result;
    });
}
