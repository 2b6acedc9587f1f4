#include "Drovan/pase/PaseMotor.h"

#include "Drovan/core/Encoder.h"
#include "Drovan/core/MotionPacer.h"
#include "Drovan/pase/Pasedrv.h"
#include "services/CfgKeyReader.h"
#include "services/CfgParameter.h"
#include "services/lxguard.h"

#include <climits>
#include <cmath>
#include <numbers>

namespace {

constexpr const char* kUnit = "PaseMotor";
constexpr int kPollMs = 20;
constexpr int kStopSettleMs = 500;

long lTruncated(double value) {
    if (!(std::fabs(value) < static_cast<double>(LONG_MAX)))
        return 0;
    return static_cast<long>(value);
}

// The step nearest to a target: a product such as 0.29 * 100 lies just below its whole number.
bool bNearestStep(double steps, long& step) {
    const double rounded = std::round(steps);
    if (!(std::fabs(rounded) < static_cast<double>(LONG_MAX)))
        return false;
    step = static_cast<long>(rounded);
    return true;
}

} // namespace

TPaseMotor::TPaseMotor() = default;

// A moving axis is stopped first; a failure of that is dropped, the axis goes anyway.
TPaseMotor::~TPaseMotor() {
    if (driver_) {
        try {
            if (IsMotorOn())
                Stop();
        } catch (unsigned long) {
            lx::deleteError();
        }
    }
    vRelease();
}

void TPaseMotor::vRelease() {
    pEncoder = nullptr;
    encoder_.reset();
    pDriver = nullptr;
    driver_.reset();
}

void TPaseMotor::vSetEncoder(std::unique_ptr<TEncoder> encoder) {
    pEncoder = nullptr;
    encoder_ = std::move(encoder);
    pEncoder = encoder_.get();
}

void TPaseMotor::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        vRelease();
        TMotor::InitInstance(cfgFile, motorId);
        log.vWrite(1, "TPaseMotor%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId, cfgFile,
                   motorId);
        // Speeds go to the controller in percent of the maximum speed.
        if (!(dMaxSpeed > 0) || !std::isfinite(dMaxSpeed))
            lx::CfgKeyReader::motor(cfgFile, motorId)
                .throwInvalid("MAXSPEED", kUnit, __LINE__, std::to_string(dMaxSpeed));
        // An axis whose configuration failed holds no line.
        struct TReleaseOnFailure {
            TPaseMotor& axis;
            bool done = false;
            ~TReleaseOnFailure() {
                if (!done)
                    axis.vRelease();
            }
        } release{*this};
        driver_ = std::make_unique<TPaseMotorDriver>(dMaxSpeed);
        pDriver = driver_.get();
        driver_->InitInstance(cfgFile, motorId);
        const double translation = driver_->dGetTranslation();
        if (translation == 0 || !std::isfinite(translation))
            lx::CfgKeyReader::motorDriver(cfgFile, motorId)
                .throwInvalid("TRANSLATION", kUnit, __LINE__, std::to_string(translation));
        driver_->Init();
        auto encoder = std::make_unique<TPaseEncoder>(pDriver, dInitPosition, translation);
        encoder->SetDevice(iDevice);
        encoder->SetInvers(iInvers);
        vSetEncoder(std::move(encoder));
        release.done = true;
        if (driver_->ulGetReferenceOk())
            SetInitOk(1);
        log.vWrite(1, "TPaseMotor%d::InitInstance() Ende", iMotorId);
    });
}

int TPaseMotor::iReferenceRun() {
    const int result = bChannelB() ? driver_->RefB() : driver_->RefA();
    if (result != 0) {
        log.vWrite(1, "TPaseMotor%d: reference run failed: %d (%s)", iMotorId, result,
                   driver_->cpGetErrorText());
        iInitOk = 0;
    }
    return result;
}

// A reference run that failed leaves the axis uninitialised and returns the driver's code.
int TPaseMotor::Init(int mode) {
    LX_GUARDED({
        log.vWrite(1, "TPaseMotor%d::Init(%d)", iMotorId, mode);
        if (!driver_)
            return 3;
        TMotor::Init(mode);
        if (mode == 0) {
            const int result = iReferenceRun();
            if (result != 0)
                return result;
        }
        iInitOk = 1;
        if (mode == 0 && bMoveToNormPosAfterInit)
            return MoveToAndWait(dGetNormPosition());
        return 0;
    });
}

long TPaseMotor::lAccelerationPercent() const {
    if (!(dMaxAcceleration > 0))
        return 100;
    return lTruncated(100 * dNormAcceleration / dMaxAcceleration);
}

double TPaseMotor::_dGetSpeedPercent(double speed) {
    return dMaxSpeed != 0 ? 100 * speed / dMaxSpeed : 0.0;
}

// A motion the controller did not start is refused (1), never reported as under way.
int TPaseMotor::MoveTo(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TPaseMotor%d::MoveTo(%.5lf)", iMotorId, pos);
        if (!driver_ || !pEncoder) {
            log.vWrite(1, "TPaseMotor%d::MoveTo() no driver", iMotorId);
            return 3;
        }
        const int refused = TMotor::MoveTo(pos);
        if (refused != 0)
            return refused;
        double target = pos - (pEncoder->GetToOffset() - dEncRefPosition);
        if (iInvers)
            target = 360 - target;
        long steps = 0;
        if (!bNearestStep(driver_->dGetTranslation() * target, steps))
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Target %lf outside the controller's range",
                            pos);
        const double speedPercent = _dGetSpeedPercent(dSpeed);
        const long accelerationPercent = lAccelerationPercent();
        const int result = bChannelB() ? driver_->MoveToB(steps, speedPercent, accelerationPercent)
                                       : driver_->MoveToA(steps, speedPercent, accelerationPercent);
        if (result != 0) {
            log.vWrite(1, "TPaseMotor%d::MoveTo(%.5lf) controller error %d", iMotorId, pos, result);
            iStatus = 0;
            return 1;
        }
        iStatus = GetDirection();
        return 0;
    });
}

int TPaseMotor::MoveToAndWait(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TPaseMotor%d::MoveToAndWait(%.5lf)", iMotorId, pos);
        const int result = MoveTo(pos);
        if (result != 0)
            return result;
        // A wait that ran out is reported, also when the driver returns it instead of raising it.
        const int waited = driver_->iWaitUntilEnd();
        iStatus = 0;
        return waited;
    });
}

int TPaseMotor::Move(double delta) {
    LX_GUARDED({
        if (!driver_ || !pEncoder)
            return 3;
        return MoveTo(GetPosition() + delta);
    });
}

int TPaseMotor::MoveAndWait(double delta) {
    LX_GUARDED({
        if (!driver_ || !pEncoder)
            return 3;
        return MoveToAndWait(GetPosition() + delta);
    });
}

int TPaseMotor::IsMotorOn() {
    LX_GUARDED({
        if (iStatus == 0 || !driver_)
            return 0;
        if ((bChannelB() ? driver_->IsMovingB() : driver_->IsMovingA()) == 1)
            return 1;
        iStatus = 0;
        return 0;
    });
}

// A stop the controller refused is reported.
int TPaseMotor::Stop() {
    LX_GUARDED({
        log.vWrite(1, "TPaseMotor%d::Stop()", iMotorId);
        if (!driver_)
            return 3;
        const int result = bChannelB() ? driver_->StopB() : driver_->StopA();
        SleepMS(kStopSettleMs);
        iStatus = 0;
        return result;
    });
}

// Ends when the axis is within the tolerance of the position or stands, at the latest after the
// driver's wait for the end of a motion.
int TPaseMotor::WaitPosition(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TPaseMotor%d::WaitPosition(%.5lf)", iMotorId, pos);
        if (iStatus != 1 && iStatus != -1)
            return 1;
        const unsigned long deadline = lx::timeGetTime() + TPaseMotorDriver::kWaitUntilEndMs;
        // Each reading gives the least time the rest of the way needs at the axis's speed: the
        // polls are spaced by it, and come every 20 ms near the position.
        lx::TMotionPacer pacer(kPollMs);
        while (IsMotorOn()) {
            const double actual = GetPosition();
            const unsigned long now = lx::timeGetTime();
            if (std::fabs(actual - pos) < dToleranz || now >= deadline)
                break;
            pacer.vSetRemaining(dSpeed > 0 ? std::fabs(pos - actual) / dSpeed : 0.0);
            pacer.vPause(static_cast<long>(deadline - now));
        }
        iStatus = 0;
        return std::fabs(GetPosition() - pos) < dToleranz ? 0 : 1;
    });
}

double TPaseMotor::dCalculateTime(double pos1, double pos2, double speed) {
    switch (iAccelerationMode) {
    case 0:
        return dCalculateTimeOld(pos1, pos2, speed);
    case 1:
        return dCalculateTimeSin2(pos1, pos2, speed);
    default:
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid mode AccelerationMode=%d",
                        iAccelerationMode);
    }
}

// Sine-squared ramps of the normal acceleration; without an acceleration the ramps are neglected.
double TPaseMotor::dCalculateTimeSin2(double pos1, double pos2, double speed) {
    const double d = std::fabs(pos2 - pos1);
    if (!(speed > 0) || !std::isfinite(d))
        return 0.0;
    if (!(dNormAcceleration > 0))
        return d / speed;
    const double tA = 2 * std::numbers::pi * speed / dNormAcceleration;
    const double sA = speed * tA * 0.125;
    const double rest = d - 2 * sA;
    if (rest > 0)
        return 2 * (tA * 0.25 * 1.1) + rest / speed;
    const double shortRamp = std::sqrt(16 * std::numbers::pi * (d * 0.5) / dNormAcceleration);
    return 2 * (shortRamp * 0.25 * 1.1);
}

// The controller's linear ramps in its percent units, with the acceleration that MoveTo sends (100 %
// without a maximum acceleration). Even a move of no distance takes its shortest ramps. A ramp
// time below 0 (a normal acceleration far above the maximum) counts as none.
double TPaseMotor::dCalculateTimeOld(double pos1, double pos2, double speed) {
    const double h = std::fabs(pos1 - pos2) * 0.5;
    if (!(speed > 0) || !std::isfinite(h))
        return 0.0;
    const double a = dMaxAcceleration > 0 ? 100 * dNormAcceleration / dMaxAcceleration : 100.0;
    const double p = std::trunc(_dGetSpeedPercent(speed));
    double tA = bChannelB() ? p * (128 - a) * 0.001 * 10 / 7 : (192 - 1.8 * a) * p * 0.001 * 0.5;
    if (!(tA > 0) || !std::isfinite(tA))
        tA = 0;
    const double s = 0.5 * speed * tA;
    double t = 0;
    if (s >= h)
        t = s > 0 ? std::max(std::sqrt(h / s) * tA, 0.25 * tA) : 0.0;
    else
        t = (h - s) / speed + tA;
    return 2 * t;
}

bool TPaseMotor::bReadSwitches(TAxisSwitches& switches) {
    if (!driver_)
        return false;
    const long status = bChannelB() ? driver_->GetStatusFlagB() : driver_->GetStatusFlagA();
    switches.iLow = (status & paseFlagEND_MINUS) ? 1 : 0;
    switches.iHigh = (status & paseFlagEND_PLUS) ? 1 : 0;
    return true;
}
