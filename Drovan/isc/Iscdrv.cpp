/*
 * Carries out motions, current changes and queries as command and reply exchanges on a serial
 * line. SendCommand writes a frame through bWriteFrame and hands over to iReplyTo, which reads and
 * judges the answer; bQuery repeats such exchanges until the numbers can be read. The mutex is
 * taken again inside sequences that already hold it, so it has to allow nested locking by one
 * thread. Failures end in ulReportError, which throws or returns the code depending on
 * iShowMessage, so callers have to cope with both.
 */
#include "Drovan/isc/Iscdrv.h"
#include "Drovan/core/MotionPacer.h"
#include "Drovan/isc/IscErrorText.h"

#include "Drovan/isc/IscLine.h"
#include "Drovan/isc/IscReferenceWatch.h"
#include "Drovan/isc/IscReplyReader.h"
#include "Interfac/serial/CSerialPort.h"
#include "services/CfgKeyReader.h"
#include "services/lxguard.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

// Formats here come from the command table (constant texts chosen at run
// time), which the compiler cannot check against their arguments.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

constexpr const char* kUnit = "Iscdrv";
// The network driver's unit, in the trace of a failed read of its reply.
constexpr const char* kNetUnit = "Iscnet";

// Error codes of the controller and of the driver with their texts; the time-out text names
// the reply time-out.
static_assert(isc::kReplyTimeoutMs == 1000);
constexpr isc::TErrorText kStepDriverErrors[] = {
    {0, "Kein Fehler"},
    {1, "Prüfsumme falsch"},
    {2, "Unbekanntes Kommando"},
    {3, "Parameter out of Range"},
    {4, "von den gewählten Achsen lief mindestens eine"},
    {5, "ISC-timeout, cmdMAXNUMBERms"},
    {6, "Übertragungsfehler"},
    {7, "ISC - Pufferüberlauf"},
    {8, "illegaler Datensatz"},
    {9, "Startbedingung nicht erfüllt oder Abbruch"},
    {10, "Referenz fuer Achse A nicht gefunden"},
    {11, "Referenz fuer Achse B nicht gefunden"},
    {200, "Vexa-timeout, 1000ms"},
    {201, "Kommunikation durch Fertigmeldung\ngestört"},
    {202, "Parameter kann nicht extrahiert werden"},
};

constexpr unsigned long kRunningA = 0x1;
constexpr unsigned long kRunningB = 0x2;

// The record's fields are int; where long is wider, a value out of range saturates at the limit
// instead of wrapping to an unrelated speed.
int clampToInt(long value) {
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// Code 201 says that further bytes followed the reply, not that the controller refused the
// command. Commands therefore take it as success, while bQuery asks again because it needs the
// numbers.
int successOn201(int result) {
    return result == TIscStepDriver::kResult201 ? 0 : result;
}

void vSetLine(std::array<char, isc::kLineSize>& line, const char* text) {
    std::snprintf(line.data(), line.size(), "%s", text);
}

} // namespace

// The driver's serial line as the byte source of the reply reading.
class TIscStepDriver::TLineSource : public isc::TByteSource {
public:
    // The watch is held as a plain pointer that the driver's pWatch_ keeps alive, so a source is
    // made for one exchange and not stored.
    explicit TLineSource(TIscStepDriver& driver) : driver_(driver), watch_(driver.pWatch_.get()) {}

    bool bReadByte(char& c) override {
        // Before InitInstance has found a line there is no watch, and the read fails without
        // touching the port. After that, discarded bytes pass through the watch just like those of
        // a reply.
        if (!watch_ || driver_.READ_COMM(&c, 1) != 1)
            return false;
        watch_->vByte(c);
        return true;
    }

    void vWaitForByte(int timeoutMs) override {
        lx::vWaitForLineByte(watch_ ? driver_.pSerialPort : nullptr, timeoutMs); // no watch: no line
    }

private:
    TIscStepDriver& driver_;
    isc::TReferenceWatch* watch_;
};

// The record starts with placeholder values that BuildProgram replaces before an upload. The three
// texts keep an error message readable when it is raised before the first exchange.
TIscStepDriver::TIscStepDriver()
    : pProgram(std::make_unique<TProgram>(0, -1, -1, -1, -1)), Mutex("TIscStepDriver") {
    vSetLine(OutCommand, "No OutCommand");
    vSetLine(InCommand, "No InCommand");
    vSetLine(CheckString, "No CheckString");
}

TIscStepDriver::~TIscStepDriver() = default;

// The base class has to run first because it provides pSerialPort, which is the key of the shared
// watch. A shutdown time-out of 0 or less is refused here since iShutDown adds it to the clock as
// an unsigned value, where a negative number would not give a usable deadline.
void TIscStepDriver::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        log.vWrite(1, "TIscStepDriver%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId, cfgFile,
                   motorId);
        TStepDriver::InitInstance(cfgFile, motorId);
        if (!pSerialPort)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No serial interface");
        pWatch_ = isc::TReferenceWatch::forLine(pSerialPort);
        const auto keys = lx::CfgKeyReader::motorDriver(cfgFile, motorId);
        keys.integer("INITLOGIC", InitLogic);
        keys.integer("CurrentHold", CurrentHold);
        keys.integer("CurrentRun", CurrentRun);
        keys.integer("SHUTDOWNTIMEOUT", ShutDownTimeoutMs);
        if (ShutDownTimeoutMs <= 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "MOTORDRIVER%d-SHUTDOWNTIMEOUT: %d ms is no time-out (more than 0 ms)", motorId,
                            ShutDownTimeoutMs);
        log.vWrite(1, "InitLogic: %d, CurrentHold: %d, CurrentRun: %d", InitLogic, CurrentHold, CurrentRun);
        log.vWrite(2, "ShutDownTimeout: %d ms", ShutDownTimeoutMs);
        log.vWrite(1, "TIscStepDriver%d::InitInstance() Ende", iMotorId);
    });
}

// The status query serves as a probe: if it fails, no current commands are sent to a controller
// that does not answer. Channel B gets its hold current only after channel A took its own, and the
// base class Init runs in either case.
void TIscStepDriver::Init() {
    LX_GUARDED({
        log.vWrite(1, "TIscStepDriver%d::Init()", iMotorId);
        int result = GetStatusFlag() == -1 ? 6 : 0;
        if (result == 0) {
            result = SetCurrentHoldA();
            if (result == 0)
                SetCurrentHoldB();
        }
        TStepDriver::Init();
        log.vWrite(1, "TIscStepDriver%d::Init() Ende: ReferenceOk: %d, CurrentA: %d, CurrentB: %d", iMotorId,
                   InitLogic, CurrentA, CurrentB);
    });
}

char TIscStepDriver::GetCheckSum(char* text) {
    return isc::cCheckSum(text);
}

unsigned long TIscStepDriver::ulReportError(unsigned long code, const char* text, const char* unit,
                                            int line) {
    std::snprintf(pErrorText, isc::kLineSize, "%s", text);
    // With iShowMessage set, a code other than 0 leaves by exception and ulError keeps its old
    // value; otherwise the code is stored and returned. The pointers of a running exchange take
    // precedence over OutCommand and InCommand, so that the message shows the command that failed.
    if (code != 0 && iShowMessage) {
        // A line that stays silent: name its device and where it came from.
        const std::string serialLine = code == kTimeoutCode ? sDescribeSerialLine() : std::string();
        throw lx::error(lx::kErrDevice + code, unit, line, "'%s'\nOut: '%s'\nIn: '%s'%s%s", pErrorText,
                        pExchangeOut_ ? pExchangeOut_ : OutCommand.data(),
                        pExchangeIn_ ? pExchangeIn_ : InCommand.data(),
                        serialLine.empty() ? "" : "\nLine: ", serialLine.c_str());
    }
    ulError = code;
    return code;
}

// A time-out stays an error however often it occurs.
unsigned long TIscStepDriver::GetErrorString(unsigned long code) {
    return ulReportError(code, isc::sErrorText(kStepDriverErrors, code).c_str(), kUnit, __LINE__);
}

// Skips the first character and reads the digits after it: "?7" gives 7. Missing text, a missing
// number and the number 0 all give 1, so a reply that did not match is never turned into the
// success code 0.
int TIscStepDriver::GetErrorCode(char* text) {
    if (!text || text[0] == '\0')
        return 1;
    const unsigned long number = isc::ulLeadingNumber(text + 1);
    return number == 0 ? 1 : static_cast<int>(number);
}

bool TIscStepDriver::bWriteFrame(const char* frame, int length, char* discard) {
    TLineSource source(*this);
    discard[0] = '\0';
    // Bytes left from earlier exchanges are taken off before the new frame goes out; otherwise
    // they would be read as its reply. This happens even if the write is then refused, for
    // instance for the length -1 of a command that did not fit its frame.
    isc::iDiscard(source, isc::kDiscardCount);
    if (!pSerialPort || length <= 0)
        return false;
    return WRITE_COMM(const_cast<char*>(frame), length) > 0;
}

int TIscStepDriver::iReadReply(char* in, int n) {
    TLineSource source(*this);
    const isc::TReply reply = isc::readReply(source, in, n);
    log.vWrite(3, "TIscStepDriver%d::ReadCommand(i: %d, timeout: %d, InString: '%s')", iMotorId, reply.iBytes,
               reply.bPeriodOut ? 1 : 0, in);
    switch (reply.eResult) {
    case isc::EReply::Ok:
    case isc::EReply::None:
        return 0;
    case isc::EReply::TimedOut:
        return static_cast<int>(GetErrorString(200));
    // Returned without GetErrorString, so it does not throw even with iShowMessage set; the caller
    // decides whether the exchange succeeded or has to be repeated.
    case isc::EReply::Completion:
        return kResult201;
    case isc::EReply::ErrorReply:
        // An error reply without its number is a garbled line, never a success.
        return static_cast<int>(GetErrorString(reply.ulNumber != 0 ? reply.ulNumber : 6));
    case isc::EReply::Short:
        return static_cast<int>(GetErrorString(6));
    }
    return static_cast<int>(GetErrorString(6));
}

int TIscStepDriver::ReadCommand(char* in, int n) {
    LX_GUARDED({ return iReadReply(in ? in : InCommand.data(), n); });
}

// The lock spans both the write and the reading of the reply, so that two exchanges under this
// mutex cannot mix their lines. A null in selects InCommand as the buffer. The last parameter is
// ignored here, and a command too long for a frame ends as error 6.
int TIscStepDriver::SendCommand(char* out, char* in, char* check, int) {
    LX_GUARDED({
        TMutexLocker lock(Mutex, kMutexTimeoutMs);
        if (!in)
            in = InCommand.data();
        in[0] = '\0';
        ulError = 0;
        TExchange exchange(*this, out, in);
        char frame[isc::kLineSize];
        const int length = isc::iBuildFrame(frame, "", out);
        log.vWrite(3, "TIscStepDriver%d::SendCommand(Length: %d, Command: '%s')", iMotorId, length, frame);
        if (!bWriteFrame(frame, length, in))
            return static_cast<int>(GetErrorString(6));
        return iReplyTo(out, in, check, false, false);
    });
}

// The check text selects how a reply is judged. Empty means that silence is acceptable, "!"
// accepts a reply for its numbers, and other text has to be the beginning of the reply, as "YFA"
// for the command "FA100". netForm selects the network driver's handling: more log lines, a trace
// around failed reads, and a mismatch that is returned instead of reported.
int TIscStepDriver::iReplyTo(const char* out, char* in, const char* check, bool addressed, bool netForm) {
    const auto read = [&](int n) {
        if (!netForm)
            return static_cast<unsigned long>(ReadCommand(in, n));
        try {
            return static_cast<unsigned long>(ReadCommand(in, n));
        } catch (unsigned long) {
            throw lx::trace(kNetUnit, __LINE__, "(NetUse() && Mode == modeNET): %d", addressed ? 1 : 0);
        }
    };
    if (check[0] == '\0') {
        if (netForm)
            log.vWrite(4, "\tOhne Rückantwort, nur Test Fehlermeldung");
        // Silence gives 0 here, but a "?" reply still fails. A command that is accepted silently
        // therefore costs the whole wait for a first byte, 1000 ms.
        ulError = read(0);
        if (netForm)
            log.vWrite(4, "\t-> Fehlercode: %lu", ulError);
        return static_cast<int>(ulError);
    }
    if (netForm)
        log.vWrite(4, "\tRückantwort");
    // A late reply of an earlier exchange is followed by this command's own answer.
    const unsigned long deadline = lx::timeGetTime() + 2 * isc::kReplyTimeoutMs;
    for (;;) {
        const unsigned long result = read(-1);
        if (netForm)
            ulError = result; // the base keeps the code only when it was reported
        if (result != 0)
            return static_cast<int>(result);
        if (netForm)
            log.vWrite(4, "\t-> ok (String: '%s')", in);
        if (addressed)
            isc::vDropAddressPart(in);
        // This looks at the first character of the reply, so the address part has to be gone by
        // now. A reply that belongs to another command is logged and the next line is read.
        if (!isc::bAnswersAnother(in, out, check))
            break;
        log.vWrite(2, "TIscStepDriver%d: reply '%s' does not answer '%s'", iMotorId, in, out);
        // The limit of 2000 ms concerns replies that keep belonging to other commands; when
        // nothing more arrives, the read above ends the loop with its own time-out.
        if (lx::timeGetTime() >= deadline)
            return static_cast<int>(GetErrorString(200));
    }
    if (in != InCommand.data())
        vSetLine(InCommand, in);
    // Reached only when a reply was read that may answer the command. Exchanges that failed
    // earlier, and those with an empty check, leave OutCommand unchanged.
    vSetLine(OutCommand, out);
    if (check[0] == '!')
        return 0;
    if (std::strncmp(in, check, std::strlen(check)) == 0)
        return 0;
    // The reply lacks the expected beginning, so its number becomes the code, or 1 if it has none.
    // The direct form reports it, which may throw; the network form stores and returns it.
    const int code = GetErrorCode(in);
    if (netForm) {
        ulError = static_cast<unsigned long>(code);
        return code;
    }
    return static_cast<int>(GetErrorString(static_cast<unsigned long>(code)));
}

// Returns 0 for success and 1 for failure, the reverse of the scanners it calls. Null pointers
// count as failure, and the target keeps its value unless the whole reply is one number.
int TIscStepDriver::StringScan(char* text, long* value) {
    char number[isc::kLineSize];
    return text && value && isc::bReplyNumberText(text, number) && isc::bScanLong(number, *value) ? 0 : 1;
}

int TIscStepDriver::StringScan(char* text, long* first, long* second) {
    char numbers[isc::kLineSize];
    return text && first && second && isc::bReplyNumberText(text, numbers) &&
                   isc::bScanLongPair(numbers, *first, *second)
               ? 0
               : 1;
}

int TIscStepDriver::StringScan(char* text, int* value) {
    char number[isc::kLineSize];
    return text && value && isc::bReplyNumberText(text, number) && isc::bScanInt(number, *value) ? 0 : 1;
}

// A query whose replies never held its numbers fails with the driver's own 202 text in every
// table, since a controller's error reply 202 means something else to the network table. The
// message names the query, not the last command the controller accepted.
void TIscStepDriver::vReportQueryFailure(const char* command, unsigned long code) {
    TExchange exchange(*this, command, InCommand.data());
    if (code == kResult201)
        GetErrorString(code);
    else
        ulReportError(202, "Parameter kann nicht extrahiert werden", kUnit, __LINE__);
}

template <typename Scan>
bool TIscStepDriver::bQuery(const char* command, const char* name, int& tries, Scan&& scan) {
    // SendCommand takes writable text, so the constant is copied. The buffer holds seven
    // characters, enough for "!" and "!F"; a longer query would be cut short.
    char out[8];
    std::snprintf(out, sizeof out, "%s", command);
    char check[] = "!";
    // tries belongs to the caller because bQueryPositions still reads it after an exception has
    // left this loop.
    for (tries = 1;; ++tries) {
        const int result = SendCommand(out, nullptr, check, modeNET);
        // Other errors have been through the reporting already and end the query at once. A
        // completion message in the way and a reply without readable numbers are what is tried
        // again, up to kMaxQueryTries exchanges.
        if (result != 0 && result != kResult201)
            return false;
        if (result == 0 && scan(InCommand.data()))
            return true;
        if (tries >= kMaxQueryTries) {
            log.vWrite(1, "TIscStepDriver%d::%s() no answer after %d tries", iMotorId, name, tries);
            vReportQueryFailure(command, result == kResult201 ? kResult201 : 202);
            return false;
        }
        // The completion message is off the line: ask again at once. A reply without numbers
        // gets a pause.
        if (result != kResult201)
            SleepMS(isc::kPollMs);
    }
}

// Returns -1 when the query failed, and ulStatus then keeps the last good status. Callers have to
// compare with -1 before testing the running bits, because -1 has them all set and would keep a
// wait loop going.
long TIscStepDriver::GetStatusFlag() {
    LX_GUARDED({
        long status = 0;
        int tries = 0;
        if (!bQuery("!", "GetStatusFlag", tries,
                    [&](char* reply) { return StringScan(reply, &status) == 0; }))
            return -1L;
        ulStatus = static_cast<unsigned long>(status);
        return status;
    });
}

bool TIscStepDriver::bQueryPositions(long& a, long& b) {
    int LoopCount = 0;
    try {
        if (!bQuery("!F", "GetPos", LoopCount, [&](char* reply) { return StringScan(reply, &a, &b) == 0; }))
            return false;
        // The time is taken after the reply was scanned, so it belongs to a position that was
        // actually read; a failed query leaves the earlier time in place.
        dTimeOfGetPosition = TExactDateTime::CurrentDateTime();
        return true;
    } catch (unsigned long) {
        throw lx::trace(kUnit, __LINE__, "LoopCount=%d", LoopCount);
    }
}

// One reply carries the positions of both channels, and the one not asked for is dropped. If the
// query fails without throwing, the result is 0.
long TIscStepDriver::GetPosA() {
    LX_GUARDED({
        long a = 0;
        long b = 0;
        return bQueryPositions(a, b) ? a : 0L;
    });
}

long TIscStepDriver::GetPosB() {
    LX_GUARDED({
        long a = 0;
        long b = 0;
        return bQueryPositions(a, b) ? b : 0L;
    });
}

// Position 1500 is sent as "FA1500", and the reply has to begin with "YFA". Nothing about the
// position is kept in the driver.
int TIscStepDriver::SetPosA(long position) {
    LX_GUARDED({
        char command[isc::kLineSize];
        std::snprintf(command, sizeof command, "FA%ld", position);
        char check[] = "YFA";
        return successOn201(SendCommand(command, nullptr, check, modeNET));
    });
}

int TIscStepDriver::SetPosB(long position) {
    LX_GUARDED({
        char command[isc::kLineSize];
        std::snprintf(command, sizeof command, "FB%ld", position);
        char check[] = "YFB";
        return successOn201(SendCommand(command, nullptr, check, modeNET));
    });
}

int TIscStepDriver::iSetCurrent(char channel, int level) {
    int& current = channel == 'A' ? CurrentA : CurrentB;
    // A level that is already set needs no exchange, which keeps the frequent hold requests of a
    // polling axis off the line. The remembered level is what this driver object last set, so a
    // change made elsewhere goes unnoticed here.
    if (level == current) {
        log.vWrite(4, "TIscStepDriver%d::SetCurrent%c -> bereits gesetzt", iMotorId, channel);
        return 0;
    }
    char command[isc::kLineSize];
    // Level 3 on channel A is sent as "IA3" and acknowledged with "YIA".
    std::snprintf(command, sizeof command, "I%c%d", channel, level);
    char check[] = {'Y', 'I', channel, '\0'};
    const int result = successOn201(SendCommand(command, nullptr, check, modeNET));
    // Only a level the controller took counts as set, so a failed one is sent again.
    if (result == 0)
        current = level;
    log.vWrite(1, "TIscStepDriver%d::SetCurrent%c(CurrentToSet: %d) Current%c: %d, Err und Ret: %d", iMotorId,
               channel, level, channel, current, result);
    return result;
}

int TIscStepDriver::SetCurrentA(int level) {
    LX_GUARDED({ return iSetCurrent('A', level); });
}

int TIscStepDriver::SetCurrentB(int level) {
    LX_GUARDED({ return iSetCurrent('B', level); });
}

int TIscStepDriver::SetCurrentHoldA() {
    return SetCurrentA(CurrentHold);
}

int TIscStepDriver::SetCurrentHoldB() {
    return SetCurrentB(CurrentHold);
}

// Fills the record without sending it. A number outside 0 to 254 becomes 0. Distance holds steps
// for a relative move or reference run and the target position for an absolute move; the start
// command decides which it is.
int TIscStepDriver::BuildProgram(int number, long speed, long distance, long startStop, long acceleration) {
    pProgram->Number = number >= 0 && number <= 254 ? number : 0;
    pProgram->StartStop = clampToInt(startStop);
    pProgram->Acceleration = clampToInt(acceleration);
    pProgram->Speed = clampToInt(speed);
    pProgram->Distance = distance;
    return pProgram->Number;
}

// The controller expects the fields in this order, which differs from that of BuildProgram's
// parameters: speed 100, distance 2000, start-stop 30 and acceleration 50 in record 0 become
// "DS0,30,50,100,2000", and the reply has to begin with "YDS0".
int TIscStepDriver::LoadProgram(TProgram* program) {
    LX_GUARDED({
        char command[isc::kLineSize];
        std::snprintf(command, sizeof command, "DS%d,%d,%d,%d,%ld", program->Number, program->StartStop,
                      program->Acceleration, program->Speed, program->Distance);
        std::snprintf(CheckString.data(), CheckString.size(), "YDS%d", program->Number);
        return SendCommand(command, nullptr, CheckString.data(), modeNET);
    });
}

// The controller keeps one motion record for both channels: the line stays locked from its
// upload to the start, so that no other driver's record replaces it in between.
int TIscStepDriver::iMove(char channel, const char* startFormat, const char* check, long distance, long speed,
                          long startStop, long acceleration) {
    TMutexLocker lock(Mutex, kMutexTimeoutMs);
    // The run current comes first so that the channel does not start on its hold current. Each
    // later step depends on the success of the one before, so a failed upload cannot start the
    // record left by an earlier motion.
    int result = iSetCurrent(channel, CurrentRun);
    if (result == 0) {
        BuildProgram(0, speed, distance, startStop, acceleration);
        result = successOn201(LoadProgram(pProgram.get()));
    }
    if (result == 0) {
        char command[isc::kLineSize];
        // The formats turn into commands such as "MA0" or "GA0", which start record 0. The
        // relative start has an empty check and may stay unanswered, while the absolute start
        // needs a reply beginning with "GA" or "GB".
        std::snprintf(command, sizeof command, startFormat, channel, 0);
        char checkText[8];
        std::snprintf(checkText, sizeof checkText, check, channel);
        result = successOn201(SendCommand(command, nullptr, checkText, modeNET));
    }
    return result;
}

int TIscStepDriver::MoveA(long steps, long speed, long startStop, long acceleration) {
    LX_GUARDED({
        log.vWrite(1, "TIscStepDriver%d::MoveA(dA: %ld, SpeedA: %ld, StartStop: %ld, Acceleration: %ld)",
                   iMotorId, steps, speed, startStop, acceleration);
        const int result = iMove('A', "M%c%d", "", steps, speed, startStop, acceleration);
        log.vWrite(1, "TIscStepDriver%d::MoveA() CurrentA: %d, Ende -> Err und Ret: %d", iMotorId, CurrentA,
                   result);
        return result;
    });
}

int TIscStepDriver::MoveB(long steps, long speed, long startStop, long acceleration) {
    LX_GUARDED({
        log.vWrite(1, "TIscStepDriver%d::MoveB(dB: %ld, SpeedB: %ld, StartStop: %ld, Acceleration: %ld)",
                   iMotorId, steps, speed, startStop, acceleration);
        const int result = iMove('B', "M%c%d", "", steps, speed, startStop, acceleration);
        log.vWrite(1, "TIscStepDriver%d::MoveB() CurrentB: %d, Error: %d", iMotorId, CurrentB, result);
        return result;
    });
}

// Uses the same sequence as MoveA, with the position in the record's distance field and a "G"
// start that makes the controller take it as a target.
int TIscStepDriver::MoveToA(long position, long speed, long startStop, long acceleration) {
    LX_GUARDED({
        log.vWrite(1, "TIscStepDriver%d::MoveToA(A: %ld, SpeedA: %ld, StartStop: %ld, Acceleration: %ld)",
                   iMotorId, position, speed, startStop, acceleration);
        const int result = iMove('A', "G%c%d", "G%c", position, speed, startStop, acceleration);
        log.vWrite(1, "TIscStepDriver%d::MoveToA() CurrentA: %d, Error: %d", iMotorId, CurrentA, result);
        return result;
    });
}

int TIscStepDriver::MoveToB(long position, long speed, long startStop, long acceleration) {
    LX_GUARDED({
        log.vWrite(1, "TIscStepDriver%d::MoveToB(B: %ld, SpeedB: %ld, StartStop: %ld, Acceleration: %ld)",
                   iMotorId, position, speed, startStop, acceleration);
        const int result = iMove('B', "G%c%d", "G%c", position, speed, startStop, acceleration);
        log.vWrite(1, "TIscStepDriver%d::MoveToB() CurrentB: %d, Error: %d", iMotorId, CurrentB, result);
        return result;
    });
}

// A reference run counts only when the controller started it and did not end it with its
// reference error, whichever driver of the process read that error line.
int TIscStepDriver::iRef(char channel, long maxSteps, long speed, long startStop, long acceleration) {
    log.vWrite(1, "TIscStepDriver%d::Ref%c(%c: %ld, Speed%c: %ld, StartStop: %ld, Acceleration: %ld)",
               iMotorId, channel, channel, maxSteps, channel, speed, startStop, acceleration);
    const unsigned long notFound = channel == 'A' ? ulRefNotFoundA_ : ulRefNotFoundB_;
    char command[isc::kLineSize] = "";
    int result = 0;
    {
        TMutexLocker lock(Mutex, kMutexTimeoutMs); // from the record upload to the start, as a move
        result = iSetCurrent(channel, CurrentRun);
        if (result == 0) {
            BuildProgram(0, speed, maxSteps, startStop, acceleration);
            result = successOn201(LoadProgram(pProgram.get()));
        }
        if (result == 0) {
            // A positive InitLogic starts channel A with "HA0", any other value with "HIA0".
            std::snprintf(command, sizeof command, InitLogic > 0 ? "H%c%d" : "HI%c%d", channel, 0);
            char check[] = "";
            // Armed before the start, because the error line can arrive as soon as the command is
            // out; arming afterwards could erase the outcome of this very run.
            pWatch_->vArm(notFound);
            result = successOn201(SendCommand(command, nullptr, check, modeNET));
            // The controller forgets its reference when a run starts.
            if (result == 0)
                ulReferenceOk = 0;
        }
    }
    // The wait runs after the lock is released, so other drivers can use the line during a long
    // run. One of them may then read the error line, which is why the outcome is taken from the
    // shared watch.
    WaitUntilEnd();
    if (result == 0) {
        // The last status reply may have been read before the error line arrived or was taken off
        // the line. Draining the input passes such bytes through the watch before it is asked.
        vTakePendingInput();
        if (pWatch_->bReported(notFound)) {
            log.vWrite(1, "TIscStepDriver%d::Ref%c() reference not found: ?%lu", iMotorId, channel, notFound);
            char reply[16];
            std::snprintf(reply, sizeof reply, "?%lu", notFound);
            // The error line may have been read in another exchange, so the message gets this
            // run's start command and a reply rebuilt from the number, such as "?10".
            TExchange exchange(*this, command, reply);
            result = static_cast<int>(GetErrorString(notFound));
        }
    }
    // A run that started but missed its switch leaves the flag at 0. One that could not be started
    // leaves the earlier flag untouched.
    if (result == 0)
        ulReferenceOk = 1;
    log.vWrite(1, "TIscStepDriver%d::Ref%c() ReferenceOk: %lu, Current%c: %d, Error: %d", iMotorId, channel,
               ulReferenceOk, channel, channel == 'A' ? CurrentA : CurrentB, result);
    return result;
}

void TIscStepDriver::vTakePendingInput() {
    // Without the lock, this could swallow the reply another driver is waiting for.
    TMutexLocker lock(Mutex, kMutexTimeoutMs);
    TLineSource source(*this);
    isc::iDiscard(source, isc::kLineSize);
}

int TIscStepDriver::RefA(long maxSteps, long speed, long startStop, long acceleration) {
    LX_GUARDED({ return iRef('A', maxSteps, speed, startStop, acceleration); });
}

int TIscStepDriver::RefB(long maxSteps, long speed, long startStop, long acceleration) {
    LX_GUARDED({ return iRef('B', maxSteps, speed, startStop, acceleration); });
}

// A stop the controller did not take is reported, whatever restoring the hold currents gives.
int TIscStepDriver::StopAB() {
    LX_GUARDED({
        char command[] = "K";
        char check[] = "YK";
        const int stop = successOn201(SendCommand(command, nullptr, check, modeNET));
        int result = SetCurrentHoldA();
        if (result == 0)
            result = SetCurrentHoldB();
        if (stop != 0)
            result = stop;
        log.vWrite(1, "TIscStepDriver%d::StopAB() CurrentA: %d, CurrentB: %d, Error: %d", iMotorId, CurrentA,
                   CurrentB, result);
        return result;
    });
}

// The command "K" names no channel, so StopA and StopB do the same: stopping one axis also ends a
// motion of the other and gives both channels their hold current.
int TIscStepDriver::StopA() {
    LX_GUARDED({ return StopAB(); });
}

int TIscStepDriver::StopB() {
    LX_GUARDED({ return StopAB(); });
}

int TIscStepDriver::iShutDown(char channel) {
    char command[] = {'Z', channel, '\0'};
    char check[] = "";
    // The empty check accepts silence, so the polls below, not the reply, show whether the channel
    // has come to a stand. They run even if the command was refused.
    const int stop = successOn201(SendCommand(command, nullptr, check, modeNET));
    const unsigned long bit = channel == 'A' ? kRunningA : kRunningB;
    const unsigned long deadline = lx::timeGetTime() + static_cast<unsigned long>(ShutDownTimeoutMs);
    lx::TMotionPacer pacer(isc::kPollMs, pSerialPort);
    long status = 0;
    // Only this channel's bit is tested, so a motion of the other channel does not prolong the
    // wait. A failed status query ends the loop as well.
    while ((status = GetStatusFlag()) != -1 && (static_cast<unsigned long>(status) & bit)) {
        const unsigned long now = lx::timeGetTime();
        if (now >= deadline) {
            log.vWrite(1, "TIscStepDriver%d::ShutDown%c() channel still running after %d ms", iMotorId,
                       channel, ShutDownTimeoutMs);
            char text[isc::kLineSize];
            std::snprintf(text, sizeof text,
                          "Kanal %c läuft %d ms nach dem Abschalten noch (MOTORDRIVER%d-SHUTDOWNTIMEOUT)",
                          channel, ShutDownTimeoutMs, iMotorId);
            // The status polls have replaced the last command and reply, so the exchange is set
            // again to make the message name the shutdown command.
            TExchange exchange(*this, command, InCommand.data());
            return static_cast<int>(ulReportError(kShutDownTimedOut, text, kUnit, __LINE__));
        }
        // now was read once and lies before the deadline here, so the unsigned difference cannot
        // wrap, and the pause is limited to the time left.
        pacer.vPause(static_cast<long>(deadline - now));
    }
    // The current is changed after the polling, since a channel that is still turning needs its
    // run current. An error of the shutdown command outweighs the result of this step.
    int result = channel == 'A' ? SetCurrentHoldA() : SetCurrentHoldB();
    if (stop != 0)
        result = stop;
    log.vWrite(1, "TIscStepDriver%d::ShutDown%c() Current%c: %d, Error: %d", iMotorId, channel, channel,
               channel == 'A' ? CurrentA : CurrentB, result);
    return result;
}

int TIscStepDriver::ShutDownA() {
    LX_GUARDED({ return iShutDown('A'); });
}

int TIscStepDriver::ShutDownB() {
    LX_GUARDED({ return iShutDown('B'); });
}

// "ZC" addresses both channels in one command. The hold currents follow after the wait, B only if
// A took its own, and a refused shutdown decides the returned code even if both currents were set.
int TIscStepDriver::ShutDownAB() {
    LX_GUARDED({
        char command[] = "ZC";
        char check[] = "";
        const int stop = successOn201(SendCommand(command, nullptr, check, modeNET));
        WaitUntilEnd();
        int result = SetCurrentHoldA();
        if (result == 0)
            result = SetCurrentHoldB();
        if (stop != 0)
            result = stop;
        log.vWrite(1, "TIscStepDriver%d::ShutDownAB() CurrentA: %d, CurrentB: %d, Error: %d", iMotorId,
                   CurrentA, CurrentB, result);
        return result;
    });
}

// Watches the channel chosen by iDevice: 1 stands for A and other values for B, so the device has
// to be set before a motion is waited for. The loop has no time limit of its own and ends when the
// bit clears or a status query fails.
void TIscStepDriver::WaitUntilEnd() {
    LX_GUARDED({
        const unsigned long bit = iDevice == 1 ? kRunningA : kRunningB;
        // The controller reports the end of a motion by itself: the polls wait on the line.
        lx::TMotionPacer pacer(isc::kPollMs, pSerialPort);
        long status = GetStatusFlag();
        while (status != -1 && (static_cast<unsigned long>(status) & bit)) {
            pacer.vPause();
            status = GetStatusFlag();
        }
    });
}

int TIscStepDriver::iSetReferenceOk(char channel) {
    // Restores the flag on every path out, so the failure is returned, never thrown.
    struct TQuiet {
        int& flag;
        int saved;
        ~TQuiet() { flag = saved; }
    } quiet{iShowMessage, iShowMessage};
    // With the flag at 0, ulReportError stores and returns a code instead of throwing it, so a
    // refusal reaches the caller as a plain result.
    iShowMessage = 0;
    // Channel A sends "FRA" and expects a reply that begins with "YFRA".
    char command[] = {'F', 'R', channel, '\0'};
    char check[] = {'Y', 'F', 'R', channel, '\0'};
    const int result = successOn201(SendCommand(command, nullptr, check, modeNET));
    log.vWrite(1, "TIscStepDriver%d::SetReferenceOk%c() Error: %d", iMotorId, channel, result);
    return result;
}

int TIscStepDriver::SetReferenceOkA() {
    LX_GUARDED({ return iSetReferenceOk('A'); });
}

int TIscStepDriver::SetReferenceOkB() {
    LX_GUARDED({ return iSetReferenceOk('B'); });
}
