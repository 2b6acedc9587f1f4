#pragma once
// The only way into one axis of the server: every call into the axis holds the axis's call lock,
// commands run on the axis's own worker thread, and the worker polls the axis between commands
// (often while it moves, at its communication period at rest) into a snapshot that readers take
// without touching the axis. A move or reference run never waits on a client's request thread.
#include "Drovan/core/AxisControls.h"
#include "tools/tangoserver/AxisTexts.h"
#include "tools/tangoserver/CallLock.h"
#include "tools/tangoserver/JobWorker.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class TMotor;

namespace tangosrv {

// AtLimit: at rest on a limit switch; Missed: the latest move ended off its target (both ALARM,
// the reason in Status).
enum class AxisState { On, Moving, NotReferenced, Missed, AtLimit, Fault };

// Settings of the axis, read after every command.
struct AxisSettings {
    std::string name;
    std::string unit;
    double minToMove = 0;
    double maxToMove = 0;
    double toleranz = 0;
    double minSpeed = 0;
    double maxSpeed = 0;
    double velocity = 0;         // unit/s
    double acceleration = 0;     // unit/s^2
    double backlash = 0;         // key BACKLASH
    int sign = 1;                // -1 for a mirrored axis (key Invers)
    bool offsetWritable = false; // key OFFSETWRITABLE
};

struct AxisSnapshot {
    AxisState state = AxisState::On;
    double position = std::numeric_limits<double>::quiet_NaN();
    double timeDays = 0;                                    // time stamp of the position reading
    double dial = std::numeric_limits<double>::quiet_NaN(); // position = sign * dial + offset
    TAxisSwitches switches;
    bool moving = false;
    bool referencing = false;
    bool referenced = false;
    std::string fault;  // registered text of the latest failure; empty when none
    std::string missed; // how the latest move missed its target; empty when it did not
    AxisSettings settings;
    unsigned long polls = 0;

    std::string status() const;
};

class AxisChannel {
public:
    using Listener = std::function<void(const AxisSnapshot&)>;
    // How long a client's request waits for a command to end.
    static constexpr std::chrono::milliseconds kCommandWait{2500};
    static constexpr int kMovingPollMs = 100;

    explicit AxisChannel(TMotor& motor);
    ~AxisChannel();
    AxisChannel(const AxisChannel&) = delete;
    AxisChannel& operator=(const AxisChannel&) = delete;

    // The listener hears every snapshot that differs from the one before (worker thread).
    void start(Listener listener);
    void stop();

    AxisSnapshot snapshot() const;
    // A snapshot polled after this call (waiting at most 1 s), or the latest one while a command
    // runs on the axis.
    AxisSnapshot fresh();

    // Commands; each throws AxisCommandError when it does not go through.
    void moveTo(double target);
    void moveBy(double delta);
    void setVelocity(double unitsPerSecond);
    void reference(); // starts the reference run and returns
    void stopMotion();
    void abortMotion(); // the controller's quick stop where it has one
    // Calibration: the axis stands at value (TMotor::dCalibrate); refused while it moves.
    void definePosition(double value);
    // The offset of position = sign * dial + offset, where the key OFFSETWRITABLE allows it.
    void setOffset(double offset);

    // A started stop, for stopping several axes at once.
    class PendingCommand;
    std::shared_ptr<PendingCommand> beginStop();
    std::shared_ptr<PendingCommand> beginAbort();
    static void finish(const std::shared_ptr<PendingCommand>& command);

    // Held by every call into the axis; the motor set's operations take it too.
    CallLock& callLock() { return call_; }
    TMotor& motor() { return motor_; }
    // Reads the axis into the snapshot after a command of the motor set; the caller holds the
    // call lock.
    void readHeld();
    // The axis was started towards target by the motor set; the caller holds the call lock.
    // approach: started with TMotor::iStartApproach, whose retries and refusal the miss names.
    void expectTarget(double target, bool relative = false, bool approach = false);

private:
    using Body = std::function<std::string(TMotor&)>;
    std::shared_ptr<PendingCommand> post(const char* what, Body body, bool front, bool referencing);
    void run(const char* what, Body body);
    struct Reading {
        bool moving = false;
        double position = 0;
        double timeDays = 0;
        double dial = 0;
        TAxisSwitches switches;
        bool referenced = false;
        std::string failure;
        std::string missed;
    };
    // A move this server started and has not yet seen end; read and written under the call lock.
    struct Travel {
        double target;
        double slack;
        bool approach;
    };
    // Compares the reading of an axis at rest with the target of its travel; the miss as text.
    std::string checkReached(double position);
    // Moving, with the next leg of an approach (backlash take-up, retry) started once the axis stands.
    bool movingOrApproaching();
    // The switches, unknown when the controller cannot tell (its error is not the axis's fault).
    TAxisSwitches readSwitches();
    std::string calibrate(TMotor& motor, double value);
    // Reads motion, position and reference state; the caller holds the call lock.
    Reading readAxis();
    static void apply(AxisSnapshot& snapshot, const Reading& reading);
    int poll();
    void readSettings();
    // Changes the snapshot and tells the listener when that changed what clients see.
    void update(const std::function<void(AxisSnapshot&)>& change);

    TMotor& motor_;
    CallLock call_;
    mutable std::mutex stateMutex_;
    std::condition_variable polled_;
    AxisSnapshot snapshot_;
    std::string busyWith_;
    Listener listener_;
    int idlePollMs_ = 500;
    std::optional<Travel> travel_;
    JobWorker worker_;
};

} // namespace tangosrv
