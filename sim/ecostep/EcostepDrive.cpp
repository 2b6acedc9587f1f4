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
    return std::fabs(static_cast<double>(asSigned(raw))) / 64.0;
}

double accelerationOf(std::uint32_t raw) {
    const double a = std::fabs(static_cast<double>(asSigned(raw))) * 16.0;
    return a > 0 ? a : 1e9; // 0: at once
}

} // namespace

TDrive::TDrive(TDriveConfig config) : config_(config) {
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
        {0x6067, 0, config.ulPositionWindow, 4, true},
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
        {0x608F, 1, config.ulEncoderResolution, 4, false},
        {0x60F6, 1, config.ulEncoderResolution == 0 ? 2000u : 0u, 2, false},
        {0x6098, 0, 0, 1, true},
        {0x6099, 1, 0, 4, true},
        {0x6099, 2, 0, 4, true},
        {0x609A, 0, 0, 4, true},
        {0x60FB, 1, 0, 2, true},
        {0x60FD, 0, config.bEnableInput ? kEnableInput : 0u, 4, false},
        {0x60FE, 1, 0, 4, true},
        {0x6410, 0x1D, config.ulEncoderType, 4, false},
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
        {0x2701, 2, static_cast<std::uint32_t>(config.iOutputMode), 1, true},
    };
    for (const auto& o : objects)
        dictionary_[{o.index, o.sub}] = {o.value, o.size, o.writable};
    dPos_ = dTarget_ = dCommanded_ = static_cast<double>(config.lStartPosition);
    bReferenced_ = config.bReferenced || (config.ulEncoderType & 0xF) == 3;
    bCommutated_ = config.iOutputMode == 1;
}

void TDrive::vSetMisbehaviour(const TDriveMisbehaviour& misbehaviour) {
    std::lock_guard lock(mutex_);
    misbehaviour_ = misbehaviour;
}

void TDrive::vSetEnableInput(bool high) {
    std::lock_guard lock(mutex_);
    vAdvance(now());
    std::uint32_t& inputs = value(0x60FD, 0);
    inputs = high ? inputs | kEnableInput : inputs & ~kEnableInput;
    if (!high && state_ != EState::SwitchOnDisabled && state_ != EState::ReadyToSwitchOn)
        vEnterFault(kErrExternalEnable, 0x5441);
}

void TDrive::vInjectFault(std::uint32_t errorRegister, std::uint16_t errorCode) {
    std::lock_guard lock(mutex_);
    vAdvance(now());
    vEnterFault(errorRegister, errorCode);
}

void TDrive::vSetTriggerSource(std::function<bool()> source) {
    std::lock_guard lock(mutex_);
    trigger_ = std::move(source);
    bTriggerLevel_ = false;
}

void TDrive::vSetObject(int index, int subindex, std::uint32_t v) {
    std::lock_guard lock(mutex_);
    dictionary_.at({index, subindex}).ulValue = v;
}

std::uint32_t TDrive::ulObject(int index, int subindex) {
    std::lock_guard lock(mutex_);
    vAdvance(now());
    return ulRead({index, subindex});
}

TDriveState TDrive::state() {
    std::lock_guard lock(mutex_);
    vAdvance(now());
    TDriveState s;
    s.dPosition = dPos_;
    s.dVelocity = dVel_;
    s.uiControlWord = static_cast<std::uint16_t>(value(0x6040, 0));
    s.uiStatusWord = uiStatusWord();
    s.iMode = static_cast<int>(value(0x6060, 0));
    s.ulErrorRegister = value(0x2600, 2);
    s.bHoming = bHoming_;
    s.bMoving = bMoving_;
    s.ulRequests = ulRequests_;
    return s;
}

double TDrive::dPolarity() const {
    return (dictionary_.at({0x607E, 0}).ulValue & 0x80) ? -1.0 : 1.0;
}

std::uint16_t TDrive::uiStatusWord() const {
    std::uint16_t word = 0x10; // voltage enabled
    switch (state_) {
    case EState::SwitchOnDisabled:
        word |= 0x40;
        break;
    case EState::ReadyToSwitchOn:
        word |= 0x21;
        break;
    case EState::SwitchedOn:
        word |= 0x23;
        break;
    case EState::OperationEnabled:
        word |= 0x27;
        break;
    case EState::QuickStop:
        word |= 0x07;
        break;
    case EState::Fault:
        word |= 0x08;
        break;
    }
    if (bTargetReached_)
        word |= 0x400;
    if (bHoming_ == false && bReferenced_ && dictionary_.at({0x6060, 0}).ulValue == 6)
        word |= 0x1000; // homing attained
    if (bCommutated_)
        word |= 0x4000;
    if (bReferenced_)
        word |= 0x8000;
    return word;
}

void TDrive::vEnterFault(std::uint32_t errorRegister, std::uint16_t errorCode) {
    state_ = EState::Fault;
    value(0x2600, 2) |= errorRegister;
    value(0x603F, 0) = errorCode;
    bMoving_ = bHoming_ = bPendingTarget_ = false;
    dVel_ = 0;
    dTarget_ = dCommanded_ = dPos_;
    bTargetReached_ = true;
}

bool TDrive::bAtTarget() const {
    const std::uint32_t window = dictionary_.at({0x6067, 0}).ulValue;
    if (window == 0xFFFFFFFFu)
        return true; // window control off
    return std::fabs(dCommanded_ - dPos_) <= std::max(0.5, static_cast<double>(window));
}

void TDrive::vStartMove(double target, double t) {
    dTarget_ = dCommanded_ = target;
    bStalled_ = false;
    if (misbehaviour_.bNeverReachTarget) {
        const double shortBy = std::min(100.0, std::max(1.0, std::fabs(target - dPos_) / 2));
        dTarget_ = target - (target >= dPos_ ? shortBy : -shortBy);
        bStalled_ = true;
    } else if (config_.lSettle > 0) {
        const double settle = static_cast<double>(config_.lSettle);
        dTarget_ =
            std::fabs(target - dPos_) <= settle ? dPos_ : target - (target >= dPos_ ? settle : -settle);
    }
    if (std::fabs(dTarget_ - dPos_) <= 0.5 && std::fabs(dVel_) < 1 && !bStalled_) {
        dVel_ = 0;
        bMoving_ = false;
        dPos_ = dTarget_; // already there
        bTargetReached_ = bAtTarget();
        return;
    }
    dStartAt_ = t + misbehaviour_.iSetpointLatencyMs / 1000.0;
    if (misbehaviour_.iSetpointLatencyMs > 0) {
        bPendingTarget_ = true; // target reached stays as it was until the drive takes the set-point
        return;
    }
    bMoving_ = true;
    bTargetReached_ = false;
}

void TDrive::vAdvance(double t) {
    if (dLast_ < 0) {
        dLast_ = t;
        return;
    }
    if (dCommutationDone_ >= 0 && t >= dCommutationDone_) {
        dCommutationDone_ = -1;
        if (misbehaviour_.bNoCommutation && state_ == EState::OperationEnabled)
            vEnterFault(kErrNoCommutation, 0x7122);
        else
            bCommutated_ = true;
    }
    long steps = static_cast<long>((t - dLast_) / kStepSeconds);
    steps = std::min(steps, kMaxSteps);
    for (long i = 0; i < steps; ++i) {
        dLast_ += kStepSeconds;
        if (bPendingTarget_ && dLast_ >= dStartAt_) {
            bPendingTarget_ = false;
            bMoving_ = true;
            bTargetReached_ = false;
        }
        vStep(kStepSeconds);
    }
    if (steps == kMaxSteps)
        dLast_ = t;
}

void TDrive::vStep(double h) {
    if (!bMoving_ && !bHoming_)
        return;
    if (state_ == EState::Fault)
        return;
    double vmax = 0;
    double accel = 0;
    double decel = 0;
    double target = dTarget_;
    if (bHoming_) {
        vmax = velocityOf(value(0x6099, 1));
        accel = decel = accelerationOf(value(0x609A, 0));
        target = static_cast<double>(config_.lReferenceSwitch);
        if (misbehaviour_.bFaultDuringHoming &&
            std::fabs(dPos_ - dHomingStart_) >= std::fabs(target - dHomingStart_) / 2) {
            vEnterFault(kErrFollowing, 0x8611);
            return;
        }
    } else {
        vmax = std::min(velocityOf(value(0x6081, 0)), velocityOf(value(0x607F, 0)));
        accel = accelerationOf(value(0x6083, 0));
        decel = accelerationOf(value(0x6084, 0));
    }
    if (state_ == EState::QuickStop) {
        vmax = 0;
        decel = accelerationOf(value(0x6085, 0));
    } else if (state_ != EState::OperationEnabled) {
        vmax = 0;
        decel = 1e9;
    }
    const double dist = target - dPos_;
    const double dir = dist >= 0 ? 1.0 : -1.0;
    if (std::fabs(dist) <= 0.5 && std::fabs(dVel_) <= decel * h) {
        vArrive(target);
        return;
    }
    const double stopDist = dVel_ * dVel_ / (2 * decel);
    if (vmax <= 0 || dVel_ * dir < 0 || std::fabs(dist) <= stopDist) {
        // Slow down: for the target, for a speed of 0 (stop in place) or when moving away.
        const double dv = decel * h;
        dVel_ = std::fabs(dVel_) <= dv ? 0.0 : dVel_ - (dVel_ > 0 ? dv : -dv);
        if (vmax <= 0 && dVel_ == 0)
            return; // standing until there is a speed again
    } else {
        dVel_ += dir * accel * h;
        if (std::fabs(dVel_) > vmax)
            dVel_ = dir * vmax;
    }
    const double next = dPos_ + dVel_ * h;
    if ((target - next) * dir <= 0) {
        vArrive(target);
        return;
    }
    dPos_ = next;
}

void TDrive::vArrive(double target) {
    dPos_ = target;
    dVel_ = 0;
    if (bHoming_) {
        bHoming_ = false;
        bReferenced_ = true;
        dPos_ = dTarget_ = dCommanded_ = static_cast<double>(asSigned(value(0x607C, 0)));
        bTargetReached_ = true;
        return;
    }
    bMoving_ = false;
    bTargetReached_ = !bStalled_ && bAtTarget();
}

void TDrive::vWriteControlWord(std::uint16_t word, double t) {
    const std::uint16_t previous = static_cast<std::uint16_t>(value(0x6040, 0));
    value(0x6040, 0) = word;
    if (state_ == EState::Fault) {
        if ((word & 0x80) && !(previous & 0x80)) {
            const bool enableLow = (value(0x60FD, 0) & kEnableInput) == 0;
            if (enableLow)
                return; // the cause remains
            value(0x2600, 2) = 0;
            value(0x603F, 0) = 0;
            state_ = EState::SwitchOnDisabled;
        }
        return;
    }
    if (word & 0x80)
        return;
    const int command = word & 0x0F;
    if ((word & 0x02) == 0) { // disable voltage
        state_ = EState::SwitchOnDisabled;
    } else if ((word & 0x04) == 0) { // quick stop
        if (state_ == EState::OperationEnabled)
            state_ = EState::QuickStop;
        else
            state_ = EState::SwitchOnDisabled;
    } else if (command == 0x06) { // shut down
        state_ = EState::ReadyToSwitchOn;
    } else if (command == 0x07) { // switch on
        state_ = EState::SwitchedOn;
    } else if (command == 0x0F) { // enable operation
        if (state_ != EState::OperationEnabled) {
            state_ = EState::OperationEnabled;
            if (!bCommutated_ && dCommutationDone_ < 0)
                dCommutationDone_ = t + config_.iCommutationMs / 1000.0;
            if (value(0x6060, 0) == 6 && !bReferenced_) {
                bHoming_ = true;
                dHomingStart_ = dPos_;
            }
        }
    }
    if (state_ != EState::OperationEnabled && state_ != EState::QuickStop) {
        bMoving_ = bHoming_ = bPendingTarget_ = false;
        dVel_ = 0;
        dTarget_ = dCommanded_ = dPos_;
        bTargetReached_ = true;
    }
}

void TDrive::vSampleTrigger() {
    if (!trigger_)
        return;
    const bool level = trigger_();
    if (level && !bTriggerLevel_)
        value(0x21C0, 3) = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(dPos_)));
    bTriggerLevel_ = level;
}

std::uint32_t TDrive::ulRead(const Key& key) {
    const double polarity = dPolarity();
    switch (key.first) {
    case 0x6041:
        return uiStatusWord();
    case 0x6061:
        return value(0x6060, 0);
    case 0x6063:
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(dPos_ * polarity)));
    case 0x6069:
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(dVel_ * 64 * polarity)));
    case 0x21C0:
        if (key.second == 3)
            return static_cast<std::uint32_t>(
                static_cast<std::int32_t>(polarity * static_cast<double>(asSigned(value(0x21C0, 3)))));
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
    return dictionary_.at(key).ulValue;
}

std::uint32_t TDrive::ulAbort(const Key& key, std::uint32_t code, TSdoFrame& out) {
    out = {0x80, static_cast<std::uint8_t>(key.first & 0xFF), static_cast<std::uint8_t>(key.first >> 8),
           static_cast<std::uint8_t>(key.second)};
    for (int i = 0; i < 4; ++i)
        out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(code >> (8 * i));
    return code;
}

TSdoFrame TDrive::answer(const TSdoFrame& request) {
    std::lock_guard lock(mutex_);
    const double t = now();
    vAdvance(t);
    ++ulRequests_;
    vSampleTrigger();
    const Key key{request[1] | (request[2] << 8), request[3]};
    TSdoFrame out{};
    const int ccs = request[0] >> 5;
    if (ccs == 0) { // download segment
        vSegment(request, t, out);
        return out;
    }
    segmented_ = {}; // an initiate or an abort ends an open segmented download
    if (ccs == 4) {
        ulAbort(key, kAbortCommand, out);
        return out; // not to be sent (bIsClientAbort)
    }
    const auto it = dictionary_.find(key);
    if (ccs != 1 && ccs != 2) {
        ulAbort(key, kAbortCommand, out);
        return out;
    }
    if (it == dictionary_.end()) {
        ulAbort(key, kAbortNoObject, out);
        return out;
    }
    if (ccs == 2) { // upload
        const std::uint32_t v = ulRead(key);
        const int size = it->second.iSize;
        out = {static_cast<std::uint8_t>(0x43 | ((4 - size) << 2)), request[1], request[2], request[3]};
        for (int i = 0; i < size; ++i)
            out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        return out;
    }
    if (!it->second.bWritable) {
        ulAbort(key, kAbortReadOnly, out);
        return out;
    }
    if ((request[0] & 0x02) == 0) { // initiate a segmented download
        segmented_.key = key;
        segmented_.bSized = (request[0] & 0x01) != 0;
        for (int i = 0; i < 4; ++i)
            segmented_.ulSize |= static_cast<std::uint32_t>(request[4 + static_cast<std::size_t>(i)])
                                 << (8 * i);
        if (segmented_.bSized && segmented_.ulSize != static_cast<std::uint32_t>(it->second.iSize)) {
            segmented_ = {};
            ulAbort(key, kAbortLength, out);
            return out;
        }
        segmented_.bOpen = true;
        out = {0x60, request[1], request[2], request[3]};
        return out;
    }
    // Expedited download with its size.
    if ((request[0] & 0x03) != 0x03) {
        ulAbort(key, kAbortCommand, out);
        return out;
    }
    const int size = 4 - ((request[0] >> 2) & 3);
    if (size != it->second.iSize) {
        ulAbort(key, kAbortLength, out);
        return out;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= static_cast<std::uint32_t>(request[4 + static_cast<std::size_t>(i)]) << (8 * i);
    out = {0x60, request[1], request[2], request[3]};
    vWrite(key, v, t, out);
    return out;
}

void TDrive::vSegment(const TSdoFrame& request, double t, TSdoFrame& out) {
    if (!segmented_.bOpen) {
        ulAbort({0, 0}, kAbortCommand, out);
        return;
    }
    const Key key = segmented_.key;
    const bool toggle = (request[0] & 0x10) != 0;
    if (toggle != segmented_.bToggle) {
        segmented_ = {};
        ulAbort(key, kAbortToggle, out);
        return;
    }
    const int count = 7 - ((request[0] >> 1) & 7);
    segmented_.bytes.insert(segmented_.bytes.end(), request.begin() + 1, request.begin() + 1 + count);
    const int size = dictionary_.at(key).iSize;
    const bool last = (request[0] & 0x01) != 0;
    const std::size_t expected = segmented_.bSized ? segmented_.ulSize : static_cast<std::uint32_t>(size);
    if (segmented_.bytes.size() > expected || (last && segmented_.bytes.size() != expected)) {
        segmented_ = {};
        ulAbort(key, kAbortLength, out);
        return;
    }
    out = {static_cast<std::uint8_t>(0x20 | (toggle ? 0x10 : 0))};
    segmented_.bToggle = !toggle;
    if (!last)
        return;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < segmented_.bytes.size(); ++i)
        v |= static_cast<std::uint32_t>(segmented_.bytes[i]) << (8 * i);
    segmented_ = {};
    TSdoFrame stored = out;
    vWrite(key, v, t, stored);
    if (stored[0] == 0x80)
        out = stored; // the value was refused
}

void TDrive::vWrite(const Key& key, std::uint32_t v, double t, TSdoFrame& out) {
    const auto it = dictionary_.find(key);
    switch (key.first) {
    case 0x6040:
        vWriteControlWord(static_cast<std::uint16_t>(v), t);
        return;
    case 0x6060:
        if (v != 1 && v != 6) {
            ulAbort(key, 0x06090030, out); // value range
            return;
        }
        it->second.ulValue = v;
        if (v == 6 && bEnabled()) {
            // Homing starts with the mode, also from a referenced state.
            bReferenced_ = false;
            bHoming_ = true;
            dHomingStart_ = dPos_;
            bMoving_ = bPendingTarget_ = false;
        } else if (v == 1 && !bHoming_ && dCommanded_ != dPos_ && bEnabled()) {
            vStartMove(dCommanded_, t); // the target written during homing
        } else if (v == 1) {
            bHoming_ = false;
        }
        return;
    case 0x607A: {
        it->second.ulValue = v;
        const double target = dPolarity() * static_cast<double>(asSigned(v));
        if (!bEnabled())
            return; // kept; a move starts with a target written in operation enabled
        if (value(0x6060, 0) == 6) {
            dTarget_ = dCommanded_ = target; // taken when the mode changes back
            return;
        }
        vStartMove(target, t);
        return;
    }
    default:
        it->second.ulValue = v;
        return;
    }
}

} // namespace ecostepsim
