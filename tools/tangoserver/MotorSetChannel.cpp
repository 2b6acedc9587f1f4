/*
 * Runs the commands that concern all axes of the set at once: a common reading, a common move and
 * a common stop. Readings and moves are posted to a worker through run(), which waits a limited
 * time and rethrows the job's failure in the caller. Inside the job, AllAxesHeld keeps the axes'
 * call locks while the set or its motors are used. A move is checked against the axis snapshots
 * before it is posted; a stop goes through the axis channels and bypasses the worker.
 */
#include "tools/tangoserver/MotorSetChannel.h"

#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/Mechanic.h"

#include <cmath>
#include <exception>

namespace tangosrv {
namespace {

using Kind = AxisCommandError::Kind;
using namespace std::chrono_literals;

// The wait applies to each axis by itself, so with three axes a call can spend nearly 6 s on the
// locks.
constexpr auto kAxisLockWait = 2000ms;

// The call locks of all axes, taken in index order; the set's busy flag after them when asked for
// (the set's own locked operations take it themselves).
class AllAxesHeld {
public:
    AllAxesHeld(TGonioMotorControl& set, const std::vector<AxisChannel*>& axes, bool busyFlag)
        : set_(set), busyFlag_(busyFlag) {
        // The fixed order keeps two holders from each waiting for a lock the other has. When a
        // wait runs out, locks_ gives back the locks already taken.
        for (AxisChannel* axis : axes) {
            if (!axis)
                continue;
            std::unique_lock lock(axis->callLock(), std::defer_lock);
            if (!lock.try_lock_for(kAxisLockWait))
                throw AxisCommandError(Kind::Busy, "the axis " + axis->snapshot().settings.name +
                                                       " is busy; try again when its command has ended");
            locks_.push_back(std::move(lock));
        }
        // Taken last, so a timeout above cannot leave the flag set: the destructor does not run
        // when the constructor threw.
        if (busyFlag_)
            set_.vLock();
    }
    ~AllAxesHeld() {
        if (busyFlag_)
            set_.vUnlock();
    }
    AllAxesHeld(const AllAxesHeld&) = delete;
    AllAxesHeld& operator=(const AllAxesHeld&) = delete;

private:
    TGonioMotorControl& set_;
    bool busyFlag_;
    std::vector<std::unique_lock<CallLock>> locks_;
};

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

} // namespace

MotorSetChannel::MotorSetChannel(TGonioMotorControl& set, std::vector<AxisChannel*> axes)
    : set_(set), axes_(std::move(axes)) {
    worker_.start();
}

MotorSetChannel::~MotorSetChannel() {
    // Posted jobs use set_ and axes_, so the worker is stopped while both still exist.
    worker_.stop();
}

void MotorSetChannel::run(const std::function<void()>& body) {
    // Shared with the job because the caller may stop waiting first; a job that ends later still
    // has a valid place for its failure.
    auto failure = std::make_shared<std::exception_ptr>();
    auto ticket = worker_.post([body, failure] {
        try {
            body();
        } catch (unsigned long code) {
            *failure = std::make_exception_ptr(AxisCommandError(Kind::Failed, takeErrorText(code)));
        } catch (...) {
            *failure = std::current_exception();
        }
    });
    if (!ticket->wait(AxisChannel::kCommandWait))
        throw AxisCommandError(Kind::Pending, "the motor set did not answer within " +
                                                  std::to_string(AxisChannel::kCommandWait.count()) +
                                                  " ms; the command goes on: watch State");
    if (*failure)
        std::rethrow_exception(*failure);
}

MotorSetChannel::Reading MotorSetChannel::readAll() {
    auto reading = std::make_shared<Reading>();
    reading->positions.assign(axes_.size(), 0.0);
    run([this, reading] {
        std::vector<double> positions(axes_.size());
        double days = 0;
        {
            AllAxesHeld held(set_, axes_, false);
            set_.vGetAllPositionsAndTime(positions.data(), days);
        }
        reading->positions = positions;
        reading->timeDays = days;
    });
    return *reading;
}

void MotorSetChannel::moveAll(const std::vector<double>& targets) {
    if (targets.size() != axes_.size())
        throw AxisCommandError(Kind::Refused, "MoveAll takes " + std::to_string(axes_.size()) +
                                                  " positions, one per axis, not " +
                                                  std::to_string(targets.size()));
    // Checks on the latest snapshots, so nothing starts when one axis may not go.
    std::vector<std::string> refusals;
    for (size_t i = 0; i < axes_.size(); ++i) {
        AxisChannel* axis = axes_[i];
        const double target = targets[i];
        if (!axis) {
            refusals.push_back("axis " + std::to_string(i) + ": the axis was not created");
            continue;
        }
        const AxisSnapshot s = axis->snapshot();
        const std::string& unit = s.settings.unit;
        // Each limit gives way by twice toleranz: with minToMove 0 and toleranz 0.01, a target of
        // -0.015 passes and -0.03 is refused. The finite check comes first because comparisons
        // with NaN are false and would let it through.
        const double tolerance = 2 * s.settings.toleranz;
        if (!std::isfinite(target))
            refusals.push_back(s.settings.name + ": the target is not a finite number");
        else if (!s.referenced)
            refusals.push_back(s.settings.name + ": the axis is not referenced (run Reference first)");
        else if (s.moving || s.referencing)
            refusals.push_back(s.settings.name + ": the axis is already moving");
        else if (s.state == AxisState::Fault)
            refusals.push_back(s.settings.name + ": the axis is in fault: " + s.fault);
        else if (target < s.settings.minToMove - tolerance || target > s.settings.maxToMove + tolerance)
            refusals.push_back(s.settings.name + ": target " + numberText(target) + " " + unit +
                               " lies outside the limits " + numberText(s.settings.minToMove) + " .. " +
                               numberText(s.settings.maxToMove) + " " + unit);
    }
    if (!refusals.empty())
        throw AxisCommandError(Kind::Refused, joined(refusals) + "; no axis was moved");

    auto refused = std::make_shared<std::vector<std::string>>();
    // The targets are captured by copy since the job may outlive this call. Null axes were refused
    // above, so the job uses the pointers without a test.
    run([this, targets, refused] {
        AllAxesHeld held(set_, axes_, true);
        for (size_t i = 0; i < axes_.size(); ++i) {
            TMotor& motor = axes_[i]->motor();
            // Any code but 0 is a refusal by the motor. It is noted and the loop goes on, so the
            // later axes still get their move.
            const int code = motor.MoveTo(targets[i]);
            if (code == 0)
                axes_[i]->expectTarget(targets[i]);
            if (code != 0) {
                std::string name;
                motor.vGetName(name);
                refused->push_back(name + ": " + refusalReason(motor, code, targets[i]));
            }
        }
        // Clients that hear of the command see the axes move.
        for (AxisChannel* axis : axes_)
            axis->readHeld();
    });
    if (!refused->empty())
        throw AxisCommandError(Kind::Refused, joined(*refused) + "; the other axes were started");
}

void MotorSetChannel::stopAll() {
    std::vector<std::shared_ptr<AxisChannel::PendingCommand>> stops;
    // All stops are begun before the first is waited for, so waiting for one axis does not hold
    // back the stop of the next.
    for (AxisChannel* axis : axes_)
        if (axis)
            stops.push_back(axis->beginStop());
    std::vector<std::string> failures;
    for (const auto& stop : stops) {
        // A failure is collected so that the remaining stops are still waited for; the joined
        // error has the kind Failed, whatever kind each one had.
        try {
            AxisChannel::finish(stop);
        } catch (const AxisCommandError& e) {
            failures.push_back(e.what());
        }
    }
    if (!failures.empty())
        throw AxisCommandError(Kind::Failed, joined(failures));
}

} // namespace tangosrv
