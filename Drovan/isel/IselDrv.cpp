#include "Drovan/isel/IselDrv.h"

#include "Drovan/core/MotionPacer.h"
#include "Drovan/isel/IselProtocol.h"
#include "Drovan/isel/IselReplyReader.h"
#include "Interfac/serial/CSerialPort.h"
#include "platform/Clock.h"
#include "platform/MessageHook.h"
#include "services/CfgKeyReader.h"
#include "services/lxguard.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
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
// Passes of reading until silence that drain what a motion left on the line.
constexpr int kMaxDrainPasses = 8;
// How long a driver on another thread waits for the record's busy marker; one exchange, even a
// motion check that drains the line, gives it back well within this.
constexpr std::chrono::seconds kMarkerWait{10};
const std::string kDefaultTerminator = "\r\n";
// The table of controller records; logon and logoff change it under this lock (recursive: a box
// shown by their exchanges may lead to another logon on the same thread).
std::recursive_mutex tableMutex;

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
std::atomic<int> TIselCNC5Driver::iMessageBoxCount{0};

std::atomic<long>& TIselCNC5Controller::position(int axisBit) {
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

void TIselCNC5Controller::vSetMotionReply(const std::string& reply) {
    std::lock_guard lock(markerMutex);
    motionReply_ = reply;
}

std::string TIselCNC5Controller::sMotionReply() {
    std::lock_guard lock(markerMutex);
    return motionReply_;
}

std::string TIselCNC5Controller::sTakeMotionReply() {
    std::lock_guard lock(markerMutex);
    std::string reply;
    reply.swap(motionReply_);
    return reply;
}

// The driver's serial line as the byte source of the reply reading.
class TIselCNC5Driver::TLineSource : public isel::TByteSource {
public:
    explicit TLineSource(TIselCNC5Driver& driver) : driver_(driver) {}

    bool bReadByte(char& c) override { return driver_.READ_COMM(&c, 1) == 1; }

    // A clock that follows the line's wait (the real one) has the rest of the time waited in one
    // step, so the 50 ms and 500 ms waits of the protocol cost one wake-up or two.
    void vWaitForByte(int timeoutMs) override {
        const double tick = TExactDateTime::dGetStartPerfCounter();
        const double real = plat::steadySeconds();
        lx::vWaitForLineByte(driver_.pSerialPort, timeoutMs);
        const double waitedMs = (TExactDateTime::dGetStartPerfCounter() - tick) * 1000.0;
        const double realMs = (plat::steadySeconds() - real) * 1000.0;
        if (driver_.pSerialPort && waitedMs >= kFollowSliceMs && std::fabs(waitedMs - realMs) < 1.0 &&
            waitedMs < timeoutMs)
            driver_.pSerialPort->WaitForData(1, static_cast<int>(timeoutMs - waitedMs));
    }

private:
    static constexpr int kFollowSliceMs = 5;
    TIselCNC5Driver& driver_;
};

// The busy marker of the controller record for one exchange: taken in one step when free, given
// back on every path out. A driver on the marker holder's thread (re-entered through a message
// box) finds it taken at once; a driver on another thread waits for the holder's exchange to end.
class TIselCNC5Driver::TBusy {
public:
    enum class EWait { ForOtherThreads, No };

    TBusy(TIselCNC5Driver& driver, TIselCNC5Controller* record, EWait wait = EWait::ForOtherThreads)
        : record_(record) {
        if (!record_)
            return;
        std::unique_lock lock(record_->markerMutex);
        const std::thread::id self = std::this_thread::get_id();
        if (wait == EWait::ForOtherThreads && record_->CS != 0 && record_->markerThread != self)
            record_->markerFree.wait_for(lock, kMarkerWait, [this] { return record_->CS == 0; });
        holder_ = record_->CS;
        if (holder_ == 0) {
            record_->CS = driver.iMotorId >= 0 && driver.iMotorId < INT_MAX ? driver.iMotorId + 1 : INT_MAX;
            record_->markerThread = self;
            taken_ = true;
        }
    }
    ~TBusy() {
        if (!taken_)
            return;
        {
            std::lock_guard lock(record_->markerMutex);
            record_->CS = 0;
            record_->markerThread = std::thread::id();
        }
        record_->markerFree.notify_all();
    }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;
    // False when another driver is talking to the controller, or the driver is not logged on.
    bool bTaken() const { return taken_; }
    int iHolder() const { return holder_; }

private:
    TIselCNC5Controller* record_;
    bool taken_ = false;
    int holder_ = 0;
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
    return pRecord_;
}

std::string TIselCNC5Driver::sGetTerminator() const {
    return pRecord_ ? pRecord_->Terminator : kDefaultTerminator;
}

bool TIselCNC5Driver::bPastWaitDeadline() const {
    return (bWaitDeadline_ && lx::timeGetTime() >= ulWaitDeadline_) || bPastMotionBound();
}

bool TIselCNC5Driver::bPastMotionBound() const {
    return pRecord_ && pRecord_->IsFlagSet(isel::kMotionRunning) &&
           lx::timeGetTime() - pRecord_->ulMotionSent >= kMotionWaitMs;
}

void TIselCNC5Driver::vStartMotionBound(TIselCNC5Controller& record) {
    record.ulMotionSent = lx::timeGetTime();
    record.uWatching = static_cast<unsigned>(iAxis);
}

void TIselCNC5Driver::vGiveUpMotion(TIselCNC5Controller& record) {
    log.vWrite(1, "TIselCNC5Driver%d::_IsMoving(): no end of the motion within %lu ms", iMotorId,
               kMotionWaitMs);
    record.uTimedOut.fetch_or(record.uWatching.exchange(0));
    record.LastCommand.clear();
    record.vSetMotionReply("");
    record.ClearFlag(isel::kMotionAxes | isel::kPositionQueryPending);
}

void TIselCNC5Driver::vThrowControllerError(unsigned long code) {
    GetErrorString(code);
    throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Isel controller error (%s)", pErrorText);
}

bool TIselCNC5Driver::bTakeMotionTimeout() {
    const unsigned bit = static_cast<unsigned>(iAxis);
    return pRecord_ && (pRecord_->uTimedOut.fetch_and(~bit) & bit) != 0;
}

void TIselCNC5Driver::vReportMotionTimeout() {
    LX_GUARDED({
        if (bTakeMotionTimeout())
            vThrowControllerError(isel::kReplyIncomplete);
    });
}

unsigned long TIselCNC5Driver::ulReportOnce(unsigned long code) {
    if (code != 0 && code == ulReported_) {
        ulReported_ = 0;
        return code;
    }
    return GetErrorString(code);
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
        const auto keys = lx::CfgKeyReader::motorDriver(cfgFile, motorId);
        keys.integer("UseBrake", iUseBrake);
        keys.integer("ReplyEndByLength", iReplyEndByLength);
        log.vWrite(1, "TIselCNC5Driver%d::InitInstance() Ende (UseBrake: %d, ReplyEndByLength: %d)", iMotorId,
                   iUseBrake, iReplyEndByLength);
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
        OutCommand = std::string(command ? command : "") + sGetTerminator();
        ulReported_ = 0;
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

// Bytes right behind a position reply mean that a reply too late for an earlier reading came in
// front of it: the line is read until silence and the reply is its last 19 bytes.
int TIselCNC5Driver::ReadCommand(std::string& in, int n) {
    TLineSource source(*this);
    isel::TReadResult reply = isel::readReply(source, n, ReadTimeout);
    sInFront_.clear();
    char c;
    if (n == isel::kPositionReplyLength && reply.ulCode == 0 && source.bReadByte(c)) {
        std::string text = reply.sText + c;
        while (text.size() < static_cast<size_t>(isel::kMaxReply) &&
               lx::bReadByteBefore(source, c, lx::timeGetTime() + static_cast<unsigned long>(ReadTimeout)))
            text += c;
        log.vWrite(2, "TIselCNC5Driver%d::ReadCommand() late reply in front: '%s'", iMotorId, text.c_str());
        reply.sText = text.substr(text.size() - static_cast<size_t>(n));
        sInFront_ = text.substr(0, text.size() - static_cast<size_t>(n));
    }
    in = reply.sText;
    log.vWrite(3, "TIselCNC5Driver%d::ReadCommand() In: '%s' -> %lu", iMotorId, in.c_str(), reply.ulCode);
    if (reply.ulCode == isel::kNoReply || reply.ulCode == isel::kReplyIncomplete) {
        ulError = reply.ulCode;
        GetErrorString(reply.ulCode);
        ulReported_ = reply.ulCode;
    }
    return static_cast<int>(reply.ulCode);
}

std::string TIselCNC5Driver::sMotionEndOfQuery() const {
    if (!sInFront_.empty())
        return sInFront_.substr(0, 1);
    return InCommand.substr(0, 1);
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
        // The terminator belongs to the controller: every driver of the record sends it.
        if (pRecord_) {
            if (!InCommand.empty() && InCommand[0] == 'C')
                pRecord_->Terminator = kDefaultTerminator;
            else if (InCommand == "Fehler")
                pRecord_->Terminator.clear();
        }
        log.vWrite(2, "TIselCNC5Driver%d::SetHandShake() -> %d, Terminator: %zu bytes", iMotorId, result,
                   sGetTerminator().size());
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
        std::lock_guard table(tableMutex);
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
            pController.reserve(kMaxControllers);
            pController.push_back(std::move(record));
            index = static_cast<int>(pController.size()) - 1;
            indexController = index;
            pRecord_ = pController.back().get();
            SetHandShake();
            SetDeviceNumber(0, device);
            countController = static_cast<int>(pController.size());
        }
        indexController = index;
        pRecord_ = pController[static_cast<size_t>(index)].get();
        TIselCNC5Controller& record = *pRecord_;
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

// The axes still in use are those of the other drivers on this controller; the controller is told
// the new axes before the next motion (iTellAxes).
void TIselCNC5Driver::LogoffController() {
    LX_GUARDED({
        log.vWrite(1, "TIselCNC5Driver%d::LogoffController()", iMotorId);
        std::lock_guard table(tableMutex);
        TIselCNC5Controller* record = pGetController();
        if (!record)
            return;
        int& drivers = record->iDriversOn[isel::iAxisIndex(iAxis)];
        drivers = std::max(0, drivers - 1);
        unsigned others = 0;
        for (int i = 0; i < 3; ++i)
            if (record->iDriversOn[i] > 0)
                others |= 1u << i;
        unsigned status = record->IselStatus.load();
        while (!record->IselStatus.compare_exchange_weak(status, (status & ~isel::kAxesInUse) |
                                                                     impliedAxes(others))) {
        }
        if (!(record->IselStatus & isel::kAxesInUse)) {
            SetDeviceNumber(record->DeviceNumber, 0);
            record->DeviceNumber = 0;
        }
        indexController = -1;
        pRecord_ = nullptr;
        const bool anyInUse = std::any_of(pController.begin(), pController.end(), [](const auto& r) {
            return r && std::any_of(std::begin(r->iDriversOn), std::end(r->iDriversOn),
                                    [](int n) { return n > 0; });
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

int TIselCNC5Driver::iTellAxes(TIselCNC5Controller& record) {
    const unsigned axes = record.IselStatus & isel::kAxesInUse;
    if (axes == record.uAxesSent || axes == 0)
        return 0;
    const int result = iWithStatus(iExchange("@" + sDevice() + std::to_string(axes), 1));
    log.vWrite(1, "TIselCNC5Driver%d::Achsenanzahl setzen (%u) -> Errorcode: %d", iMotorId, axes, result);
    if (result == 0)
        record.uAxesSent = axes;
    return result;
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
            const unsigned axes = record.IselStatus & isel::kAxesInUse;
            result = iWithStatus(iExchange("@" + sDevice() + std::to_string(axes), 1));
            log.vWrite(1, "TIselCNC5Driver%d::Init() Achsenanzahl setzen -> Errorcode: %d", iMotorId, result);
            if (result == 0)
                record.uAxesSent = axes;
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
        if (result == 0)
            result = static_cast<int>(ulError);
        if (result == 0 && record.position(iAxis) != 0) {
            record.SetFlag(static_cast<unsigned>(iAxis) * 0x100 | isel::kReferencedAny);
            ulReferenceOk = 1;
        }
        log.vWrite(2, "TIselCNC5Driver%d::Init() IselStatus=%x", iMotorId, record.IselStatus.load());
        if (result == 0 && iUseBrake)
            _SetBrake(1);
        ulError = static_cast<unsigned long>(result);
        ulReportOnce(ulError);
        TStepDriver::Init();
        log.vWrite(1, "TIselCNC5Driver%d::Init() Ende (Device: %d, Axis: %d, ReferenceOk: %lu, CS: %d)",
                   iMotorId, record.DeviceNumber, iAxis, ulReferenceOk, record.CS.load());
    });
}

// Queries the three counters into the record: the code of the exchange (kControllerBusy when
// another driver talks to the controller, kBadPositionReply for a reply that is no position
// reply); after a successful exchange the reply's status digit is in ulError.
int TIselCNC5Driver::iReadPositions(TIselCNC5Controller& record) {
    TBusy busy(*this, &record);
    if (!busy.bTaken()) {
        log.vWrite(1, "TIselCNC5Driver%d::GetPosA() gesperrt -> Ret %lu", iMotorId, isel::kControllerBusy);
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
    return 0;
}

// A failed query never reads as a position: the cached counter stays and the failure is in
// ulError, shown once; a busy controller and the reply's status digit are not shown.
long TIselCNC5Driver::GetPosA() {
    LX_GUARDED({
        log.vWrite(1, "TIselCNC5Driver%d::GetPosA()", iMotorId);
        TIselCNC5Controller* record = pGetController();
        if (!record)
            return 0L;
        if (IsMoving()) {
            log.vWrite(2, "TIselCNC5Driver%d::GetPosA(): Motor bewegt sich", iMotorId);
            return record->position(iAxis).load();
        }
        const int result = iReadPositions(*record);
        if (result != 0) {
            ulError = static_cast<unsigned long>(result);
            if (result != static_cast<int>(isel::kControllerBusy))
                ulReportOnce(ulError);
        }
        return record->position(iAxis).load();
    });
}

bool TIselCNC5Driver::_IsMoving() {
    LX_GUARDED({
        TIselCNC5Controller* record = pGetController();
        if (!record || !record->IsFlagSet(isel::kMotionRunning))
            return false;
        TBusy busy(*this, record, TBusy::EWait::No);
        if (!busy.bTaken()) {
            log.vWrite(1, "TIselCNC5Driver%d::_IsMoving() gesperrt -> Ret 1", iMotorId);
            return true;
        }
        if (!record->IsFlagSet(isel::kMotionRunning))
            return false; // the end was seen by the marker's last holder
        if (bPastMotionBound()) {
            vGiveUpMotion(*record);
            return false;
        }
        std::string reply;
        // Read by length: the status character, then a reply of 19 bytes per query still pending.
        const auto pendingBytes = [&] {
            return static_cast<std::size_t>(std::max(record->iPendingQueries, 0)) *
                   static_cast<std::size_t>(isel::kPositionReplyLength);
        };
        bool byLength = bReplyEndByLength();
        if (byLength)
            byLength = bReadByLength(reply, 1 + pendingBytes(), isel::kOptionalFirstByteMs);
        else
            ReadCommand(reply, 0);
        // The first text after the motion command is its end; what follows are position replies.
        if (!reply.empty() && record->sMotionReply().empty())
            record->vSetMotionReply(reply);
        bool finished = !record->sMotionReply().empty();
        const unsigned long now = lx::timeGetTime();
        const bool queryDue = !record->IsFlagSet(isel::kPositionQueryPending) ||
                              now - record->ulPositionQuerySent >= kPositionQueryRepeatMs;
        if (!finished && queryDue && !bPastWaitDeadline()) {
            record->ulPositionQuerySent = now;
            if (iExchangeQuiet("@" + sDevice() + "P", isel::kPositionReplyLength) == 0) {
                finished = true;
                if (record->sMotionReply().empty())
                    record->vSetMotionReply(sMotionEndOfQuery());
                // The 19 bytes began with the status character: one byte of this reply and those
                // of the earlier queries follow.
                byLength = bReplyEndByLength();
                if (byLength)
                    byLength = bReadByLength(reply, 1 + pendingBytes(), ReadTimeout);
                else
                    ReadCommand(reply, -1);
            } else {
                ++record->iPendingQueries;
            }
            record->SetFlag(isel::kPositionQueryPending);
        }
        // Past the deadline of a wait or the bound of the motion no further exchange starts: the
        // motion check ends within it and the one exchange begun before.
        if (!finished || bPastWaitDeadline())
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
        // Every reply was read by its length: nothing is left to drain.
        for (int pass = 0; pass < kMaxDrainPasses && !byLength && !bPastWaitDeadline(); ++pass)
            if (ReadCommand(reply, -1) != static_cast<int>(isel::kLineDisturbed) && reply.empty())
                break;
        record->ClearFlag(isel::kPositionQueryPending);
        record->iPendingQueries = 0;
        if (isel::ulStatusOfReply(record->sMotionReply()) == '2')
            record->uAtLimit.fetch_or(static_cast<unsigned>(record->iMotionAxis));
        else
            record->uAtLimit.fetch_and(~static_cast<unsigned>(record->iMotionAxis));
        // A reference run counts only when the controller ended it without error; it is the
        // running motion's axis that is referenced, whichever driver saw the end.
        if (record->LastCommand == "R" && isel::ulStatusOfReply(record->sMotionReply()) == 0)
            record->SetFlag(static_cast<unsigned>(record->iMotionAxis) * 0x100 | isel::kReferencedAny);
        record->LastCommand.clear();
        record->ClearFlag(isel::kMotionAxes);
        return false;
    });
}

bool TIselCNC5Driver::IsMoving() {
    LX_GUARDED({
        const bool moving = _IsMoving();
        TIselCNC5Controller* record = pGetController();
        if (moving && bWaitDeadline_ && record)
            record->uWatching.fetch_or(static_cast<unsigned>(iAxis));
        if (!moving && iUseBrake && BrakeState == 0)
            _SetBrake(1);
        return moving;
    });
}

// The wait ends within its 60 s and at most one exchange begun before them. A motion that ended
// with an error character, or a brake command answered with one, is reported once.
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
        struct TDeadline {
            TIselCNC5Driver& driver;
            unsigned long saved;
            bool savedSet;
            ~TDeadline() {
                driver.ulWaitDeadline_ = saved;
                driver.bWaitDeadline_ = savedSet;
            }
        } deadline{*this, ulWaitDeadline_, bWaitDeadline_};
        ulWaitDeadline_ = start + kMotionWaitMs;
        bWaitDeadline_ = true;
        unsigned long result = 0;
        // The controller reports the end of a motion by itself: between the motion checks the
        // wait is on the line, for pauses that grow to 250 ms and end when bytes arrive.
        lx::TMotionPacer pacer(kPollMs, pSerialPort);
        for (;;) {
            const unsigned long round = lx::timeGetTime();
            if (!IsMoving())
                break;
            const unsigned long elapsed = lx::timeGetTime() - start;
            if (elapsed >= kMotionWaitMs) {
                result = isel::kReplyIncomplete;
                break;
            }
            pacer.vPause(static_cast<long>(kMotionWaitMs - elapsed));
            // Bytes another driver is reading (the check found the marker taken): no spinning.
            if (lx::timeGetTime() == round)
                SleepMS(kPollMs);
        }
        TIselCNC5Controller* record = pGetController();
        if (bTakeMotionTimeout() && result == 0)
            result = isel::kReplyIncomplete;
        if (result == 0 && record && !record->IsFlagSet(isel::kMotionRunning))
            result = isel::ulStatusOfReply(record->sTakeMotionReply());
        if (result == 0) {
            result = ulBrakeStatus_;
            ulBrakeStatus_ = 0;
        }
        if (result != 0)
            vThrowControllerError(result);
    });
}

// An error character in the reply is kept for the next wait for the end of a motion, which
// reports it; the result is the exchange's code.
int TIselCNC5Driver::_SetBrake(int mode) {
    LX_GUARDED({
        TBusy busy(*this, pGetController());
        if (!busy.bTaken()) {
            log.vWrite(1, "TIselCNC5Driver%d::_SetBrake() gesperrt -> Ret %lu", iMotorId,
                       isel::kControllerBusy);
            return static_cast<int>(isel::kControllerBusy);
        }
        const int result = iExchange("@" + sDevice() + "g" + (mode ? "1" : "0"), -1);
        BrakeState = mode;
        const unsigned long status = result == 0 ? isel::ulStatusOfReply(InCommand) : 0;
        if (status != 0 && ulBrakeStatus_ == 0)
            ulBrakeStatus_ = status;
        log.vWrite(1, "TIselCNC5Driver%d::_SetBrake(%d) -> Errorcode: %d, Reply: '%s'", iMotorId, mode,
                   result, InCommand.c_str());
        return result;
    });
}

bool TIselCNC5Driver::bReadByLength(std::string& in, std::size_t wanted, int firstMs) {
    TLineSource source(*this);
    in.clear();
    char c;
    // The first byte as the protocol asks (an optional reply: 50 ms), then each one within the
    // silence that ends a reply.
    unsigned long waitMs = static_cast<unsigned long>(firstMs);
    while (in.size() < wanted && lx::bReadByteBefore(source, c, lx::timeGetTime() + waitMs)) {
        in += c;
        waitMs = static_cast<unsigned long>(ReadTimeout);
    }
    bool exact = in.size() == wanted;
    if (exact && source.bReadByte(c)) {
        in += c; // more than the replies asked for: the rest until silence
        exact = false;
    }
    if (!exact && !in.empty())
        while (in.size() < static_cast<std::size_t>(isel::kMaxReply) &&
               lx::bReadByteBefore(source, c, lx::timeGetTime() + static_cast<unsigned long>(ReadTimeout)))
            in += c;
    log.vWrite(3, "TIselCNC5Driver%d::ReadCommand() In: '%s' (%s)", iMotorId, in.c_str(),
               exact ? "by length" : "until silence");
    return exact || in.empty();
}

// Starts a motion of the driver's axis: 'A' by value steps, 'M' to value. A motion another
// driver started after this one's wait is waited for as well.
int TIselCNC5Driver::iMotion(char command, long value, long speed) {
    TIselCNC5Controller* record = pGetController();
    for (;;) {
        WaitUntilEnd();
        if (iUseBrake)
            _SetBrake(0);
        TBusy busy(*this, record);
        if (!busy.bTaken()) {
            log.vWrite(1, "TIselCNC5Driver%d::Move() gesperrt -> Ret %lu", iMotorId, isel::kControllerBusy);
            return static_cast<int>(isel::kControllerBusy);
        }
        if (record->IsFlagSet(isel::kMotionRunning))
            continue;
        if (const int told = iTellAxes(*record); told != 0)
            return static_cast<int>(ulReportOnce(static_cast<unsigned long>(told)));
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
        // A short motion may end at a limit switch within the exchange.
        if (result == '2')
            record->uAtLimit.fetch_or(static_cast<unsigned>(iAxis));
        if (result != 0)
            return static_cast<int>(GetErrorString(static_cast<unsigned long>(result)));
        vStartMotionBound(*record);
        record->SetFlag(static_cast<unsigned>(iAxis) * 0x10 | isel::kMotionRunning);
        record->ClearFlag(isel::kPositionQueryPending);
        record->iPendingQueries = 0;
        record->iMotionAxis = iAxis;
        record->vSetMotionReply("");
        record->LastCommand = std::string(1, command);
        InCommand.clear();
        return static_cast<int>(GetErrorString(ulError));
    }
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
        int result = 0;
        for (;;) {
            WaitUntilEnd();
            if (iUseBrake)
                _SetBrake(0);
            ulReferenceOk = 0;
            record->ClearFlag(static_cast<unsigned>(iAxis) * 0x100);
            TBusy busy(*this, record);
            if (!busy.bTaken()) {
                log.vWrite(1, "TIselCNC5Driver%d::RefA() gesperrt -> Ret %lu", iMotorId,
                           isel::kControllerBusy);
                return static_cast<int>(isel::kControllerBusy);
            }
            if (record->IsFlagSet(isel::kMotionRunning))
                continue;
            if (const int told = iTellAxes(*record); told != 0)
                return static_cast<int>(ulReportOnce(static_cast<unsigned long>(told)));
            result = iExchange("@" + sDevice() + "R" + std::to_string(iAxis), -1);
            if (result != 0) {
                log.vWrite(1, "TIselCNC5Driver%d::RefA() -> Errorcode: %d", iMotorId, result);
                return result;
            }
            vStartMotionBound(*record);
            record->SetFlag(static_cast<unsigned>(iAxis) * 0x10 | isel::kMotionRunning);
            record->ClearFlag(isel::kPositionQueryPending);
            record->iPendingQueries = 0;
            record->iMotionAxis = iAxis;
            // A short run may have ended within the exchange already.
            record->vSetMotionReply(InCommand);
            record->LastCommand = "R";
            InCommand.clear();
            break;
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
                log.vWrite(1, "TIselCNC5Driver%d::StopA() gesperrt -> Ret %lu", iMotorId,
                           isel::kControllerBusy);
                return static_cast<int>(isel::kControllerBusy);
            }
            result = iExchange("\xFF", -1);
            record->LastCommand.clear();
            record->vSetMotionReply("");
            record->ClearFlag(isel::kMotionAxes | isel::kPositionQueryPending);
            record->iPendingQueries = 0;
        }
        GetPosA();
        if (iUseBrake)
            _SetBrake(1);
        log.vWrite(1, "TIselCNC5Driver%d::StopA() -> Errorcode: %d", iMotorId, result);
        return result;
    });
}
