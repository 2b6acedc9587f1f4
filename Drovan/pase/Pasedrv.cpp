/*
 * Turns axis requests into one-letter commands on a serial line and checks that each reply begins
 * with the same letter. OutCommand, ExpectedReply and InCommand are shared by all exchanges, so
 * the mutex is held from filling them until the reply has been read. Failures go through
 * GetErrorString, which returns a code or throws, depending on iShowMessage; queries always raise.
 * InitInstance must run first, as it reads the speed scaling, trigger mode and version date that
 * the later calls depend on. Accepted moves are noted per channel in moves_, from which
 * iWaitUntilEnd estimates how long it can pause between status polls.
 */
#include "Drovan/pase/Pasedrv.h"

#include "Drovan/core/MotionPacer.h"
#include "Drovan/pase/PaseReplyReader.h"
#include "Interfac/serial/CSerialPort.h"
#include "platform/MessageHook.h"
#include "services/CfgKeyReader.h"
#include "services/lxguard.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUnit = "Pasedrv";
constexpr int kReferenceSettleMs = 500;
constexpr int kReferencePollMs = 400;
// Late replies of other commands passed over within one exchange.
constexpr int kMaxLateReplies = 4;
// Error numbers beyond the controller's are clamped, so the thrown code keeps its class.
constexpr long kMaxErrorNumber = 999999;
constexpr unsigned long kCodeSafetyOpen = 16;

long lClamped(double value) {
    // NaN would pass through std::clamp unchanged, since comparisons with it are false, and
    // converting it to long is undefined.
    if (std::isnan(value))
        return 0;
    return static_cast<long>(std::clamp(value, static_cast<double>(LONG_MIN), static_cast<double>(LONG_MAX)));
}

} // namespace

// The driver's serial line as the byte source of the reply reading.
class TPaseMotorDriver::TLineSource : public pase::TByteSource {
public:
    explicit TLineSource(TPaseMotorDriver& driver) : driver_(driver) {}

    // Anything but exactly one byte counts as no byte, also a missing port, for which READ_COMM
    // returns 0.
    bool bReadByte(char& c) override { return driver_.READ_COMM(&c, 1) == 1; }

    void vWaitForByte(int timeoutMs) override { lx::vWaitForLineByte(driver_.pSerialPort, timeoutMs); }

private:
    TPaseMotorDriver& driver_;
};

TPaseMotorDriver::TPaseMotorDriver(double maxSpeed) : Mutex("TPaseMotorDriver"), dMaxSpeed(maxSpeed) {}

TPaseMotorDriver::~TPaseMotorDriver() = default;

void TPaseMotorDriver::InitInstance(char* cfgFile, int motorId) {
    // The port must exist once the base class is set up. Without SPEED_100PERCENT the speed factor
    // is 1. With a maximum speed of 5 and SPEED_100PERCENT 10 it is 0.5, so 100 % of the axis
    // speed goes out as 50 % of the controller's. A version date that is missing or not above 0 is
    // kept as 0.
    LX_GUARDED({
        TMotorDriver::InitInstance(cfgFile, motorId);
        log.vWrite(1, "TPaseMotorDriver%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId,
                   cfgFile, motorId);
        if (!pSerialPort)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No serial interface");
        const auto keys = lx::CfgKeyReader::motorDriver(cfgFile, motorId);
        int positionMode = 0;
        keys.integer("POSITIONMODE", positionMode);
        bUseTrigger = positionMode != 0;
        keys.integer("SPEED_PERCENT_HIGHRES", SpeedPercentHighRes);
        double speed100 = dMaxSpeed;
        if (keys.decimal("SPEED_100PERCENT", speed100) && !(std::isfinite(speed100) && speed100 > 0))
            keys.throwInvalid("SPEED_100PERCENT", kUnit, __LINE__, std::to_string(speed100));
        dSpeedFactor = keys.has("SPEED_100PERCENT") ? dMaxSpeed / speed100 : 1.0;
        keys.integer("NoSafetyFlag", NoSafetyFlag);
        long date = 0;
        keys.integer("SPSVersionDate", date);
        ulSPSVersionDate = date > 0 ? static_cast<unsigned long>(date) : 0;
        if (bUseTrigger && !bIsTriggerAvailable())
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No Trigger available");
        log.vWrite(2,
                   "UseTrigger: %d, SpeedPercentHighRes: %d, SpeedFactor: %lf, NoSafetyFlag: %d, "
                   "SPSVersionDate: %lu",
                   bUseTrigger ? 1 : 0, SpeedPercentHighRes, dSpeedFactor, NoSafetyFlag, ulSPSVersionDate);
        log.vWrite(1, "TPaseMotorDriver%d::InitInstance() Ende", iMotorId);
    });
}

void TPaseMotorDriver::Init() {
    // Only reads the two status words and starts no motion. Both channels must carry REFERENCED;
    // with one alone ulReferenceOk stays as it was.
    LX_GUARDED({
        log.vWrite(1, "TPaseMotorDriver%d::Init()", iMotorId);
        const unsigned long a = static_cast<unsigned long>(GetStatusFlagA());
        const unsigned long b = static_cast<unsigned long>(GetStatusFlagB());
        if (longIsFlagSet(a, paseFlagREFERENCED) && longIsFlagSet(b, paseFlagREFERENCED))
            ulReferenceOk = 1;
        log.vWrite(1, "TPaseMotorDriver%d::Init() Ende: ReferenceOk: %lu", iMotorId, ulReferenceOk);
    });
}

int TPaseMotorDriver::READ_COMM(char* buffer, int count) {
    if (!pSerialPort)
        return 0;
    return pSerialPort->ReadBlock(reinterpret_cast<unsigned char*>(buffer), count, 0);
}

// Without a port the result is 0, which _iSendCommand reports as kCodeNotWritten.
int TPaseMotorDriver::WRITE_COMM(char* buffer, int count) {
    if (!pSerialPort)
        return 0;
    return pSerialPort->WriteBlock(reinterpret_cast<unsigned char*>(buffer), count, 0);
}

void TPaseMotorDriver::FLUSH_COMM() {
    if (!pSerialPort)
        return;
    pSerialPort->PurgeComm(kPurgeTxAbort);
    pSerialPort->ResetError();
}

unsigned long TPaseMotorDriver::GetErrorString(unsigned long code) {
    // The text is stored before the operator is asked, so it remains even when the answer Yes
    // turns code 16 into 0. For any other code, or the answer No, iShowMessage decides between
    // throwing kErrDevice + code and returning the code.
    LX_GUARDED({
        std::snprintf(pErrorText, pase::kLineSize, "%s", pase::sErrorText(code, ulSPSVersionDate).c_str());
        if (code == kCodeSafetyOpen &&
            plat::showMessage("Sicherkontakt offen",
                              "Sicherheitskontakt bitte schließen. Messung Fortsetzen?",
                              plat::MessageButtons::YesNo) == plat::MessageAnswer::Yes)
            code = 0;
        ulError = code;
        if (code != 0 && iShowMessage)
            throw lx::error(lx::kErrDevice + code, kUnit, __LINE__, "%s\nOut: %s\nIn: %s", pErrorText,
                            OutCommand.data(), InCommand.data());
        return code;
    });
}

int TPaseMotorDriver::GetErrorCode(char*) {
    return 1;
}

int TPaseMotorDriver::GetErrorCode() {
    long number = 0;
    // An unreadable, zero or negative number becomes 1, so that a failed exchange is not mistaken
    // for 0, the success value. A reply carrying 1500000 yields 999999.
    if (!pase::bScanReplyValue(InCommand.data(), number) || number <= 0)
        number = 1;
    ulError = static_cast<unsigned long>(std::min(number, kMaxErrorNumber));
    return static_cast<int>(ulError);
}

// The overloads return 0 on success and 1 on failure; after a failure *value keeps what it held
// before.
int TPaseMotorDriver::StringScan(char* text, long* value) {
    long number = 0;
    if (!value || !pase::bScanReplyValue(text, number))
        return 1;
    *value = number;
    return 0;
}

int TPaseMotorDriver::StringScan(char* text, int* value) {
    long number = 0;
    // The range is checked before narrowing, as long can be wider than int.
    if (!value || !pase::bScanReplyValue(text, number) || number < INT_MIN || number > INT_MAX)
        return 1;
    *value = static_cast<int>(number);
    return 0;
}

int TPaseMotorDriver::StringScan(char* text, unsigned long* value) {
    long number = 0;
    // A negative number is refused, because the conversion would turn -1 into the largest unsigned
    // value.
    if (!value || !pase::bScanReplyValue(text, number) || number < 0)
        return 1;
    *value = static_cast<unsigned long>(number);
    return 0;
}

void TPaseMotorDriver::_ReadCommand(int number) {
    TLineSource source(*this);
    const pase::TReply reply = pase::readReply(source, InCommand.data(), number);
    log.vWrite(3, "TPaseMotorDriver%d::_ReadCommand(i: %d, Number: %d, InCommand: '%s')", iMotorId,
               reply.iBytes, number, InCommand.data());
    if (reply.eResult == pase::EReply::NoByte) {
        // Only a count of exactly 0 accepts silence, leaving InCommand empty. A negative count
        // also means open length, but raises the time-out.
        if (number == 0)
            return;
        throw lx::error(lx::kErrDevice, kUnit, __LINE__, "Timeout - Erstes Zeichen");
    }
    const int asked = number <= 0 ? pase::kOpenLength : number;
    // An unfinished reply is raised only when a definite count was asked for. At open length it is
    // handed on, and the caller judges it by its first letter.
    if (reply.eResult == pase::EReply::Incomplete && asked != pase::kOpenLength)
        throw lx::error(lx::kErrDevice, kUnit, __LINE__, "Timeout - Empfang (i=%d, Number=%d, InCommand=%s)",
                        reply.iBytes, asked, InCommand.data());
}

// Tells a late reply from an answer to the current command. While 'q' is expected, "d1200;"
// belongs to another command, but "d12" without its end does not count as one. A reply that begins
// with something other than a lower-case letter is not passed over either, so GetErrorCode gets to
// read it.
bool TPaseMotorDriver::bAnswersAnother() const {
    const char first = InCommand[0];
    const std::size_t length = std::strlen(InCommand.data());
    return first >= 'a' && first <= 'z' && first != ExpectedReply[0] && length > 0 &&
           InCommand[length - 1] == pase::kReplyEnd;
}

// The exchange of OutCommand with the mutex held: the controller's code, 0 when the reply starts
// with ExpectedReply, GetErrorString's result otherwise.
int TPaseMotorDriver::_iSendCommand() {
    // Emptied first so that, if the write fails, neither the error text nor the letter check in
    // _lGetValue sees the reply of the previous exchange.
    InCommand[0] = '\0';
    TLineSource source(*this);
    // Must come before the write: a leftover reply to the same letter would otherwise be accepted
    // as the answer to this command.
    lx::iDiscard(source, pase::kDiscardCount);
    log.vWrite(3, "TPaseMotorDriver%d::_iSendCommand(OutCommand: '%s')", iMotorId, OutCommand.data());
    if (WRITE_COMM(OutCommand.data(), static_cast<int>(std::strlen(OutCommand.data()))) < 1)
        return static_cast<int>(GetErrorString(kCodeNotWritten));
    if (ExpectedReply[0] == '\0')
        return 0;
    if (bReadOwnReply(pase::kOpenLength))
        return 0;
    return static_cast<int>(GetErrorString(static_cast<unsigned long>(GetErrorCode())));
}

// Reads at most five replies: four late ones may be passed over, and the fifth must match. Silence
// does not return false but leaves through the exception of _ReadCommand, unless number is 0.
bool TPaseMotorDriver::bReadOwnReply(int number) {
    for (int late = 0;; ++late) {
        _ReadCommand(number);
        if (std::strncmp(InCommand.data(), ExpectedReply.data(), std::strlen(ExpectedReply.data())) == 0)
            return true;
        if (late >= kMaxLateReplies || !bAnswersAnother())
            return false;
        log.vWrite(2, "TPaseMotorDriver%d: late reply '%s' passed over", iMotorId, InCommand.data());
    }
}

int TPaseMotorDriver::_iSendCommand(char letter) {
    // Taken before the buffers are filled, not just for the transfer, because another thread's
    // command would overwrite OutCommand and ExpectedReply in between.
    TMutexLocker lock(Mutex, kMutexTimeoutMs);
    pase::vFormatCommand(OutCommand.data(), letter);
    std::snprintf(ExpectedReply.data(), ExpectedReply.size(), "%c", letter);
    return _iSendCommand();
}

int TPaseMotorDriver::_iSendCommand(char letter, long value) {
    TMutexLocker lock(Mutex, kMutexTimeoutMs);
    pase::vFormatCommand(OutCommand.data(), letter, value);
    std::snprintf(ExpectedReply.data(), ExpectedReply.size(), "%c", letter);
    return _iSendCommand();
}

// A query has no result code of its own: a reply that is no answer to it, or whose value cannot be
// read, is raised whatever iShowMessage says, so that no error number is taken for a value.
long TPaseMotorDriver::_lGetValue(char letter) {
    TMutexLocker lock(Mutex, kMutexTimeoutMs);
    pase::vFormatCommand(OutCommand.data(), letter);
    std::snprintf(ExpectedReply.data(), ExpectedReply.size(), "%c", letter);
    // Puts iShowMessage back on every way out, including the exceptions that the raised flag
    // causes.
    const struct TLoud {
        int& flag;
        int saved;
        ~TLoud() { flag = saved; }
    } loud{iShowMessage, iShowMessage};
    iShowMessage = 1;
    // An open safety contact confirmed by the operator asks again.
    for (int tries = 0; tries < 2; ++tries) {
        _iSendCommand();
        if (InCommand[0] == letter)
            break;
    }
    long value = 0;
    if (InCommand[0] != letter || StringScan(InCommand.data(), &value) != 0) {
        GetErrorString(kCodeNoValue);
        return 0;
    }
    log.vWrite(4, "TPaseMotorDriver%d::_lGetValue(%c) -> %ld", iMotorId, letter, value);
    return value;
}

long TPaseMotorDriver::lStatus(char letter) {
    long status = _lGetValue(letter);
    // The found bit is mirrored into its copy, so callers can test either one.
    if (static_cast<unsigned long>(status) & paseFlagREF_FOUND)
        status |= static_cast<long>(paseFlagREF_FOUND_COPY);
    return status;
}

// The letters run against the channel names: A is asked with 'b' and B with 'a'. In the other
// letter pairs, such as 'd' and 'c' or 'q' and 'p', channel A also has the later letter.
long TPaseMotorDriver::GetStatusFlagA() {
    LX_GUARDED({ return lStatus('b'); });
}

long TPaseMotorDriver::GetStatusFlagB() {
    LX_GUARDED({ return lStatus('a'); });
}

long TPaseMotorDriver::Clear() {
    LX_GUARDED({ return _lGetValue('z'); });
}

int TPaseMotorDriver::GetInputStatus() {
    LX_GUARDED({ return static_cast<int>(_lGetValue('x')); });
}

long TPaseMotorDriver::GetPosA() {
    // The controller takes the position at some moment between the two clock readings, so their
    // midpoint is off by at most half the time of the exchange. In trigger mode the time of the
    // edge is used instead.
    LX_GUARDED({
        if (bUseTrigger)
            return GetPosATrigger();
        const double before = TExactDateTime::CurrentDateTime();
        const long position = _lGetValue('d');
        const double after = TExactDateTime::CurrentDateTime();
        dTimeOfGetPosition = (before + after) / 2;
        return position;
    });
}

// Channel B is read by a plain query in trigger mode too, and dTimeOfGetPosition is left as it
// was.
long TPaseMotorDriver::GetPosB() {
    LX_GUARDED({ return _lGetValue('c'); });
}

// The controller answers the rising trigger edge by itself with two replies: the position of
// axis A at the edge, then a second one that is read and dropped. As for a query, what an earlier
// exchange left on the line is dropped first, and late replies of other commands are passed over.
long TPaseMotorDriver::GetPosATrigger() {
    // The mutex spans the edge and both replies, so no command of another thread can come between
    // them. The second reply overwrites InCommand, which is why the first is copied and put back.
    LX_GUARDED({
        TMutexLocker lock(Mutex, kMutexTimeoutMs);
        OutCommand[0] = '\0';
        InCommand[0] = '\0';
        std::snprintf(ExpectedReply.data(), ExpectedReply.size(), "%c", kTriggerReply);
        TLineSource source(*this);
        lx::iDiscard(source, pase::kDiscardCount);
        SetTriggerHigh();
        dTimeOfGetPosition = dGetTimeOfTrigger();
        bool own = false;
        try {
            own = bReadOwnReply(kTriggerReplyLength);
        } catch (unsigned long) {
            // The line has to go low on failure as well; if it stayed high, the next call could
            // not produce a rising edge.
            SetTriggerLow();
            throw;
        }
        SetTriggerLow();
        long position = 0;
        // Without the position the second reply is not awaited; the next exchange drops it.
        if (!own || StringScan(InCommand.data(), &position) != 0)
            throw lx::error(lx::kErrDevice + kCodeNoValue, kUnit, __LINE__, "%s\nOut: %s\nIn: %s",
                            pase::sErrorText(kCodeNoValue, ulSPSVersionDate).c_str(), "(Trigger)",
                            InCommand.data());
        const std::array<char, pase::kLineSize> first = InCommand;
        _ReadCommand(kTriggerReplyLength);
        InCommand = first;
        return position;
    });
}

int TPaseMotorDriver::iIsMoving(char letter) {
    const unsigned long status = static_cast<unsigned long>(lStatus(letter));
    // Either end switch counts as standing, even while NOMOVING is clear.
    if (status & (paseFlagNOMOVING | paseFlagEND_PLUS | paseFlagEND_MINUS))
        return 0;
    // With NoSafetyFlag at 0, a missing SAFETY bit also counts as standing, so an open contact
    // ends a wait at once instead of letting it run to its deadline.
    if (NoSafetyFlag == 0 && !(status & paseFlag_SAFETY))
        return 0;
    return 1;
}

int TPaseMotorDriver::IsMovingA() {
    LX_GUARDED({ return iIsMoving('b'); });
}

int TPaseMotorDriver::IsMovingB() {
    LX_GUARDED({ return iIsMoving('a'); });
}

int TPaseMotorDriver::IsTargetReachedA() {
    LX_GUARDED({ return (static_cast<unsigned long>(lStatus('b')) & paseFlagNOT_IN_TARGET) ? 0 : 1; });
}

int TPaseMotorDriver::IsTargetReachedB() {
    LX_GUARDED({ return (static_cast<unsigned long>(lStatus('a')) & paseFlagNOT_IN_TARGET) ? 0 : 1; });
}

// The condition is tested before the clock, so an axis that finishes during the last pause still
// counts as in time. False means only that the deadline passed.
template <typename Condition>
bool TPaseMotorDriver::bWaitWhile(unsigned long deadline, Condition&& condition) {
    while (condition()) {
        if (lx::timeGetTime() >= deadline)
            return false;
        SleepMS(pase::kPollMs);
    }
    return true;
}

void TPaseMotorDriver::WaitUntilEnd() {
    // The result is dropped: with iShowMessage off, a time-out is visible only through
    // iWaitUntilEnd or ulError.
    LX_GUARDED({ iWaitUntilEnd(); });
}

// The controller does not report the end of a motion by itself: the status polls are spaced by
// the least time the moves this driver started still need, and come every 20 ms near their end.
int TPaseMotorDriver::iWaitUntilEnd() {
    LX_GUARDED({
        log.vWrite(1, "TPaseMotorDriver%d::WaitUntilEnd()", iMotorId);
        const unsigned long deadline = lx::timeGetTime() + kWaitUntilEndMs;
        lx::TMotionPacer pacer(pase::kPollMs);
        bool estimated = false;
        while (IsMovingA() || IsMovingB()) {
            const unsigned long now = lx::timeGetTime();
            // Both channels have to stand before the wait ends, so a motion of the other axis can
            // also bring it to this time-out.
            if (now >= deadline)
                return static_cast<int>(GetErrorString(kCodeTimeout));
            // The estimate costs up to two position queries, so it is made once per wait, and only
            // if something was still moving at the first look.
            if (!estimated) {
                estimated = true;
                pacer.vSetRemaining(dLeastRemainingSeconds());
            }
            // The difference is above 0 here, since a passed deadline has already returned.
            pacer.vPause(static_cast<long>(deadline - now));
        }
        moves_ = {};
        return 0;
    });
}

double TPaseMotorDriver::dStepsPerSecond(long sentValue) const {
    // The controller runs at percent of the speed of SPEED_100PERCENT, which is dMaxSpeed /
    // dSpeedFactor in axis units per second.
    const double percent = SpeedPercentHighRes ? sentValue * 0.01 : static_cast<double>(sentValue);
    // Undoes the scaling of iSetSpeed. With high resolution, a sent 5000 is 50 %; at dMaxSpeed 5
    // and factor 0.5 that is 5 axis units per second, and a translation of 100 makes it 500 steps
    // per second.
    const double speed = dSpeedFactor != 0 ? percent / 100 * dMaxSpeed / dSpeedFactor : 0.0;
    // The sign is dropped because a translation may be negative; a result that is not finite
    // becomes 0, which dLeastRemainingSeconds skips.
    const double steps = std::fabs(speed * dTranslation);
    return std::isfinite(steps) ? steps : 0.0;
}

double TPaseMotorDriver::dLeastRemainingSeconds() {
    double least = 0;
    for (int channel = 0; channel < 2; ++channel) {
        const TMove& move = moves_[static_cast<std::size_t>(channel)];
        if (!move.bKnown || !(move.dStepsPerSecond > 0))
            continue;
        // Queried directly rather than through GetPosA, so that no trigger is fired and the time
        // stamp of the last position stays untouched.
        const long position = _lGetValue(channel == 0 ? 'd' : 'c');
        const double rest = std::fabs(static_cast<double>(move.lTarget) - static_cast<double>(position)) /
                            move.dStepsPerSecond;
        // The wait ends when both channels stand, so the longer rest counts. 1000 steps left at
        // 500 per second give 2 s; ramps are not included, so the real motion takes longer.
        least = std::max(least, rest);
    }
    return least;
}

// High resolution sends hundredths of a percent, cut off: 12.347 goes out as 1234. Otherwise whole
// percents are sent, rounded for positive values: 12.6 becomes 13. The value sent is remembered
// for the estimate in iMoveTo.
int TPaseMotorDriver::iSetSpeed(char letter, double percent) {
    const double product = percent * dSpeedFactor;
    const long value =
        SpeedPercentHighRes ? lClamped(std::trunc(product * 100)) : lClamped(std::trunc(product + 0.5));
    lLastSpeedValue_ = value;
    return _iSendCommand(letter, value);
}

int TPaseMotorDriver::SetSpeedA(double percent) {
    LX_GUARDED({ return iSetSpeed('f', percent); });
}

int TPaseMotorDriver::SetSpeedB(double percent) {
    LX_GUARDED({ return iSetSpeed('e', percent); });
}

// Gives the controller's own percent, with dSpeedFactor still in it: at factor 0.5, a speed set as
// 100 reads back as 50.
double TPaseMotorDriver::dGetSpeed(char letter) {
    const double value = static_cast<double>(_lGetValue(letter));
    return SpeedPercentHighRes ? value * 0.01 : value;
}

double TPaseMotorDriver::GetSpeedA() {
    LX_GUARDED({ return dGetSpeed('h'); });
}

double TPaseMotorDriver::GetSpeedB() {
    LX_GUARDED({ return dGetSpeed('g'); });
}

// Unlike a speed, the acceleration is sent as given, without factor or resolution.
int TPaseMotorDriver::SetAccelerationA(long value) {
    LX_GUARDED({ return _iSendCommand('j', value); });
}

int TPaseMotorDriver::SetAccelerationB(long value) {
    LX_GUARDED({ return _iSendCommand('i', value); });
}

long TPaseMotorDriver::GetAccelerationA() {
    LX_GUARDED({ return _lGetValue('l'); });
}

long TPaseMotorDriver::GetAccelerationB() {
    LX_GUARDED({ return _lGetValue('k'); });
}

// A speed or acceleration the controller refused leaves the axis where it is.
int TPaseMotorDriver::iMoveTo(char speedLetter, char accelerationLetter, char moveLetter, long position,
                              double speedPercent, long accelerationPercent) {
    // Cleared before anything is sent, so a refused move leaves no old target behind for
    // iWaitUntilEnd to estimate from.
    TMove& move = moves_[moveLetter == 'q' ? 0 : 1];
    move = {};
    // Speed and acceleration must precede the move command, which starts the motion with them. The
    // first code other than 0 skips the remaining commands.
    int result = iSetSpeed(speedLetter, speedPercent);
    if (result == 0)
        result = _iSendCommand(accelerationLetter, accelerationPercent);
    if (result == 0)
        result = _iSendCommand(moveLetter, position);
    // Noted only after all three commands were accepted, so lLastSpeedValue_ is the speed this
    // move runs at.
    if (result == 0)
        move = {true, position, dStepsPerSecond(lLastSpeedValue_)};
    return result;
}

int TPaseMotorDriver::MoveToA(long position, double speedPercent, long accelerationPercent) {
    LX_GUARDED({
        log.vWrite(1, "TPaseMotorDriver%d::MoveToA(%ld, %.3lf, %ld)", iMotorId, position, speedPercent,
                   accelerationPercent);
        return iMoveTo('f', 'j', 'q', position, speedPercent, accelerationPercent);
    });
}

int TPaseMotorDriver::MoveToB(long position, double speedPercent, long accelerationPercent) {
    LX_GUARDED({
        log.vWrite(1, "TPaseMotorDriver%d::MoveToB(%ld, %.3lf, %ld)", iMotorId, position, speedPercent,
                   accelerationPercent);
        return iMoveTo('e', 'i', 'p', position, speedPercent, accelerationPercent);
    });
}

// The waits of the older controller programs: until the run has visibly started, while the axis
// moves, while the reference-run bit is set.
int TPaseMotorDriver::iRefOld(char status, unsigned long notFound, unsigned long deadline) {
    // A run that was over before the first reading shows its reference bits instead.
    const auto notStarted = [&] {
        const unsigned long word = static_cast<unsigned long>(lStatus(status));
        return (word & paseFlagNOT_IN_TARGET) == 0 && (word & (paseFlagREF_RUN | paseFlagREFERENCED)) == 0;
    };
    // The three waits share the deadline set in iRef, so they cannot add up to three time-outs.
    // Whichever runs out reports the same notFound code.
    if (!bWaitWhile(deadline, notStarted))
        return static_cast<int>(GetErrorString(notFound));
    SleepMS(kReferenceSettleMs);
    if (!bWaitWhile(deadline, [&] { return iIsMoving(status) != 0; }))
        return static_cast<int>(GetErrorString(notFound));
    if (!bWaitWhile(deadline,
                    [&] { return (static_cast<unsigned long>(lStatus(status)) & paseFlagREF_RUN) != 0; }))
        return static_cast<int>(GetErrorString(notFound));
    return 0;
}

int TPaseMotorDriver::iRef(char command, char status, unsigned long notFound) {
    log.vWrite(1, "TPaseMotorDriver%d::Ref%c()", iMotorId, status == 'b' ? 'A' : 'B');
    int result = _iSendCommand(command);
    if (result != 0)
        return result;
    SleepMS(kReferenceSettleMs);
    const unsigned long deadline = lx::timeGetTime() + kReferenceTimeoutMs;
    // A controller whose version date is not configured has 0 here and takes the older procedure.
    if (ulSPSVersionDate < pase::kSpsNewReferenceDate)
        return iRefOld(status, notFound, deadline);
    int retries = 0;
    for (;;) {
        const unsigned long word = static_cast<unsigned long>(lStatus(status));
        // Tested before the deadline, so a reference found during the last pause still counts.
        if (word & paseFlagREF_FOUND)
            return 0;
        if (lx::timeGetTime() >= deadline) {
            log.vWrite(1, "TPaseMotorDriver%d: reference run still without reference after %lu ms", iMotorId,
                       kReferenceTimeoutMs);
            return static_cast<int>(GetErrorString(notFound));
        }
        SleepMS(kReferencePollMs);
        // Judges the word read before the pause. A moving axis is simply polled again; one that
        // stands without a reference has ended its run in vain.
        if (!(word & paseFlagNOMOVING))
            continue;
        // The first vain run is repeated once, the second gives up with notFound.
        if (retries > 0) {
            // Returned, not raised: the axis decides.
            std::snprintf(pErrorText, pase::kLineSize, "%s",
                          pase::sErrorText(notFound, ulSPSVersionDate).c_str());
            ulError = notFound;
            return static_cast<int>(notFound);
        }
        // The repeated run gets no new deadline; both must finish within kReferenceTimeoutMs.
        result = _iSendCommand(command);
        if (result != 0)
            return result;
        ++retries;
    }
}

int TPaseMotorDriver::RefA() {
    // A reference run has no known target, so the record of an earlier move is dropped; otherwise
    // iWaitUntilEnd would estimate from the wrong distance.
    LX_GUARDED({
        moves_[0] = {};
        return iRef('o', 'b', 7);
    });
}

int TPaseMotorDriver::RefB() {
    LX_GUARDED({
        moves_[1] = {};
        return iRef('n', 'a', 6);
    });
}

int TPaseMotorDriver::iShutDown(char command, char status) {
    const int result = _iSendCommand(command);
    if (result != 0)
        return result;
    const unsigned long deadline = lx::timeGetTime() + kShutDownTimeoutMs;
    // Standing is judged by iIsMoving, so an end switch or, with NoSafetyFlag at 0, an open safety
    // contact also finishes the shutdown.
    if (!bWaitWhile(deadline, [&] { return iIsMoving(status) != 0; }))
        return static_cast<int>(GetErrorString(kCodeTimeout));
    return 0;
}

int TPaseMotorDriver::ShutDownA() {
    LX_GUARDED({
        moves_[0] = {};
        return iShutDown('u', 'b');
    });
}

int TPaseMotorDriver::ShutDownB() {
    LX_GUARDED({
        moves_[1] = {};
        return iShutDown('t', 'a');
    });
}

// Returns as soon as the controller has answered, without waiting for the axis to stand, as
// ShutDownA does.
int TPaseMotorDriver::StopA() {
    LX_GUARDED({
        moves_[0] = {};
        return _iSendCommand('s');
    });
}

int TPaseMotorDriver::StopB() {
    LX_GUARDED({
        moves_[1] = {};
        return _iSendCommand('r');
    });
}

// Success means the command was accepted, not that the cylinder has arrived; the arrival shows in
// the status word of channel A.
int TPaseMotorDriver::StrokeUp() {
    LX_GUARDED({ return _iSendCommand('w'); });
}

int TPaseMotorDriver::StrokeDown() {
    LX_GUARDED({ return _iSendCommand('x'); });
}

// Answers from the stored bits without asking the controller. The result is the bit itself, not 1:
// output 1 gives 2 when set. An invalid number gives 0 here, but raises an error in SetOutput.
int TPaseMotorDriver::GetOutputValue(int output) {
    if (output < 0 || output >= kOutputs)
        return 0;
    return static_cast<int>(ulOutputs & (1UL << output));
}

int TPaseMotorDriver::SetOutput(int output, int value) {
    // The command carries the state of all outputs, so the other bits are kept in ulOutputs and
    // sent along, shifted by three places: outputs 0 and 1 on make 3, sent as 24.
    LX_GUARDED({
        if (output < 0 || output >= kOutputs)
            throw lx::error(lx::kErrDevice, kUnit, __LINE__, "Invalid output number: %d", output);
        if (value)
            ulOutputs |= 1UL << output;
        else
            ulOutputs &= ~(1UL << output);
        return _iSendCommand('w', static_cast<long>(ulOutputs << 3));
    });
}
