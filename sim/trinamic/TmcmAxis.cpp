/*
 * Simulates a motor axis in which commands only set a mode and a target, while advance() does the
 * moving in steps of at most a millisecond. Each step updates speed and position for the current
 * mode, then lets the mechanical ends and limit switches cut the motion short. world_ is the
 * mechanical position and origin_ the offset that turns it into the counter, so targets are
 * converted when a move starts. A reference search walks a table of phases, sets origin_ from the
 * switch edges it met and ends as a positioning move back to that point. Nothing here locks or
 * reads a clock; the owner supplies the elapsed time.
 */
#include "sim/trinamic/TmcmAxis.h"

#include "Drovan/trinamic/TmclProtocol.h"

#include <algorithm>
#include <cmath>

namespace tmcmsim {
namespace {

// Bounds how exactly a switch edge is found: at 5000 microsteps per second a step covers 5
// microsteps, at 500 only half a one.
constexpr double kStepSeconds = 0.001;
constexpr long kMaxSpeed = 10000000;
constexpr long kMaxAccel = 100000000;
constexpr long kMaxCurrent = 15;
constexpr long kMaxMicrostepCode = 11;
constexpr long kMaxReferenceMode = 3;
constexpr long kSwitchBits =
    tmcl::kLeftPolarity | tmcl::kRightPolarity | tmcl::kSwapSwitches | tmcl::kSoftStop;

// Reference search modes: 0 and 1 the left switch; 2 the right switch first, then the left one;
// 3 as 2, then both edges of the left switch (the reference point is their middle). The slow
// phases (switch speed) mark the edges.
constexpr TmcmAxis::Phase kLeftOnly[] = {{-1, tmcl::kReferenceSearchSpeed, true, true},
                                         {+1, tmcl::kReferenceSwitchSpeed, true, false}};
constexpr TmcmAxis::Phase kRightThenLeft[] = {{+1, tmcl::kReferenceSearchSpeed, false, true},
                                              {-1, tmcl::kReferenceSearchSpeed, true, true},
                                              {+1, tmcl::kReferenceSwitchSpeed, true, false}};
// Only the last two phases run at switch speed, so they alone record edges: the release while
// moving right, then the press while moving left.
constexpr TmcmAxis::Phase kRightThenBothEdges[] = {{+1, tmcl::kReferenceSearchSpeed, false, true},
                                                   {-1, tmcl::kReferenceSearchSpeed, true, true},
                                                   {+1, tmcl::kReferenceSwitchSpeed, true, false},
                                                   {-1, tmcl::kReferenceSwitchSpeed, true, true}};

bool inRange(long value, long low, long high) {
    return value >= low && value <= high;
}

} // namespace

// The keys also decide what getParameter can read: a number that is neither here nor computed
// there is answered with kWrongType until preset adds it.
TmcmAxis::TmcmAxis(const TmcmMechanics& mechanics)
    : params_{{tmcl::kMaxPositioningSpeed, 10000},
              {tmcl::kMaxAcceleration, 50000},
              {tmcl::kRunCurrent, 8},
              {tmcl::kStandbyCurrent, 2},
              {tmcl::kRightSwitchDisable, 0},
              {tmcl::kLeftSwitchDisable, 0},
              {tmcl::kSwitchConfig, 0},
              {tmcl::kMaxAccelerationTmcm142, 50000},
              {tmcl::kMicrostepResolution, 5},
              {tmcl::kReferenceSearchMode, 1},
              {tmcl::kReferenceSearchSpeed, 5000},
              {tmcl::kReferenceSwitchSpeed, 500},
              {tmcl::kUnitMode, 0}} {
    setMechanics(mechanics);
}

// Puts the axis back to its power-on motion state at the new start position. Parameters, including
// any changed since, and faults are kept.
void TmcmAxis::setMechanics(const TmcmMechanics& mechanics) {
    mechanics_ = mechanics;
    world_ = mechanics.startPosition;
    origin_ = 0;
    v_ = 0;
    mode_ = Mode::Idle;
    // target_ is in counter units and targetWorld_ is mechanical; they agree here only because
    // origin_ is 0.
    target_ = targetWorld_ = world_;
    referenced_ = false;
    phases_ = nullptr;
    returning_ = false;
    stalled_ = false;
    pauseLeft_ = 0;
}

long TmcmAxis::param(int number) const {
    auto it = params_.find(number);
    return it == params_.end() ? 0 : it->second;
}

long TmcmAxis::counter() const {
    return std::lround(world_ - origin_);
}

int TmcmAxis::setParameter(int number, long value) {
    bool valid = true;
    switch (number) {
    case tmcl::kActualPosition:
        // Shifts the origin, not the motor: at mechanical position 1500, writing 200 gives an
        // origin of 1300, and the counter reads 1500 - 1300 = 200. The target follows so that an
        // idle axis still reports being at its target.
        origin_ = world_ - static_cast<double>(value);
        target_ = static_cast<double>(value);
        return kOk;
    case tmcl::kMaxPositioningSpeed:
    case tmcl::kReferenceSearchSpeed:
    case tmcl::kReferenceSwitchSpeed:
        valid = inRange(value, 0, kMaxSpeed);
        break;
    case tmcl::kMaxAcceleration:
    case tmcl::kMaxAccelerationTmcm142:
        valid = inRange(value, 0, kMaxAccel);
        break;
    case tmcl::kRunCurrent:
    case tmcl::kStandbyCurrent:
        valid = inRange(value, 0, kMaxCurrent);
        break;
    case tmcl::kRightSwitchDisable:
    case tmcl::kLeftSwitchDisable:
    case tmcl::kUnitMode:
        valid = inRange(value, 0, 1);
        break;
    case tmcl::kSwitchConfig:
        valid = (value & ~kSwitchBits) == 0;
        break;
    case tmcl::kMicrostepResolution:
        valid = inRange(value, 0, kMaxMicrostepCode);
        break;
    case tmcl::kReferenceSearchMode:
        valid = inRange(value, 0, kMaxReferenceMode);
        break;
    default:
        return kWrongType; // unknown or read-only
    }
    if (!valid)
        return kInvalidValue;
    params_[number] = value;
    return kOk;
}

// The position has no entry in the map and must go through setParameter. Any other number is
// stored as given, which also makes numbers setParameter refuses readable.
void TmcmAxis::preset(int number, long value) {
    if (number == tmcl::kActualPosition)
        setParameter(number, value);
    else
        params_[number] = value;
}

int TmcmAxis::getParameter(int number, long& value) const {
    switch (number) {
    case tmcl::kActualPosition:
        value = counter();
        return kOk;
    case tmcl::kActualSpeed: {
        // A commanded motion reads at least 1 until it ends; a stalled motor and a search that
        // stands where it reverses read 0.
        if (mode_ == Mode::Idle || stalled_ || pauseLeft_ > 0) {
            value = 0;
            return kOk;
        }
        value = std::lround(v_);
        // Speeds below half a microstep per second round to 0. The sign then comes from the goal
        // or the phase, because v_ may still be 0 at the start of a motion; a stopping axis uses
        // the sign of v_.
        if (value == 0) {
            double direction = v_;
            if (mode_ == Mode::Positioning)
                direction = targetWorld_ - world_;
            else if (mode_ == Mode::Reference && phases_)
                direction = phases_[phase_].direction;
            value = direction < 0 ? -1 : 1;
        }
        return kOk;
    }
    case tmcl::kRightSwitchState:
        value = rightInput() ? 1 : 0;
        return kOk;
    case tmcl::kLeftSwitchState:
        value = leftInput() ? 1 : 0;
        return kOk;
    case tmcl::kMotionStatus:
        // Compares with the commanded target, not with targetWorld_, so a move that stopShortSteps
        // ends 5 microsteps early goes idle without reporting the target as reached.
        value = mode_ == Mode::Idle && std::fabs(world_ - origin_ - target_) < 0.5 ? tmcl::kAtTarget : 0;
        return kOk;
    default:
        break;
    }
    auto it = params_.find(number);
    if (it == params_.end())
        return kWrongType;
    value = it->second;
    return kOk;
}

// Replaces whatever is running, including a search. v_ is kept, so a moving axis ramps from its
// present speed.
void TmcmAxis::moveTo(long target) {
    phases_ = nullptr;
    returning_ = false;
    pauseLeft_ = 0;
    stalled_ = false;
    target_ = static_cast<double>(target);
    const double goal = target_ + origin_;
    const double direction = goal > world_ ? 1.0 : -1.0;
    // The shortfall lies on the side the axis comes from: with 5 steps, an origin of 0 and a
    // target of 1000, it ends at 995 coming from 0 and at 1005 coming from 2000.
    targetWorld_ = goal - direction * static_cast<double>(faults_.stopShortSteps);
    mode_ = param(tmcl::kMaxPositioningSpeed) > 0 ? Mode::Positioning : Mode::Idle;
}

void TmcmAxis::stop() {
    phases_ = nullptr;
    returning_ = false;
    pauseLeft_ = 0;
    // advance() skips a stalled axis, so Stopping would never end there; it has no speed left to
    // ramp down and goes idle at once.
    if (mode_ != Mode::Idle)
        mode_ = stalled_ ? Mode::Idle : Mode::Stopping;
}

void TmcmAxis::startReferenceSearch() {
    switch (param(tmcl::kReferenceSearchMode)) {
    case 2:
        phases_ = kRightThenLeft;
        phaseCount_ = 3;
        break;
    case 3:
        phases_ = kRightThenBothEdges;
        phaseCount_ = 4;
        break;
    default:
        phases_ = kLeftOnly;
        phaseCount_ = 2;
        break;
    }
    phase_ = 0;
    edgeCount_ = 0;
    returning_ = false;
    pauseLeft_ = 0;
    // With this fault the mode is still Reference but advance() does nothing, so the status stays
    // at phase 1 until the search is stopped or replaced.
    stalled_ = faults_.stallReferenceSearch;
    if (stalled_)
        v_ = 0;
    mode_ = Mode::Reference;
}

void TmcmAxis::stopReferenceSearch() {
    // The way back to the reference point counts as part of the search, although its mode is
    // Positioning.
    if (mode_ == Mode::Reference || returning_)
        stop();
}

long TmcmAxis::referenceSearchStatus() const {
    if (mode_ == Mode::Reference)
        return phase_ + 1;
    // The way back is reported as one more phase: 3 for the left-only search, 4 for mode 2 and 5
    // for mode 3.
    if (returning_ && mode_ == Mode::Positioning)
        return phaseCount_ + 1;
    return 0;
}

void TmcmAxis::advance(double seconds) {
    // Time left over once the axis goes idle or stalls is dropped. A call with 0.0025 seconds runs
    // two full steps and a half one.
    while (seconds > 0 && mode_ != Mode::Idle && !stalled_) {
        const double dt = std::min(seconds, kStepSeconds);
        step(dt);
        seconds -= dt;
    }
}

double TmcmAxis::acceleration() const {
    return static_cast<double>(param(tmcl::kMaxAcceleration));
}

void TmcmAxis::rampTo(double speed, double dt) {
    const double a = acceleration();
    if (a <= 0) {
        v_ = speed;
        return;
    }
    // With an acceleration of 50000 and a step of 0.001 the speed changes by at most 50, so from 0
    // to 120 it goes 50, 100, 120. Landing exactly on the wanted speed lets callers compare v_
    // with 0.
    const double change = a * dt;
    if (std::fabs(speed - v_) <= change)
        v_ = speed;
    else
        v_ += speed > v_ ? change : -change;
}

// Inputs as the module reads them: swapped and inverted as parameter 14 says.
bool TmcmAxis::leftInput() const {
    const long bits = param(tmcl::kSwitchConfig);
    // The swap chooses which mechanical switch feeds this input; the polarity is applied
    // afterwards and belongs to the input, not to the switch.
    const bool pressed =
        (bits & tmcl::kSwapSwitches) ? world_ >= mechanics_.rightSwitch : world_ <= mechanics_.leftSwitch;
    return (bits & tmcl::kLeftPolarity) ? !pressed : pressed;
}

bool TmcmAxis::rightInput() const {
    const long bits = param(tmcl::kSwitchConfig);
    const bool pressed =
        (bits & tmcl::kSwapSwitches) ? world_ <= mechanics_.leftSwitch : world_ >= mechanics_.rightSwitch;
    return (bits & tmcl::kRightPolarity) ? !pressed : pressed;
}

void TmcmAxis::step(double dt) {
    switch (mode_) {
    case Mode::Positioning:
        stepPositioning(dt);
        break;
    case Mode::Stopping:
        rampTo(0, dt);
        world_ += v_ * dt;
        if (v_ == 0)
            mode_ = Mode::Idle;
        break;
    case Mode::Reference:
        stepReference(dt);
        break;
    case Mode::Idle:
        return;
    }
    checkMechanicalEnds();
    // The way back from a search ignores the limit switches, because the reference point lies at
    // the edge of the left switch, where its input may be active.
    if (mode_ == Mode::Positioning && !returning_)
        checkLimitSwitches();
}

void TmcmAxis::stepPositioning(double dt) {
    const double distance = targetWorld_ - world_;
    const double direction = distance >= 0 ? 1.0 : -1.0;
    const double a = acceleration();
    // Distance needed to stop from the present speed: at 10000 with an acceleration of 50000 it is
    // 1000 microsteps. Without acceleration the speed changes at once and no distance is needed.
    const double braking = a > 0 ? v_ * v_ / (2 * a) : 0.0;
    const double vmax = static_cast<double>(param(tmcl::kMaxPositioningSpeed));
    double desired = direction * vmax;
    // Also brakes when the axis still moves away from the target, as after a moveTo that reverses
    // it.
    if (v_ * direction < 0 || braking >= std::fabs(distance))
        desired = 0;
    rampTo(desired, dt);
    if (v_ == 0 && desired == 0 && std::fabs(distance) >= 0.5)
        rampTo(direction * vmax, dt); // crept short of the target: go on
    const double next = world_ + v_ * dt;
    // Ends the move when this step would reach or pass the target, or when less than half a
    // microstep remains. Setting the position exactly keeps step errors out of the final counter.
    if (std::fabs(distance) < 0.5 || (targetWorld_ - next) * direction <= 0) {
        world_ = targetWorld_;
        v_ = 0;
        mode_ = Mode::Idle;
        returning_ = false;
        return;
    }
    world_ = next;
}

void TmcmAxis::stepReference(double dt) {
    if (pauseLeft_ > 0) {
        pauseLeft_ -= dt;
        return;
    }
    const Phase& phase = phases_[phase_];
    // No braking before a switch: the axis runs past it and only then ramps round into the next
    // phase's direction.
    rampTo(phase.direction * static_cast<double>(param(phase.speedParameter)), dt);
    world_ += v_ * dt;
    // A disabled switch is not seen by the search.
    const bool enabled = param(phase.left ? tmcl::kLeftSwitchDisable : tmcl::kRightSwitchDisable) == 0;
    const bool pressed = enabled && (phase.left ? leftInput() : rightInput());
    // With its switch disabled a phase never ends, so the axis runs on to the mechanical end and
    // stalls there.
    if (!enabled || pressed != phase.untilPressed)
        return;
    if (phase.speedParameter == tmcl::kReferenceSwitchSpeed && edgeCount_ < 2)
        edges_[edgeCount_++] = world_;
    // phase still refers to the table entry just finished, so its direction can be compared with
    // that of the next one.
    if (++phase_ == phaseCount_) {
        finishReference();
    } else if (phases_[phase_].direction != phase.direction && faults_.reversePauseSeconds > 0) {
        v_ = 0;
        pauseLeft_ = faults_.reversePauseSeconds;
    }
}

void TmcmAxis::finishReference() {
    double sum = 0;
    for (int i = 0; i < edgeCount_; ++i)
        sum += edges_[i];
    // Two edges at -99999.5 and -100001.5 give an origin of -100000.5; a single edge is taken as
    // it is.
    origin_ = edgeCount_ > 0 ? sum / edgeCount_ : world_;
    referenced_ = true;
    phases_ = nullptr;
    // Set up by hand because moveTo would clear returning_ and apply stopShortSteps to the way
    // back.
    returning_ = true;
    target_ = 0;
    targetWorld_ = origin_;
    mode_ = Mode::Positioning;
}

void TmcmAxis::checkMechanicalEnds() {
    const double leftEnd = mechanics_.leftSwitch - mechanics_.endMargin;
    const double rightEnd = mechanics_.rightSwitch + mechanics_.endMargin;
    // The direction of v_ is part of the test so that an axis standing at an end can still drive
    // away from it.
    if ((world_ <= leftEnd && v_ < 0) || (world_ >= rightEnd && v_ > 0)) {
        world_ = std::clamp(world_, leftEnd, rightEnd);
        v_ = 0;
        if (mode_ == Mode::Reference)
            stalled_ = true; // the search waits for a switch it never reaches
        else
            mode_ = Mode::Idle;
    }
}

void TmcmAxis::checkLimitSwitches() {
    // Only the input on the side the axis is moving towards stops it, so a move can lead off a
    // pressed switch.
    const bool leftStop = v_ < 0 && param(tmcl::kLeftSwitchDisable) == 0 && leftInput();
    const bool rightStop = v_ > 0 && param(tmcl::kRightSwitchDisable) == 0 && rightInput();
    if (!leftStop && !rightStop)
        return;
    if (param(tmcl::kSwitchConfig) & tmcl::kSoftStop) {
        // Stopping no longer looks at the switches, so the axis overshoots while it ramps down: by
        // about 1000 microsteps from a speed of 10000 at an acceleration of 50000, within the
        // default end margin of 2000.
        mode_ = Mode::Stopping;
    } else {
        v_ = 0;
        mode_ = Mode::Idle;
    }
}

} // namespace tmcmsim
