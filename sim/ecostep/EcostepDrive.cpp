/*
 * Simulates a positioning drive behind an object dictionary. SDO requests enter through answer(),
 * and writes to the control word, mode and target steer a state machine and a motion model. Time
 * moves only when an entry point calls advance(), which catches up the motion in 1 ms steps to the
 * present. Public entry points take mutex_, while the helpers they call expect it to be held
 * already. Position, velocity and target are kept without the polarity sign, which is applied
 * where they are read or written through the dictionary.
 */
#include "sim/ecostep/EcostepDrive.h"

#include "services/LxTime.h"

#include <algorithm>
#include <cmath>

namespace ecostepsim {
namespace {

constexpr double kStepSeconds = 0.001;
constexpr long kMaxSteps = 3600000; // one hour of motion per update at most
constexpr std::uint32_t kEnableInput = 0x2000000;
constexpr std::uint32_t kErrExternalEnable = 0x1000;
constexpr std::uint32_t kErrFollowing = 0x2000;
constexpr std::uint32_t kErrNoCommutation = 0x8000;

double now() {
    return lx::tickSource().seconds();
}

std::int32_t asSigned(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

// Drive units: velocities are increments per second times 64, accelerations increments per
// second squared divided by 16.
double velocityOf(std::uint32_t raw) {
    // A raw 6400 is 100 increments per second. The sign is dropped because the direction comes
    // from the target.
    return std::fabs(static_cast<double>(asSigned(raw))) / 64.0;
}

double accelerationOf(std::uint32_t raw) {
    const double a = std::fabs(static_cast<double>(asSigned(raw))) * 16.0;
    // A zero would end up as a divisor in the stopping distance of step(). 1e9 changes the speed
    // by 1000000 increments per second in one 1 ms step.
    return a > 0 ? a : 1e9; // 0: at once
}

} // namespace

Drive::Drive(DriveConfig config) : config_(config) {
    // index, subindex, value, size in bytes, writable
    const struct {
        int index, sub;
        std::uint32_t value;
        int size;
        bool writable;
    } objects[] = {
        {0x6040, 0, 0, 2, true},
        {0x6041, 0, 0, 2, false},
        {0x603F, 0, 0, 2, false},
        {0x6060, 0, 0, 1, true},
        {0x6061, 0, 0, 1, false},
        {0x6063, 0, 0, 4, false},
        {0x6067, 0, config.positionWindow, 4, true},
        {0x6069, 0, 0, 4, false},
        {0x6073, 0, 2047, 4, true},
        {0x607A, 0, 0, 4, true},
        {0x607C, 0, 0, 4, true},
        {0x607E, 0, 0, 1, true},
        {0x607F, 0, 0x7FFFFFFF, 4, true},
        {0x6081, 0, 0, 4, true},
        {0x6083, 0, 0, 4, true},
        {0x6084, 0, 0, 4, true},
        {0x6085, 0, 0, 4, true},
        {0x608F, 1, config.encoderResolution, 4, false},
        {0x60F6, 1, config.encoderResolution == 0 ? 2000u : 0u, 2, false},
        {0x6098, 0, 0, 1, true},
        {0x6099, 1, 0, 4, true},
        {0x6099, 2, 0, 4, true},
        {0x609A, 0, 0, 4, true},
        {0x60FB, 1, 0, 2, true},
        {0x60FD, 0, config.enableInput ? kEnableInput : 0u, 4, false},
        {0x60FE, 1, 0, 4, true},
        {0x6410, 0x1D, config.encoderType, 4, false},
        {0x2160, 7, 0, 4, false},
        {0x2161, 7, 0, 4, false},
        {0x2170, 0, 0, 1, true},
        {0x2171, 2, 0, 1, true},
        {0x2171, 3, 0, 1, true},
        {0x2171, 4, 0, 1, false},
        {0x2172, 2, 0, 1, true},
        {0x2172, 3, 0, 1, true},
        {0x2172, 4, 0, 1, false},
        {0x21C0, 3, 0, 4, false},
        {0x21C0, 7, 0, 4, false},
        {0x2600, 2, 0, 4, false},
        {0x2701, 2, static_cast<std::uint32_t>(config.outputMode), 1, true},
    };
    // This table decides which objects exist and how wide they are; lookups with at() elsewhere
    // rely on their entries being here.
    for (const auto& o : objects)
        dictionary_[{o.index, o.sub}] = {o.value, o.size, o.writable};
    position_ = target_ = commanded_ = static_cast<double>(config.startPosition);
    // Only the low four bits of the encoder type are compared, so 0x13 counts as an absolute
    // encoder just like 3.
    referenced_ = config.referenced || (config.encoderType & 0xF) == 3;
    commutated_ = config.outputMode == 1;
}

void Drive::setMisbehaviour(const DriveMisbehaviour& misbehaviour) {
    std::lock_guard lock(mutex_);
    misbehaviour_ = misbehaviour;
}

void Drive::setEnableInput(bool high) {
    std::lock_guard lock(mutex_);
    // The motion is caught up under the old input first, so a fault stops the drive where it is
    // now and not where the last call left it.
    advance(now());
    std::uint32_t& inputs = value(0x60FD, 0);
    inputs = high ? inputs | kEnableInput : inputs & ~kEnableInput;
    // Losing the input faults the drive in all states but these two. A drive already in Fault
    // collects the additional register bit.
    if (!high && state_ != State::SwitchOnDisabled && state_ != State::ReadyToSwitchOn)
        enterFault(kErrExternalEnable, 0x5441);
}

void Drive::injectFault(std::uint32_t errorRegister, std::uint16_t errorCode) {
    std::lock_guard lock(mutex_);
    advance(now());
    enterFault(errorRegister, errorCode);
}

void Drive::setTriggerSource(std::function<bool()> source) {
    std::lock_guard lock(mutex_);
    trigger_ = std::move(source);
    // The remembered level restarts at low, so a source that is high at its first sample counts as
    // a rising edge.
    triggerLevel_ = false;
}

void Drive::setObject(int index, int subindex, std::uint32_t v) {
    std::lock_guard lock(mutex_);
    // The writable flag binds only SDO downloads, so read-only objects can be set here. An unknown
    // key throws std::out_of_range, and no side effects of write() take place.
    dictionary_.at({index, subindex}).value = v;
}

std::uint32_t Drive::object(int index, int subindex) {
    std::lock_guard lock(mutex_);
    advance(now());
    return read({index, subindex});
}

DriveState Drive::state() {
    std::lock_guard lock(mutex_);
    advance(now());
    DriveState s;
    s.position = position_;
    s.velocity = velocity_;
    s.controlWord = static_cast<std::uint16_t>(value(0x6040, 0));
    s.statusWord = statusWord();
    s.mode = static_cast<int>(value(0x6060, 0));
    s.errorRegister = value(0x2600, 2);
    s.homing = homing_;
    s.moving = moving_;
    s.requests = requests_;
    return s;
}

double Drive::polarity() const {
    // The factor is its own inverse, so the same multiplication converts in both directions.
    return (dictionary_.at({0x607E, 0}).value & 0x80) ? -1.0 : 1.0;
}

// Lays the flags over the state bits: enabled, at target, commutated and referenced in mode 1
// gives 0x37 + 0x400 + 0x4000 + 0x8000 = 0xC437.
std::uint16_t Drive::statusWord() const {
    std::uint16_t word = 0x10; // voltage enabled
    switch (state_) {
    case State::SwitchOnDisabled:
        word |= 0x40;
        break;
    case State::ReadyToSwitchOn:
        word |= 0x21;
        break;
    case State::SwitchedOn:
        word |= 0x23;
        break;
    case State::OperationEnabled:
        word |= 0x27;
        break;
    case State::QuickStop:
        word |= 0x07;
        break;
    case State::Fault:
        word |= 0x08;
        break;
    }
    if (targetReached_)
        word |= 0x400;
    // Shown in mode 6 only; after a change to mode 1 it is bit 0x8000 that still tells the drive
    // is referenced.
    if (homing_ == false && referenced_ && dictionary_.at({0x6060, 0}).value == 6)
        word |= 0x1000; // homing attained
    if (commutated_)
        word |= 0x4000;
    if (referenced_)
        word |= 0x8000;
    return word;
}

// Register bits add up, while the error code holds the latest fault. Motion ends without a ramp,
// and the targets are pulled to the present position so that no old move resumes after a reset.
void Drive::enterFault(std::uint32_t errorRegister, std::uint16_t errorCode) {
    state_ = State::Fault;
    value(0x2600, 2) |= errorRegister;
    value(0x603F, 0) = errorCode;
    moving_ = homing_ = pendingTarget_ = false;
    velocity_ = 0;
    target_ = commanded_ = position_;
    targetReached_ = true;
}

bool Drive::atTarget() const {
    const std::uint32_t window = dictionary_.at({0x6067, 0}).value;
    if (window == 0xFFFFFFFFu)
        return true; // window control off
    // Compares with commanded_, the position asked for, not with target_, where the model really
    // ends. With settle 100 and a window of 50 a move ends without being reported as reached. The
    // floor of 0.5 lets a window of 0 accept fractions of an increment.
    return std::fabs(commanded_ - position_) <= std::max(0.5, static_cast<double>(window));
}

void Drive::startMove(double target, double t) {
    target_ = commanded_ = target;
    stalled_ = false;
    if (misbehaviour_.neverReachTarget) {
        // Falls short by half the way, held between 1 and 100 increments: a move of 50 ends 25
        // short, one of 1000 ends 100 short. stalled_ then keeps arrive() from reporting the
        // target as reached, even inside a wide window.
        const double shortBy = std::min(100.0, std::max(1.0, std::fabs(target - position_) / 2));
        target_ = target - (target >= position_ ? shortBy : -shortBy);
        stalled_ = true;
    } else if (config_.settle > 0) {
        const double settle = static_cast<double>(config_.settle);
        // With settle 10 a move from 0 to 1000 ends at 990, and one from 0 to 5 has its end at 0.
        target_ = std::fabs(target - position_) <= settle ? position_
                                                          : target - (target >= position_ ? settle : -settle);
    }
    // With no way to travel the result is known at once. An axis still rolling, or one meant to
    // stall, has to go through the motion steps.
    if (std::fabs(target_ - position_) <= 0.5 && std::fabs(velocity_) < 1 && !stalled_) {
        velocity_ = 0;
        moving_ = false;
        position_ = target_; // already there
        targetReached_ = atTarget();
        return;
    }
    startAt_ = t + misbehaviour_.setpointLatencyMs / 1000.0;
    if (misbehaviour_.setpointLatencyMs > 0) {
        pendingTarget_ = true; // target reached stays as it was until the drive takes the set-point
        return;
    }
    moving_ = true;
    targetReached_ = false;
}

void Drive::advance(double t) {
    // last_ is the time up to which motion has been computed. It is negative before the first
    // call, which therefore only sets the starting point.
    if (last_ < 0) {
        last_ = t;
        return;
    }
    // commutationDone_ is the time at which the search ends, or -1 when none is running. It is
    // checked before the steps below, so a fault raised here also keeps this call from moving the
    // axis.
    if (commutationDone_ >= 0 && t >= commutationDone_) {
        commutationDone_ = -1;
        if (misbehaviour_.noCommutation && state_ == State::OperationEnabled)
            enterFault(kErrNoCommutation, 0x7122);
        else
            commutated_ = true;
    }
    // Only whole steps are taken and last_ grows by just these, so a remainder is carried over:
    // 2.5 ms gives two steps and leaves 0.5 ms for the next call. If it were dropped, frequent
    // requests would slow the motion down.
    long steps = static_cast<long>((t - last_) / kStepSeconds);
    steps = std::min(steps, kMaxSteps);
    for (long i = 0; i < steps; ++i) {
        last_ += kStepSeconds;
        // The delayed set-point is taken inside the loop, so the move starts at its own time even
        // if the next request comes much later.
        if (pendingTarget_ && last_ >= startAt_) {
            pendingTarget_ = false;
            moving_ = true;
            targetReached_ = false;
        }
        step(kStepSeconds);
    }
    // After a gap beyond the limit the rest is dropped instead of being worked off by later calls.
    if (steps == kMaxSteps)
        last_ = t;
}

// One step of a trapezoidal speed profile: picks speed and ramps for the present mode and state,
// then brakes, accelerates or arrives. The objects are read anew each time, so a speed changed
// during a move acts from the next step.
void Drive::step(double h) {
    if (!moving_ && !homing_)
        return;
    if (state_ == State::Fault)
        return;
    double vmax = 0;
    double accel = 0;
    double decel = 0;
    double target = target_;
    if (homing_) {
        vmax = velocityOf(value(0x6099, 1));
        accel = decel = accelerationOf(value(0x609A, 0));
        target = static_cast<double>(config_.referenceSwitch);
        // The fault comes halfway between the start of homing and the switch: on the way from 0 to
        // -2000 it comes at -1000.
        if (misbehaviour_.faultDuringHoming &&
            std::fabs(position_ - homingStart_) >= std::fabs(target - homingStart_) / 2) {
            enterFault(kErrFollowing, 0x8611);
            return;
        }
    } else {
        vmax = std::min(velocityOf(value(0x6081, 0)), velocityOf(value(0x607F, 0)));
        accel = accelerationOf(value(0x6083, 0));
        decel = accelerationOf(value(0x6084, 0));
    }
    // A speed of 0 makes the code below brake in place. Quick stop uses its own ramp and leaves
    // moving_ set, so the move goes on towards its target once operation is enabled again.
    if (state_ == State::QuickStop) {
        vmax = 0;
        decel = accelerationOf(value(0x6085, 0));
    } else if (state_ != State::OperationEnabled) {
        vmax = 0;
        decel = 1e9;
    }
    const double dist = target - position_;
    const double dir = dist >= 0 ? 1.0 : -1.0;
    // Close enough, and slow enough to stop within this step: snapping to the target keeps the
    // axis from swinging around it.
    if (std::fabs(dist) <= 0.5 && std::fabs(velocity_) <= decel * h) {
        arrive(target);
        return;
    }
    // The way needed to stop: at 1000 increments per second and a deceleration of 10000 it is
    // 1000000 / 20000 = 50, so braking starts 50 increments before the target.
    const double stopDist = velocity_ * velocity_ / (2 * decel);
    if (vmax <= 0 || velocity_ * dir < 0 || std::fabs(dist) <= stopDist) {
        // Slow down: for the target, for a speed of 0 (stop in place) or when moving away.
        const double dv = decel * h;
        // A speed smaller than one step's change becomes 0; subtracting the full change would turn
        // its sign and send the axis back.
        velocity_ = std::fabs(velocity_) <= dv ? 0.0 : velocity_ - (velocity_ > 0 ? dv : -dv);
        if (vmax <= 0 && velocity_ == 0)
            return; // standing until there is a speed again
    } else {
        velocity_ += dir * accel * h;
        if (std::fabs(velocity_) > vmax)
            velocity_ = dir * vmax;
    }
    const double next = position_ + velocity_ * h;
    // The product is zero or negative once the target is reached or passed. On the way to 100 with
    // next at 101 it is -1, and the axis lands on 100 instead of overshooting.
    if ((target - next) * dir <= 0) {
        arrive(target);
        return;
    }
    position_ = next;
}

void Drive::arrive(double target) {
    position_ = target;
    velocity_ = 0;
    if (homing_) {
        homing_ = false;
        referenced_ = true;
        // The axis stays where it is and only its coordinates change: with 0x607C at 0 the place
        // of the switch becomes position 0. target_ and commanded_ follow, otherwise the change to
        // mode 1 would start a move to the old coordinate.
        position_ = target_ = commanded_ = static_cast<double>(asSigned(value(0x607C, 0)));
        targetReached_ = true;
        return;
    }
    moving_ = false;
    targetReached_ = !stalled_ && atTarget();
}

void Drive::writeControlWord(std::uint16_t word, double t) {
    // Fetched before it is overwritten, because a fault is reset by the rising edge of bit 0x80,
    // not by its level.
    const std::uint16_t previous = static_cast<std::uint16_t>(value(0x6040, 0));
    value(0x6040, 0) = word;
    if (state_ == State::Fault) {
        if ((word & 0x80) && !(previous & 0x80)) {
            // With the input low the fault stays. The word is already stored, so the bit has to be
            // cleared and set again for another try.
            const bool enableLow = (value(0x60FD, 0) & kEnableInput) == 0;
            if (enableLow)
                return; // the cause remains
            value(0x2600, 2) = 0;
            value(0x603F, 0) = 0;
            state_ = State::SwitchOnDisabled;
        }
        return;
    }
    if (word & 0x80)
        return;
    const int command = word & 0x0F;
    // The order gives precedence: a clear bit 0x02 wins over a clear bit 0x04, and only then is
    // the whole low nibble compared. A nibble such as 0x0E matches no branch and leaves the state
    // as it is.
    if ((word & 0x02) == 0) { // disable voltage
        state_ = State::SwitchOnDisabled;
    } else if ((word & 0x04) == 0) { // quick stop
        if (state_ == State::OperationEnabled)
            state_ = State::QuickStop;
        else
            state_ = State::SwitchOnDisabled;
    } else if (command == 0x06) { // shut down
        state_ = State::ReadyToSwitchOn;
    } else if (command == 0x07) { // switch on
        state_ = State::SwitchedOn;
    } else if (command == 0x0F) { // enable operation
        // Repeating 0x0F while enabled must not start homing again, hence this test. The
        // commutation search is started only if it is neither done nor running.
        if (state_ != State::OperationEnabled) {
            state_ = State::OperationEnabled;
            if (!commutated_ && commutationDone_ < 0)
                commutationDone_ = t + config_.commutationMs / 1000.0;
            // Enabling in mode 6 homes only an unreferenced drive, while writing mode 6 to an
            // enabled drive homes it in either case.
            if (value(0x6060, 0) == 6 && !referenced_) {
                homing_ = true;
                homingStart_ = position_;
            }
        }
    }
    // Leaving operation drops the motion on the spot. Quick stop is excluded because step() still
    // has to run its ramp.
    if (state_ != State::OperationEnabled && state_ != State::QuickStop) {
        moving_ = homing_ = pendingTarget_ = false;
        velocity_ = 0;
        target_ = commanded_ = position_;
        targetReached_ = true;
    }
}

void Drive::sampleTrigger() {
    if (!trigger_)
        return;
    const bool level = trigger_();
    // Only a change from low to high latches the position, without the polarity sign, which read()
    // adds. The source is sampled once per SDO request, so a pulse between two requests goes
    // unnoticed.
    if (level && !triggerLevel_)
        value(0x21C0, 3) = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(position_)));
    triggerLevel_ = level;
}

// Live values are computed here and the rest come from the dictionary. For 0x6041, 0x6061, 0x6063
// and 0x6069 the stored entry is not consulted, so setObject() on them does not change what is
// read.
std::uint32_t Drive::read(const Key& key) {
    const double sign = polarity();
    switch (key.first) {
    case 0x6041:
        return statusWord();
    case 0x6061:
        return value(0x6060, 0);
    case 0x6063:
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(position_ * sign)));
    case 0x6069:
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(velocity_ * 64 * sign)));
    case 0x60FD:
        // The limit switch bits follow from the present position and are laid over the stored
        // inputs, so they need no update during motion.
        return value(0x60FD, 0) |
               (position_ <= static_cast<double>(config_.negativeLimitSwitch) ? 0x1u : 0u) |
               (position_ >= static_cast<double>(config_.positiveLimitSwitch) ? 0x2u : 0u);
    case 0x21C0:
        if (key.second == 3)
            return static_cast<std::uint32_t>(
                static_cast<std::int32_t>(sign * static_cast<double>(asSigned(value(0x21C0, 3)))));
        break;
    case 0x2171:
    case 0x2172:
        if (key.second == 4)
            return 0; // no switch active
        break;
    case 0x2160:
        return (value(0x60FE, 1) >> 16) & 1;
    case 0x2161:
        return (value(0x60FE, 1) >> 17) & 1;
    default:
        break;
    }
    return dictionary_.at(key).value;
}

std::uint32_t Drive::abort(const Key& key, std::uint32_t code, SdoFrame& out) {
    // Index and code go out low byte first: 0x06090030 becomes 30 00 09 06.
    out = {0x80, static_cast<std::uint8_t>(key.first & 0xFF), static_cast<std::uint8_t>(key.first >> 8),
           static_cast<std::uint8_t>(key.second)};
    for (int i = 0; i < 4; ++i)
        out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(code >> (8 * i));
    return code;
}

SdoFrame Drive::answer(const SdoFrame& request) {
    std::lock_guard lock(mutex_);
    // One time stamp serves the whole request: motion is caught up to it before decoding, and a
    // write starts its move or search from the same moment. Requests that end in an abort are
    // counted too.
    const double t = now();
    advance(t);
    ++requests_;
    sampleTrigger();
    const Key key{request[1] | (request[2] << 8), request[3]};
    SdoFrame out{};
    const int ccs = request[0] >> 5;
    // Segments have to leave here: their bytes 1 to 7 are data, so key means nothing for them, and
    // the reset below would close the transfer they belong to.
    if (ccs == 0) { // download segment
        segment(request, t, out);
        return out;
    }
    segmented_ = {}; // an initiate or an abort ends an open segmented download
    if (ccs == 4) {
        abort(key, kAbortCommand, out);
        return out; // not to be sent (isClientAbort)
    }
    const auto it = dictionary_.find(key);
    if (ccs != 1 && ccs != 2) {
        abort(key, kAbortCommand, out);
        return out;
    }
    if (it == dictionary_.end()) {
        abort(key, kAbortNoObject, out);
        return out;
    }
    if (ccs == 2) { // upload
        const std::uint32_t v = read(key);
        const int size = it->second.size;
        // Bits 2 and 3 hold the number of unused data bytes: a 4-byte object answers with 0x43, a
        // 2-byte one with 0x4B.
        out = {static_cast<std::uint8_t>(0x43 | ((4 - size) << 2)), request[1], request[2], request[3]};
        for (int i = 0; i < size; ++i)
            out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        return out;
    }
    if (!it->second.writable) {
        abort(key, kAbortReadOnly, out);
        return out;
    }
    if ((request[0] & 0x02) == 0) { // initiate a segmented download
        segmented_.key = key;
        segmented_.sized = (request[0] & 0x01) != 0;
        for (int i = 0; i < 4; ++i)
            segmented_.size |= static_cast<std::uint32_t>(request[4 + static_cast<std::size_t>(i)])
                               << (8 * i);
        // A wrong announced size is refused before any data is sent. Without an announcement
        // segment() checks against the width of the object.
        if (segmented_.sized && segmented_.size != static_cast<std::uint32_t>(it->second.size)) {
            segmented_ = {};
            abort(key, kAbortLength, out);
            return out;
        }
        segmented_.isOpen = true;
        out = {0x60, request[1], request[2], request[3]};
        return out;
    }
    // Expedited download with its size.
    if ((request[0] & 0x03) != 0x03) {
        abort(key, kAbortCommand, out);
        return out;
    }
    // For 0x2B the field is 2, which leaves 4 - 2 = 2 data bytes.
    const int size = 4 - ((request[0] >> 2) & 3);
    if (size != it->second.size) {
        abort(key, kAbortLength, out);
        return out;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= static_cast<std::uint32_t>(request[4 + static_cast<std::size_t>(i)]) << (8 * i);
    // The confirmation is prepared first, and write() overwrites it with an abort if it refuses
    // the value.
    out = {0x60, request[1], request[2], request[3]};
    write(key, v, t, out);
    return out;
}

void Drive::segment(const SdoFrame& request, double t, SdoFrame& out) {
    if (!segmented_.isOpen) {
        abort({0, 0}, kAbortCommand, out);
        return;
    }
    const Key key = segmented_.key;
    const bool toggle = (request[0] & 0x10) != 0;
    // The bit has to alternate from segment to segment, so a repeated or lost one shows up here
    // and ends the transfer.
    if (toggle != segmented_.toggle) {
        segmented_ = {};
        abort(key, kAbortToggle, out);
        return;
    }
    // The field counts the unused ones of the seven data bytes: 0x07 means 3 unused, so 4 bytes in
    // a last segment.
    const int count = 7 - ((request[0] >> 1) & 7);
    segmented_.bytes.insert(segmented_.bytes.end(), request.begin() + 1, request.begin() + 1 + count);
    const int size = dictionary_.at(key).size;
    const bool last = (request[0] & 0x01) != 0;
    const std::size_t expected = segmented_.sized ? segmented_.size : static_cast<std::uint32_t>(size);
    // Too many bytes fail at once, too few only with the last segment. This also limits the value
    // put together below to the four bytes that fit into v.
    if (segmented_.bytes.size() > expected || (last && segmented_.bytes.size() != expected)) {
        segmented_ = {};
        abort(key, kAbortLength, out);
        return;
    }
    out = {static_cast<std::uint8_t>(0x20 | (toggle ? 0x10 : 0))};
    segmented_.toggle = !toggle;
    if (!last)
        return;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < segmented_.bytes.size(); ++i)
        v |= static_cast<std::uint32_t>(segmented_.bytes[i]) << (8 * i);
    segmented_ = {};
    // A refusal takes the form of an abort frame, so write() gets a copy, and the segment
    // confirmation in out survives unless that copy became an abort.
    SdoFrame stored = out;
    write(key, v, t, stored);
    if (stored[0] == 0x80)
        out = stored; // the value was refused
}

// The caller has checked that the key exists and that the width fits. Control word, mode and
// target act at once; other objects are only stored and count when they are next read.
void Drive::write(const Key& key, std::uint32_t v, double t, SdoFrame& out) {
    const auto it = dictionary_.find(key);
    switch (key.first) {
    case 0x6040:
        writeControlWord(static_cast<std::uint16_t>(v), t);
        return;
    case 0x6060:
        if (v != 1 && v != 6) {
            abort(key, 0x06090030, out); // value range
            return;
        }
        it->second.value = v;
        if (v == 6 && enabled()) {
            // Homing starts with the mode, also from a referenced state.
            referenced_ = false;
            homing_ = true;
            homingStart_ = position_;
            moving_ = pendingTarget_ = false;
        } else if (v == 1 && !homing_ && commanded_ != position_ && enabled()) {
            startMove(commanded_, t); // the target written during homing
        } else if (v == 1) {
            // Mode 1 ends a homing run that is still under way, and referenced_ stays false.
            homing_ = false;
        }
        return;
    case 0x607A: {
        it->second.value = v;
        // With the polarity bit set, a written 500 becomes the internal target -500.
        const double target = polarity() * static_cast<double>(asSigned(v));
        if (!enabled())
            return; // kept; a move starts with a target written in operation enabled
        if (value(0x6060, 0) == 6) {
            target_ = commanded_ = target; // taken when the mode changes back
            return;
        }
        startMove(target, t);
        return;
    }
    default:
        it->second.value = v;
        return;
    }
}

} // namespace ecostepsim
