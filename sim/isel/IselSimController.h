#pragma once
// A simulated Isel CNC controller with axes x, y and z: "@<device>" commands answered with one
// status character when done, motions answered only at their end (commands that arrive meanwhile
// wait), the position reply in hexadecimal, reference runs, the brake output, and misbehaviour on
// request.
#include "sim/serial/MisbehaviourNames.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace iselsim {

enum class IselMisbehaviourKind {
    None,
    Silence,      // no reply at all
    ShortReply,   // replies cut to half
    LateReply,    // replies after lateMs
    LostPosition, // position replies are not sent
    BadHex,       // position replies with a non-hex digit
    LimitSwitch,  // motions and reference runs end with "2" (limit switch reached)
    Endless,      // motions never end
    NoFault,      // motions and reference runs end with "B" (no error)
    BrakeFault,   // brake commands are answered with "5" (syntax error)
    StatusDigit,  // position replies carry the status digit 1
};

struct IselMisbehaviour {
    IselMisbehaviourKind kind = IselMisbehaviourKind::None;
    int count = -1; // replies (or motions) affected; -1 = all
    int lateMs = 700;
};

struct IselSimConfig {
    int device = 0;             // the device number at power-up
    bool terminator = true;     // commands end with CR LF; false: by a pause, a CR or LF gives "Fehler"
    double commandPause = 0.02; // seconds of silence that end a command without terminator
    long maxSpeed = 200000;     // steps per second
    long start[3] = {0, 0, 0};
    long referenceSwitch[3] = {0, 0, 0}; // counter positions of the switches before referencing
    // Every command as received (without terminator) and what was answered to it.
    std::function<void(const std::string& command, const std::string& reply)> onCommand;
};

struct IselAxisState {
    long position = 0;
    bool moving = false;
    bool referenced = false;
};

class IselSimController {
public:
    explicit IselSimController(IselSimConfig config = {});

    // The line's side of the controller (see serialsim::LineDevice).
    void receive(const char* bytes, std::size_t count, double now);
    void tick(double now);
    int pollTimeoutMs(double now) const;
    std::string takeDueOutput(double now);

    void setMisbehaviour(const IselMisbehaviour& misbehaviour) { misbehaviour_ = misbehaviour; }
    IselAxisState axis(int index, double now) const;
    int device() const { return device_; }
    unsigned axes() const { return axes_; }
    bool brakeEngaged() const { return brake_; }
    bool motionRunning() const { return motion_.running; }
    const std::vector<std::string>& receivedCommands() const { return received_; }
    void clearReceived() { received_.clear(); }

    static std::string positionReply(long x, long y, long z);

private:
    struct Motion {
        bool running = false;
        bool reference = false;
        bool endless = false;
        char endStatus = '0';
        double start = 0, end = 0;
        long from[3] = {0, 0, 0};
        long to[3] = {0, 0, 0};
        unsigned referenced = 0; // axes zeroed at the end
    };

    void handleCommand(const std::string& command, double now);
    std::string execute(const std::string& command, double now);
    std::string startMotion(const std::string& args, bool absolute, double now);
    std::string startReference(unsigned axes, double now);
    void sendReply(const std::string& command, std::string reply, double now);
    void endMotion(double now);
    long positionAt(int axis, double now) const;
    bool affected();

    IselSimConfig config_;
    IselMisbehaviour misbehaviour_;
    int device_;
    unsigned axes_ = 0;
    long refSpeed_[3] = {30, 30, 30};
    long position_[3];
    bool referenced_[3] = {false, false, false};
    bool brake_ = true;
    Motion motion_;
    std::string command_;             // the command being executed
    std::string motionCommand_;       // the command of the running motion
    std::deque<std::string> waiting_; // commands that arrived during a motion
    std::string input_;
    double lastInput_ = 0;
    struct Output {
        double due;
        std::string bytes;
    };
    std::deque<Output> output_;
    std::vector<std::string> received_;
};

std::span<const serialsim::MisbehaviourName<IselMisbehaviourKind>> misbehaviourNames();
const char* misbehaviourName(IselMisbehaviourKind kind);
bool misbehaviourFromName(const std::string& name, IselMisbehaviourKind& kind); // false when unknown

} // namespace iselsim
