#pragma once
// Settings, states and records of the ISC controller simulator.
#include <functional>
#include <string>
#include <vector>

namespace iscsim {

// Error numbers the controller answers with "?" and the number.
enum IscError : int {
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
struct IscSpeedLimits {
    long minStepsPerSecond = 10;
    long maxStepsPerSecond = 40000;
    long maxStepsPerSecond2 = 1000000;
};

struct IscChannelConfig {
    long referenceSwitch = 0;     // position of the reference switch, steps from the start position
    bool referenced = false;      // the channel starts with 'reference OK'
    bool ignoresShutDown = false; // a shutdown command ("ZA", "ZB", "ZC") does not slow the channel
};

struct IscControllerConfig {
    int address = 1; // stored network address 0 to 9
    char group = 'A';
    IscChannelConfig a, b;
};

constexpr int kIscMaxCurrent = 15;
constexpr int kIscMaxProgram = 254;
constexpr std::size_t kIscMaxLine = 255; // characters before the carriage return

enum class IscMisbehaviourKind {
    None,
    Silence,              // nothing comes back, not even the echo
    CutReply,             // the reply loses its check-sum character and carriage return
    WrongCheckSum,        // the reply carries a wrong check-sum character
    WrongLetters,         // the reply starts with a wrong letter ("XFA" for "YFA")
    LateBytes,            // the first byte of the reply at once, the rest lateMs later
    CompletionInExchange, // a completion message follows the reply at once
    StaleReply,           // the previous reply again at once, the reply itself lateMs later
};

struct IscMisbehaviour {
    IscMisbehaviourKind kind = IscMisbehaviourKind::None;
    int count = -1;    // replies affected; -1 = until changed
    int lateMs = 1500; // delay of LateBytes and StaleReply
};

struct IscChannelState {
    long counter = 0;      // position counter as "!F" reports it
    double position = 0.0; // mechanical position in steps from the start position
    double speed = 0.0;    // steps per second
    bool running = false;
    bool referenceOk = false;
    bool enabled = true;
    int current = 0;
};

// One frame as the simulator received it.
struct IscReceivedFrame {
    double time = 0.0; // tick-source seconds when its carriage return arrived
    std::string frame; // the bytes before the carriage return
    bool checkSumOk = false;
    int controller = -1;     // index of the controller that took it; -1 none, -2 all or a group
    std::string reply;       // bytes written back (echo, reply and any completion message)
    bool overlapped = false; // bytes of it arrived before the previous reply was written out
};

struct IscSimulatorConfig {
    std::vector<IscControllerConfig> controllers{IscControllerConfig{}};
    IscSpeedLimits limits;
    bool completionMessages = true;
    std::size_t recordLimit = 100000; // oldest frames are dropped beyond this
    // Called on the simulator's thread after each frame, with no lock held.
    std::function<void(const IscReceivedFrame&)> onFrame;
    // Called on the simulator's thread with its lock held just before bytes go out on the line,
    // with the time (seconds of the services' tick source) and the positions of the channels 'A'
    // and 'B' of the first controller (steps) at that time, so that what follows the simulator
    // never lags its replies.
    std::function<void(double seconds, const std::function<double(char channel)>& position)> beforeOutput;
};

} // namespace iscsim
