#pragma once
// Settings, states and records of the ISC controller simulator.
#include <functional>
#include <string>
#include <vector>

namespace iscsim {

// Error numbers the controller answers with "?" and the number.
enum EIscError : int {
    iscCheckSum = 1,
    iscUnknownCommand = 2,
    iscOutOfRange = 3,
    iscBufferOverflow = 7,
    iscIllegalRecord = 8,
    iscRunningA = 10,       // channel B: +10
    iscStartCondition = 11, // channel B: 21
    iscReferenceNotFound = 12,
    iscNotReferenced = 13,
    iscNetAssignment = 100,
};

// Limits of the programmed motion, in steps per second and steps per second squared. The motion
// record carries speeds in tens of steps per second and the acceleration in hundreds.
struct TIscSpeedLimits {
    long lMinStepsPerSecond = 10;
    long lMaxStepsPerSecond = 40000;
    long lMaxStepsPerSecond2 = 1000000;
};

struct TIscChannelConfig {
    long lReferenceSwitch = 0;     // position of the reference switch, steps from the start position
    bool bReferenced = false;      // the channel starts with 'reference OK'
    bool bIgnoresShutDown = false; // a shutdown command ("ZA", "ZB", "ZC") does not slow the channel
};

struct TIscControllerConfig {
    int iAddress = 1; // stored network address 0 to 9
    char cGroup = 'A';
    TIscChannelConfig a, b;
};

constexpr int kIscMaxCurrent = 15;
constexpr int kIscMaxProgram = 254;
constexpr std::size_t kIscMaxLine = 255; // characters before the carriage return

enum class EIscMisbehaviour {
    None,
    Silence,              // nothing comes back, not even the echo
    CutReply,             // the reply loses its check-sum character and carriage return
    WrongCheckSum,        // the reply carries a wrong check-sum character
    WrongLetters,         // the reply starts with a wrong letter ("XFA" for "YFA")
    LateBytes,            // the first byte of the reply at once, the rest iLateMs later
    CompletionInExchange, // a completion message follows the reply at once
    StaleReply,           // the previous reply again at once, the reply itself iLateMs later
};

struct TIscMisbehaviour {
    EIscMisbehaviour eKind = EIscMisbehaviour::None;
    int iCount = -1;    // replies affected; -1 = until changed
    int iLateMs = 1500; // delay of LateBytes and StaleReply
};

struct TIscChannelState {
    long lCounter = 0;      // position counter as "!F" reports it
    double dPosition = 0.0; // mechanical position in steps from the start position
    double dSpeed = 0.0;    // steps per second
    bool bRunning = false;
    bool bReferenceOk = false;
    bool bEnabled = true;
    int iCurrent = 0;
};

// One frame as the simulator received it.
struct TIscReceivedFrame {
    double dTime = 0.0; // tick-source seconds when its carriage return arrived
    std::string sFrame; // the bytes before the carriage return
    bool bCheckSumOk = false;
    int iController = -1;     // index of the controller that took it; -1 none, -2 all or a group
    std::string sReply;       // bytes written back (echo, reply and any completion message)
    bool bOverlapped = false; // bytes of it arrived before the previous reply was written out
};

struct TIscSimulatorConfig {
    std::vector<TIscControllerConfig> controllers{TIscControllerConfig{}};
    TIscSpeedLimits limits;
    bool bCompletionMessages = true;
    std::size_t uRecordLimit = 100000; // oldest frames are dropped beyond this
    // Called on the simulator's thread after each frame, with no lock held.
    std::function<void(const TIscReceivedFrame&)> onFrame;
    // Called on the simulator's thread with its lock held just before bytes go out on the line,
    // with the time (seconds of the services' tick source) and the positions of the channels 'A'
    // and 'B' of the first controller (steps) at that time, so that what follows the simulator
    // never lags its replies.
    std::function<void(double seconds, const std::function<double(char channel)>& position)> beforeOutput;
};

} // namespace iscsim
