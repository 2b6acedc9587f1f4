/*
 * Drives one motor axis from a worker thread and publishes its condition as a snapshot that other
 * threads copy. The worker polls the axis and runs posted commands; both hold call_ while they
 * talk to the motor, then merge the reading into the snapshot under stateMutex_. post() admits one
 * ordinary command at a time, while stops and aborts pass that check and are posted to the front;
 * finish() waits for the outcome and turns a failure or refusal into an exception. A started move
 * leaves its target in travel_, and the first reading that finds the axis at rest compares the
 * two. Where both mutexes are needed, call_ is taken first.
 */
#include "tools/tangoserver/AxisChannel.h"

#include "Drovan/core/Mechanic.h"
#include "services/lxexception.h"

#include <algorithm>
#include <cmath>

namespace tangosrv {
namespace {

using Kind = AxisCommandError::Kind;
using namespace std::chrono_literals;

// The order of the tests is the ranking: a fault hides everything else, and an axis that is moving
// off its limit switch counts as Moving. A miss at a limit switch shows as AtLimit, whose status
// text then appends the miss.
AxisState stateOf(const AxisSnapshot& s) {
    if (!s.fault.empty())
        return AxisState::Fault;
    if (s.moving || s.referencing)
        return AxisState::Moving;
    if (s.switches.bLimitReached())
        return AxisState::AtLimit;
    if (!s.missed.empty())
        return AxisState::Missed;
    if (!s.referenced)
        return AxisState::NotReferenced;
    return AxisState::On;
}

bool differs(const AxisSnapshot& a, const AxisSnapshot& b) {
    // NaN never equals itself; without the second test an unreadable position would call the
    // listener at every poll. The reading's time is left out of the comparison for the same
    // reason.
    const bool samePosition = a.position == b.position || (std::isnan(a.position) && std::isnan(b.position));
    const auto sameSwitches = [](const TAxisSwitches& x, const TAxisSwitches& y) {
        return x.iLow == y.iLow && x.iHigh == y.iHigh && x.iHome == y.iHome;
    };
    return !samePosition || a.state != b.state || a.fault != b.fault || a.missed != b.missed ||
           a.settings.velocity != b.settings.velocity || !sameSwitches(a.switches, b.switches);
}

} // namespace

std::string AxisSnapshot::status() const {
    const std::string& name = settings.name;
    switch (state) {
    case AxisState::Fault:
        return fault;
    case AxisState::Missed:
        return missed;
    case AxisState::AtLimit: {
        // Upper and lower as the controller counts (the dial's direction).
        std::string text =
            "The axis " + name + " stands at its " +
            (switches.iHigh == 1 ? (switches.iLow == 1 ? "upper and lower" : "upper") : "lower") +
            " limit switch at " + numberText(position) + " " + settings.unit +
            ": move it away from the switch.";
        return missed.empty() ? text : text + " " + missed;
    }
    case AxisState::Moving:
        return referencing ? "The axis " + name + " runs its reference run."
                           : "The axis " + name + " is moving.";
    case AxisState::NotReferenced:
        return "The axis " + name + " is not referenced: run Reference.";
    case AxisState::On:
        break;
    }
    return "The axis " + name + " is at rest at " + numberText(position) + " " + settings.unit + ".";
}

// Shared between the poster and the worker's job, so it outlives a client that stopped waiting.
class AxisChannel::PendingCommand {
public:
    std::shared_ptr<JobTicket> ticket;
    std::string what;
    // The command that was running or queued when this one was posted; finish() names it if the
    // wait runs out.
    std::string busyWith;
    // Written by the worker before the ticket is marked done.
    std::string refusal;
    std::string failure;
};

AxisChannel::AxisChannel(TMotor& motor) : motor_(motor), worker_([this] { return poll(); }) {}

// The worker calls back into this object, so it is stopped before the members go.
AxisChannel::~AxisChannel() {
    stop();
}

void AxisChannel::start(Listener listener) {
    // Set without a lock, which holds only because the worker has not started yet. The settings
    // are also read first, so the first poll's snapshot already has a name and a unit.
    listener_ = std::move(listener);
    {
        std::lock_guard lock(call_);
        // A period of 10 ms is raised to 50, one of 5000 ms lowered to 1000.
        idlePollMs_ = static_cast<int>(std::clamp(motor_.ulGetMinCommTimePeriod(), 50UL, 1000UL));
        readSettings();
    }
    worker_.start();
}

void AxisChannel::stop() {
    worker_.stop();
}

AxisSnapshot AxisChannel::snapshot() const {
    std::lock_guard lock(stateMutex_);
    return snapshot_;
}

AxisSnapshot AxisChannel::fresh() {
    std::unique_lock lock(stateMutex_);
    // A running command (a reference run) keeps the worker: the latest snapshot is all there is.
    if (!busyWith_.empty())
        return snapshot_;
    // The count is taken before the wake-up; taken later, it could already include the awaited
    // poll. The lock is released in between because update() needs it to store the result.
    const unsigned long seen = snapshot_.polls;
    lock.unlock();
    worker_.wakeUp();
    lock.lock();
    // If no poll gets through within the second, the old snapshot is returned without an error.
    polled_.wait_for(lock, 1s, [&] { return snapshot_.polls > seen; });
    return snapshot_;
}

// The caller holds call_. The motor is asked before stateMutex_ is taken, so readers of the
// snapshot do not wait for the controller.
void AxisChannel::readSettings() {
    AxisSettings s;
    motor_.vGetName(s.name);
    motor_.vGetUnit(s.unit);
    s.minToMove = motor_.GetMinToMove();
    s.maxToMove = motor_.GetMaxToMove();
    s.toleranz = motor_.GetToleranz();
    s.minSpeed = motor_.dGetMinSpeed();
    s.maxSpeed = motor_.dGetMaxSpeed();
    // The motor's speed is a percentage of its maximum: 50 with a maximum of 4 units/s gives 2
    // units/s. Without a maximum the raw value is passed on.
    s.velocity = s.maxSpeed != 0 ? motor_.GetSpeed() * s.maxSpeed / 100.0 : motor_.GetSpeed();
    s.acceleration = motor_.dGetNormAcceleration();
    s.backlash = motor_.motionOptions().dBacklash;
    s.offsetWritable = motor_.motionOptions().bOffsetWritable;
    s.sign = motor_.iGetSign();
    std::lock_guard lock(stateMutex_);
    snapshot_.settings = std::move(s);
}

// The change runs under stateMutex_ and must not take it again. The listener gets a copy after the
// unlock, so it may call snapshot(). It runs on the thread that called update(), which is the
// worker or, when a reference run is posted, the client's thread.
void AxisChannel::update(const std::function<void(AxisSnapshot&)>& change) {
    AxisSnapshot after;
    bool changed = false;
    {
        std::lock_guard lock(stateMutex_);
        const AxisSnapshot before = snapshot_;
        change(snapshot_);
        snapshot_.state = stateOf(snapshot_);
        changed = differs(before, snapshot_);
        after = snapshot_;
    }
    polled_.notify_all();
    if (changed && listener_)
        listener_(after);
}

AxisChannel::Reading AxisChannel::readAxis() {
    Reading r;
    try {
        // Motion is asked before the position. The other way round, a position taken during the
        // last bit of travel could be judged as the final one and reported as a miss.
        r.moving = movingOrApproaching();
        r.position = motor_.GetPosition();
        r.timeDays = motor_.dGetTimeOfGetPosition();
        r.dial = motor_.dGetDialPosition(r.position);
        r.referenced = motor_.IsInit() != 0;
        if (!r.moving)
            r.missed = checkReached(r.position);
        r.switches = readSwitches();
    } catch (unsigned long code) {
        r.failure = takeErrorText(code);
        // After a failed read the target is dropped, so a later reading is not compared with it.
        travel_.reset();
    }
    return r;
}

bool AxisChannel::movingOrApproaching() {
    // Between two legs of an approach the motor is off, and IsMotorOn() alone would report an
    // early arrival. This call also starts the next leg, so an approach advances only as often as
    // the axis is read.
    if (motor_.bApproachPending() && motor_.bAdvanceApproach())
        return true;
    return motor_.IsMotorOn() != 0;
}

TAxisSwitches AxisChannel::readSwitches() {
    TAxisSwitches switches;
    try {
        motor_.bGetSwitches(switches);
    } catch (unsigned long) {
        // A failed switch query does not spoil the whole reading: the stored error is removed and
        // the switches go back to their defaults, whatever was filled in before.
        lx::deleteError();
        switches = TAxisSwitches{};
    }
    return switches;
}

// Called once the motor has accepted the move and while call_ is still held, so the reading that
// ends the same job already knows the target.
void AxisChannel::expectTarget(double target, bool relative, bool approach) {
    travel_ = Travel{target, (relative ? 3 : 1) * motor_.GetToleranz(), approach};
}

// Within the tolerance of the target (three tolerances for a relative move, whose target comes
// from a reading); a target at a limit, or within two tolerances beyond it, within two tolerances
// of the limit.
std::string AxisChannel::checkReached(double position) {
    if (!travel_)
        return {};
    const Travel travel = *travel_;
    // Consumed at the first reading at rest, so a move is judged once. The resulting text lives on
    // in the snapshot.
    travel_.reset();
    const double tolerance = motor_.GetToleranz();
    const double low = motor_.GetMinToMove();
    const double high = motor_.GetMaxToMove();
    double expected = travel.target;
    double allowed = travel.slack;
    // With limits 0 to 90 and a tolerance of 0.01, a target of 90.015 is compared as 90 with 0.02
    // allowed, so 89.985 passes. A target of 45 keeps its plain 0.01.
    if (travel.target <= low + 2 * tolerance || travel.target >= high - 2 * tolerance) {
        expected = std::clamp(travel.target, low, high);
        allowed = std::max(allowed, 2 * tolerance);
    }
    std::string name;
    std::string unit;
    motor_.vGetName(name);
    motor_.vGetUnit(unit);
    if (!std::isfinite(position))
        return "The axis " + name + " ended its move to " + numberText(travel.target) + " " + unit +
               " with a position that cannot be read.";
    if (std::fabs(position - expected) <= allowed)
        return {};
    std::string text = "The axis " + name + " ended at " + numberText(position) + " " + unit +
                       ", short of its target " + numberText(travel.target) + " " + unit + " (tolerance " +
                       numberText(allowed) + " " + unit + ").";
    if (travel.approach && motor_.iApproachRetries() > 0)
        text += " It was tried again " + std::to_string(motor_.iApproachRetries()) + " times.";
    if (travel.approach && motor_.iApproachRefusal() != 0)
        text +=
            " A leg of its approach was refused with code " + std::to_string(motor_.iApproachRefusal()) + ".";
    return text;
}

void AxisChannel::apply(AxisSnapshot& s, const Reading& r) {
    // Failed readings count too, otherwise fresh() would wait out its full second on a faulty
    // axis.
    ++s.polls;
    // A failure leaves the last good values in place. A later good reading does not clear the
    // fault; only a command does that.
    if (!r.failure.empty()) {
        s.fault = r.failure;
        return;
    }
    s.moving = r.moving;
    s.position = r.position;
    s.timeDays = r.timeDays;
    s.dial = r.dial;
    s.switches = r.switches;
    s.referenced = r.referenced;
    // An empty text means only that nothing was judged this time, so an earlier miss stays.
    if (!r.missed.empty())
        s.missed = r.missed;
}

// For callers that already hold call_. The listener then runs with call_ held, unlike after
// poll(), so it must not wait for a command of this channel.
void AxisChannel::readHeld() {
    const Reading r = readAxis();
    update([&](AxisSnapshot& s) { apply(s, r); });
}

int AxisChannel::poll() {
    Reading r;
    {
        std::unique_lock lock(call_, std::defer_lock);
        // The wait is bounded so that the worker gets back to its posted commands. A skipped poll
        // leaves the snapshot and its count untouched.
        if (!lock.try_lock_for(200ms))
            return kMovingPollMs; // the motor set holds the axis
        r = readAxis();
    }
    update([&](AxisSnapshot& s) { apply(s, r); });
    return r.moving ? kMovingPollMs : idlePollMs_;
}

// Queues a body for the worker and returns without waiting. A body returns an empty text or the
// reason for a refusal, and throws on failure. Front commands neither check nor set the busy mark,
// but they can't interrupt a body that is already running.
std::shared_ptr<AxisChannel::PendingCommand> AxisChannel::post(const char* what, Body body, bool front,
                                                               bool referencing) {
    auto command = std::make_shared<PendingCommand>();
    command->what = what;
    {
        std::lock_guard lock(stateMutex_);
        // Test and mark happen under one lock, so two clients can't both find the axis free.
        command->busyWith = busyWith_;
        if (!front && !busyWith_.empty())
            throw AxisCommandError(Kind::Busy, "the axis " + snapshot_.settings.name + " is busy with the " +
                                                   busyWith_ + "; try again when it has ended");
        if (!front)
            busyWith_ = what;
    }
    // Shown before the worker gets to the job, so a client that reads the state right after
    // reference() sees Moving. The old fault has to go because it would outrank that state.
    if (referencing)
        update([](AxisSnapshot& s) {
            s.referencing = true;
            s.fault.clear();
        });
    command->ticket = worker_.post(
        [this, command, body = std::move(body), front] {
            std::string refusal;
            std::string failure;
            Reading reading;
            {
                // Held across the command, the settings and the reading, so no other holder of
                // call_ can move the axis in between.
                std::lock_guard lock(call_);
                try {
                    refusal = body(motor_);
                } catch (unsigned long code) {
                    failure = takeErrorText(code);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
                try {
                    // Read again even after a failure, since the command may have changed
                    // something before it failed. The first failure is the one kept.
                    readSettings();
                } catch (unsigned long code) {
                    if (failure.empty())
                        failure = takeErrorText(code);
                }
                // What the command started is in the snapshot before the client hears of it.
                reading = readAxis();
            }
            command->refusal = refusal;
            command->failure = failure;
            update([&](AxisSnapshot& s) {
                // A stop that overtakes a waiting command must leave that command's busy mark
                // standing.
                if (!front)
                    busyWith_.clear();
                // A command that went through ends a fault and a missed target; a failure is the
                // new fault.
                s.fault = failure;
                s.referencing = false;
                if (failure.empty()) {
                    // Cleared before apply(), which may bring a new miss from this very reading,
                    // for example from a move that was over at once.
                    s.missed.clear();
                    apply(s, reading);
                }
            });
        },
        front);
    return command;
}

void AxisChannel::finish(const std::shared_ptr<PendingCommand>& command) {
    // Running out of time cancels nothing: the job stays with the worker, and an ordinary command
    // keeps the axis busy until it has run.
    if (!command->ticket->wait(kCommandWait)) {
        std::string text =
            "the " + command->what + " has not ended within " + std::to_string(kCommandWait.count()) + " ms";
        if (!command->busyWith.empty())
            text += " (it waits for the " + command->busyWith + " to end)";
        throw AxisCommandError(Kind::Pending, text + "; it goes on: watch State");
    }
    // Both texts can be set, when a body refused and reading the settings then failed; the failure
    // wins.
    if (!command->failure.empty())
        throw AxisCommandError(Kind::Failed, command->failure);
    if (!command->refusal.empty())
        throw AxisCommandError(Kind::Refused, command->refusal);
}

void AxisChannel::run(const char* what, Body body) {
    finish(post(what, std::move(body), false, false));
}

void AxisChannel::moveTo(double target) {
    // Checked on the client's thread, so a bad number never makes the axis busy.
    if (!std::isfinite(target))
        throw AxisCommandError(Kind::Refused, "the target is not a finite number");
    run("move", [this, target](TMotor& motor) -> std::string {
        if (!motor.IsInit())
            return "the axis is not referenced (run Reference first)";
        // With the axis's backlash take-up and retries (MoveTo itself without them).
        const int code = motor.iStartApproach(target);
        if (code != 0)
            return refusalReason(motor, code, target);
        expectTarget(target, false, true);
        return {};
    });
}

void AxisChannel::moveBy(double delta) {
    if (!std::isfinite(delta))
        throw AxisCommandError(Kind::Refused, "the distance is not a finite number");
    run("move", [this, delta](TMotor& motor) -> std::string {
        if (!motor.IsInit())
            return "the axis is not referenced (run Reference first)";
        // The target is worked out before Move(), because the position changes once the axis runs.
        // From 10.02 a step of 5 gives 15.02.
        const double target = motor.GetPosition() + delta;
        const int code = motor.Move(delta);
        if (code != 0)
            return refusalReason(motor, code, target);
        expectTarget(target, true);
        return {};
    });
}

void AxisChannel::setVelocity(double unitsPerSecond) {
    run("velocity setting", [unitsPerSecond](TMotor& motor) -> std::string {
        std::string unit;
        motor.vGetUnit(unit);
        const double maxSpeed = motor.dGetMaxSpeed();
        // Written as a negation so that NaN is refused as well. A maximum of 0 refuses every
        // velocity, which keeps the division below from dividing by zero.
        if (!(unitsPerSecond > 0) || unitsPerSecond > maxSpeed)
            return "velocity " + numberText(unitsPerSecond) + " " + unit + "/s lies outside 0 .. " +
                   numberText(maxSpeed) + " " + unit + "/s";
        // A velocity of 2 with a maximum of 4 units/s is set as 50 percent.
        const int code = motor.SetSpeed(unitsPerSecond * 100.0 / maxSpeed);
        return code == 0 ? std::string()
                         : "velocity " + numberText(unitsPerSecond) + " " + unit + "/s refused with code " +
                               std::to_string(code);
    });
}

// Returns as soon as the run is queued; a busy axis still throws here. How the run ends shows only
// in the snapshot, as a fault if it failed.
void AxisChannel::reference() {
    post(
        "reference run",
        [this](TMotor& motor) -> std::string {
            travel_.reset();
            motor.Init(0);
            return {};
        },
        false, true);
}

// Returns without waiting, so a caller can begin stops on several axes before it waits for the
// first with finish().
std::shared_ptr<AxisChannel::PendingCommand> AxisChannel::beginStop() {
    return post(
        "stop",
        [this](TMotor& motor) -> std::string {
            // A move the server stops ends where it stands: not a miss.
            travel_.reset();
            // Without this the next poll could start another leg of the approach after the stop.
            motor.vCancelApproach();
            const int code = motor.Stop();
            return code == 0 ? std::string() : "the stop was refused with code " + std::to_string(code);
        },
        true, false);
}

std::shared_ptr<AxisChannel::PendingCommand> AxisChannel::beginAbort() {
    return post(
        "abort",
        [this](TMotor& motor) -> std::string {
            travel_.reset();
            const int code = motor.Abort();
            return code == 0 ? std::string() : "the abort was refused with code " + std::to_string(code);
        },
        true, false);
}

void AxisChannel::abortMotion() {
    finish(beginAbort());
}

// Runs inside a posted command, with call_ held. The pending approach is tested too, because the
// motor is off between its legs.
std::string AxisChannel::calibrate(TMotor& motor, double value) {
    std::string unit;
    motor.vGetUnit(unit);
    if (motor.IsMotorOn() || motor.bApproachPending())
        return "the axis is moving: stop it before its position is defined";
    const double result = motor.dCalibrate(value);
    if (result != 0)
        return "the position " + numberText(value) + " " + unit + " was refused with code " +
               numberText(result);
    // The limits in user positions moved with the calibration; a target set before means nothing.
    travel_.reset();
    return {};
}

void AxisChannel::definePosition(double value) {
    if (!std::isfinite(value))
        throw AxisCommandError(Kind::Refused, "the position is not a finite number");
    run("calibration", [this, value](TMotor& motor) { return calibrate(motor, value); });
}

void AxisChannel::setOffset(double offset) {
    if (!std::isfinite(offset))
        throw AxisCommandError(Kind::Refused, "the offset is not a finite number");
    run("calibration", [this, offset](TMotor& motor) -> std::string {
        if (!motor.motionOptions().bOffsetWritable)
            return "Offset is read-only: the axis key OFFSETWRITABLE allows writing it";
        // The user position is sign * dial + offset, so a new offset is set by calibrating the
        // present place: sign -1, dial 30 and offset 100 define it as 70.
        const double dial = motor.dGetDialPosition(motor.GetPosition());
        return calibrate(motor, motor.iGetSign() * dial + offset);
    });
}

void AxisChannel::stopMotion() {
    finish(beginStop());
}

} // namespace tangosrv
