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

enum class EIselMisbehaviour {
    None,
    Silence,      // no reply at all
    ShortReply,   // replies cut to half
    LateReply,    // replies after iLateMs
    LostPosition, // position replies are not sent
    BadHex,       // position replies with a non-hex digit
    LimitSwitch,  // motions and reference runs end with "2" (limit switch reached)
    Endless,      // motions never end
    NoFault,      // motions and reference runs end with "B" (no error)
    BrakeFault,   // brake commands are answered with "5" (syntax error)
    StatusDigit,  // position replies carry the status digit 1
};

struct TIselMisbehaviour {
    EIselMisbehaviour eKind = EIselMisbehaviour::None;
    int iCount = -1; // replies (or motions) affected; -1 = all
    int iLateMs = 700;
};

struct TIselSimConfig {
    int iDevice = 0;             // the device number at power-up
    bool bTerminator = true;     // commands end with CR LF; false: by a pause, a CR or LF gives "Fehler"
    double dCommandPause = 0.02; // seconds of silence that end a command without terminator
    long lMaxSpeed = 200000;     // steps per second
    long lStart[3] = {0, 0, 0};
    long lReferenceSwitch[3] = {0, 0, 0}; // counter positions of the switches before referencing
    // Every command as received (without terminator) and what was answered to it.
    std::function<void(const std::string& command, const std::string& reply)> onCommand;
};

struct TIselAxisState {
    long lPosition = 0;
    bool bMoving = false;
    bool bReferenced = false;
};

class TIselSimController {
public:
    explicit TIselSimController(TIselSimConfig config = {});

    // The line's side of the controller (see simserial::TLineDevice).
    void vReceive(const char* bytes, std::size_t count, double now);
    void vTick(double now);
    int iPollTimeoutMs(double now) const;
    std::string sTakeDueOutput(double now);

    void vSetMisbehaviour(const TIselMisbehaviour& misbehaviour) { misbehaviour_ = misbehaviour; }
    TIselAxisState axis(int index, double now) const;
    int iDevice() const { return device_; }
    unsigned uAxes() const { return axes_; }
    bool bBrakeEngaged() const { return brake_; }
    bool bMotionRunning() const { return motion_.bRunning; }
    const std::vector<std::string>& receivedCommands() const { return received_; }
    void vClearReceived() { received_.clear(); }

    static std::string sPositionReply(long x, long y, long z);

private:
    struct TMotion {
        bool bRunning = false;
        bool bReference = false;
        bool bEndless = false;
        char cEndStatus = '0';
        double dStart = 0, dEnd = 0;
        long lFrom[3] = {0, 0, 0};
        long lTo[3] = {0, 0, 0};
        unsigned uReferenced = 0; // axes zeroed at the end
    };

    void vCommand(const std::string& command, double now);
    std::string sExecute(const std::string& command, double now);
    std::string sStartMotion(const std::string& args, bool absolute, double now);
    std::string sStartReference(unsigned axes, double now);
    void vReply(const std::string& command, std::string reply, double now);
    void vEndMotion(double now);
    long lPositionAt(int axis, double now) const;
    bool bAffected();

    TIselSimConfig config_;
    TIselMisbehaviour misbehaviour_;
    int device_;
    unsigned axes_ = 0;
    long refSpeed_[3] = {30, 30, 30};
    long position_[3];
    bool referenced_[3] = {false, false, false};
    bool brake_ = true;
    TMotion motion_;
    std::string command_;             // the command being executed
    std::string motionCommand_;       // the command of the running motion
    std::deque<std::string> waiting_; // commands that arrived during a motion
    std::string input_;
    double lastInput_ = 0;
    struct TOutput {
        double dDue;
        std::string sBytes;
    };
    std::deque<TOutput> output_;
    std::vector<std::string> received_;
};

std::span<const simserial::MisbehaviourName<EIselMisbehaviour>> misbehaviourNames();
const char* cpMisbehaviourName(EIselMisbehaviour kind);
bool bMisbehaviourFromName(const std::string& name, EIselMisbehaviour& kind); // false when unknown

} // namespace iselsim
