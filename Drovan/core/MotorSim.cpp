/*
 * Simulates an axis by evaluating a motion profile against the steady clock, without a controller.
 * MoveTo sets the start and end points, calcParam derives the corner points dP0 to dP3 and the
 * times dT0 to dT3, and dStartTime anchors them. Position, speed and the moving state are computed
 * from these on demand, so no thread or timer advances the axis. The profile lives in raw
 * coordinates; dRaw and dUser convert at the interface. Stopping or setting a position rewrites
 * the same profile fields.
 */
#include "Drovan/core/MotorSim.h"

#include "Drovan/core/Encoder.h"
#include "platform/MessageHook.h"
#include "services/CfgKeyReader.h"
#include "services/CfgParameter.h"
#include "services/lxguard.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kUnit = "Motorsim";
// Longest sleep of a wait between two rounds of the user interface.
constexpr int kWaitSliceMs = 20;

bool bPositiveFinite(double value) {
    return value > 0 && std::isfinite(value);
}

} // namespace

// Every axis draws its own noise.
TSimMotor::TSimMotor() : noise_(std::random_device{}()) {}

// pEncoder points to the object encoder_ owns, so it is cleared first and the base class
// destructor finds no dangling pointer.
TSimMotor::~TSimMotor() {
    pEncoder = nullptr;
    encoder_.reset();
}

// Seconds of the services' steady counter: the tick source of the millisecond tick, at full resolution.
double TSimMotor::dNow() {
    return TExactDateTime::dGetStartPerfCounter();
}

double TSimMotor::dEncoderOffset() const {
    return pEncoder ? pEncoder->GetToOffset() : 0.0;
}

// With an encoder offset of 10 and a reference position of 0, user position 40 gives raw 30, or
// 330 on a mirrored axis. dUser is the exact inverse and must change along with this.
double TSimMotor::dRaw(double userPos) const {
    const double raw = userPos - (dEncoderOffset() - dEncRefPosition);
    return iInvers ? 360.0 - raw : raw;
}

double TSimMotor::dUser(double rawPos) const {
    return (iInvers ? 360.0 - rawPos : rawPos) + dEncoderOffset() - dEncRefPosition;
}

// With dT3 at 0 the axis counts as resting at once, which is how Init and iQuickStop end a motion.
bool TSimMotor::bMoving() const {
    return dNow() - dStartTime < dT3;
}

// The end of the profile is known, so the wait sleeps towards it in short slices between rounds of
// the user interface instead of spinning.
void TSimMotor::vWaitUntilStopped() {
    while (bMoving()) {
        plat::processPendingEvents();
        const double remainingMs = (dT3 - (dNow() - dStartTime)) * 1000.0;
        SleepMS(std::clamp(static_cast<int>(std::ceil(remainingMs)), 1, kWaitSliceMs));
    }
}

// Sets the points only, not the times, so a running profile has to be ended separately for the
// axis to count as stopped.
void TSimMotor::vRestAt(double rawPos) {
    dP0 = dP1 = dP2 = dP3 = rawPos;
}

void TSimMotor::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        lx::checkConfigFile(cfgFile, kUnit, __LINE__);
        vOpenLog(cfgFile, motorId);
        log.vWrite(1, "TSimMotor%d::InitInstance(%s %d)", motorId, cfgFile, motorId);
        TRFFctnCallDepthObserver depth(log);
        int noise = 1;
        if (lx::CfgKeyReader::motor(cfgFile, motorId).integer("PositionNoise", noise))
            bPositionNoise = noise != 0;
        TMotor::InitInstance(cfgFile, motorId);
        dStartTime = dT0 = dT1 = dT2 = dT3 = 0;
        vRestAt(0);
        pEncoder = nullptr;
        encoder_ = std::make_unique<TStepEncoder>(nullptr, dInitPosition, 1.0);
        encoder_->SetInvers(iInvers);
        pEncoder = encoder_.get();
        log.vWrite("TSimMotor%d::InitInstance() Ende", iMotorId);
    });
}

// Places the axis at dInitPosition without travel. Mode 0 then starts a move to dNormPosition and
// returns without waiting for its end.
int TSimMotor::Init(int mode) {
    LX_GUARDED({
        log.vWrite(1, "TSimMotor%d::Init()", iMotorId);
        TRFFctnCallDepthObserver depth(log);
        TMotor::Init(mode);
        vRestAt(dRaw(dInitPosition));
        dStartTime = dT0 = dT1 = dT2 = dT3 = 0;
        dSpeed = dNormSpeed;
        iDirection = 1;
        iInitOk = 1;
        if (mode == 0)
            MoveTo(dNormPosition);
        log.vWrite(1, "Ende TSimMotor%d::Init() -> Ret: %d", iMotorId, 0);
        return 0;
    });
}

int TSimMotor::CheckInitCondition() {
    return 1;
}

double TSimMotor::dGetNormPosition() const {
    log.vWrite(1, "TSimMotor%d::dGetNormPosition(): NormPos: %.3lf", iMotorId, dNormPosition);
    return dNormPosition;
}

// A zero (or unusable) acceleration or speed gives no profile: such a move is refused.
int TSimMotor::MoveTo(double pos) {
    // Returns 0 when the move has started, 2 while another is running, 1 when no usable profile
    // results, or the code of the base class. The new profile starts at the exact end point dP3 of
    // the last one, not at the noisy reading, so errors do not add up over many moves.
    LX_GUARDED({
        log.vWrite(1, "TSimMotor%d::MoveTo(%lf)", iMotorId, pos);
        TRFFctnCallDepthObserver depth(log);
        if (IsMotorOn())
            return 2;
        if (!bPositiveFinite(dNormAcceleration) || !bPositiveFinite(dSpeed)) {
            log.vWrite(
                1,
                "TSimMotor%d::MoveTo(%lf) Acceleration: %lf unit/s^2, Speed: %lf unit/s: no motion profile, "
                "move refused!",
                iMotorId, pos, dNormAcceleration, dSpeed);
            return 1;
        }
        const int result = TMotor::MoveTo(pos);
        if (result != 0)
            return result;
        dP0 = dP3;
        dP3 = dRaw(pos);
        calcParam();
        if (!std::isfinite(dT3)) {
            log.vWrite(1, "TSimMotor%d::MoveTo(%lf) travel time out of range, move refused!", iMotorId, pos);
            // dP0 still holds the former resting point, so the axis stays where it was.
            vRestAt(dP0);
            dT0 = dT1 = dT2 = dT3 = 0;
            return 1;
        }
        dStartTime = dNow();
        log.vWrite(1, "TSimMotor%d::MoveTo()", iMotorId);
        return 0;
    });
}

int TSimMotor::Move(double delta) {
    LX_GUARDED({ return MoveTo(GetPosition() + delta); });
}

int TSimMotor::MoveToAndWait(double pos) {
    LX_GUARDED({
        const int result = MoveTo(pos);
        if (result != 0)
            return result;
        vWaitUntilStopped();
        log.vWrite(1, "TSimMotor%d::MoveToAndWait()", iMotorId);
        return 0;
    });
}

int TSimMotor::MoveAndWait(double delta) {
    LX_GUARDED({
        const int result = MoveTo(GetPosition() + delta);
        if (result != 0)
            return result;
        vWaitUntilStopped();
        log.vWrite(1, "TSimMotor%d::MoveAndWait()", iMotorId);
        return 0;
    });
}

int TSimMotor::IsMotorOn() {
    const int on = bMoving();
    log.vWrite(1, "TSimMotor%d::IsMotorOn()=%d", iMotorId, on);
    return on;
}

void TSimMotor::calcParam() {
    const double a = dNormAcceleration;
    const double v = dSpeed;
    dT0 = 0;
    if (!bPositiveFinite(a) || !bPositiveFinite(v)) {
        vRestAt(dP0);
        dT1 = dT2 = dT3 = 0;
        return;
    }
    // The sign follows the path, not the direction: MoveTo takes the direction from a noisy
    // reading, which for a near target may lie beyond it and would run the profile backwards.
    const double distance = dP3 - dP0;
    // For a zero distance the sign comes from iDirection, turned round on a mirrored axis because
    // raw and user positions then run in opposite directions.
    dSign_ = distance > 0 ? 1.0 : (distance < 0 ? -1.0 : (iInvers ? -iDirection : iDirection));
    // Speed and acceleration are copied so that a later change of dSpeed does not distort the
    // profile under way.
    dProfileSpeed_ = v;
    dProfileAcceleration_ = a;
    // With a = 10 and v = 5, speeding up takes 0.5 s and 1.25 units. A distance of 10 exceeds
    // twice that, so case A gives times 0.5, 2.0 and 2.5. A distance of 1.6 is too short to reach
    // full speed: case B turns to braking at 0.8 units, after 0.4 s, and ends at 0.8 s.
    const double tAcc = v / a;
    const double dAcc = dSign_ * a * 0.5 * tAcc * tAcc;
    if (std::fabs(2 * dAcc) > std::fabs(dP0 - dP3))
        calcParamCaseB();
    else
        calcParamCaseA(tAcc, dAcc);
}

void TSimMotor::calcParamCaseA(double tAcc, double dAcc) {
    dP1 = dP0 + dAcc;
    dP2 = dP3 - dAcc;
    dT1 = dT0 + tAcc;
    dT2 = dT1 + (dP3 - dP0 - 2 * dAcc) / (dSign_ * dProfileSpeed_);
    dT3 = dT2 + tAcc;
}

void TSimMotor::calcParamCaseB() {
    dP1 = dP2 = (dP0 + dP3) / 2;
    const double tHalf = std::sqrt(std::fabs(2 * (dP1 - dP0) / (dSign_ * dProfileAcceleration_)));
    dT1 = dT2 = dT0 + tHalf;
    dT3 = dT2 + tHalf;
}

// Braking is computed backwards from the end, so the profile arrives exactly at dP3. In the 10
// unit example, t = 2.25 gives 10 - 0.25 * 0.25 * 5 = 9.6875.
double TSimMotor::dProfilePosition() const {
    const double t = dNow() - dStartTime;
    const double halfAcc = dSign_ * dProfileAcceleration_ * 0.5;
    if (t < dT1)
        return dP0 + (t - dT0) * (t - dT0) * halfAcc;
    if (t < dT2)
        return dP1 + (t - dT1) * dSign_ * dProfileSpeed_;
    if (t < dT3)
        return dP3 - (dT3 - t) * (dT3 - t) * halfAcc;
    return dP3;
}

double TSimMotor::GetPosition() {
    const double p = dProfilePosition();
    dTimeOfGetPosition = TExactDateTime::CurrentDateTime();
    dPosition = dUser(p);
    if (bPositionNoise) {
        // The noise spans 0.95 times dToleranz to either side, so a resting axis still reads
        // within its tolerance.
        std::uniform_int_distribution<int> uniform(0, 32767);
        dPosition += (uniform(noise_) / 32767.0 - 0.5) * 1.9 * dToleranz;
    }
    log.vWrite(1, "TSimMotor%d::GetPosition()=%.3lf", iMotorId, dPosition);
    return dPosition;
}

double TSimMotor::GetActualSpeed() {
    log.vWrite(1, "TSimMotor%d::GetActualSpeed()", iMotorId);
    const double t = dNow() - dStartTime;
    if (t >= dT3)
        return 0; // at rest, as IsMotorOn says
    if (t > dT2)
        return (dT3 - dT2) * dSign_ * dProfileAcceleration_;
    if (t > dT1)
        return dSign_ * dProfileSpeed_;
    return (dT1 - dT0) * dSign_ * dProfileAcceleration_;
}

// Replaces the running profile by a deceleration from the current speed to rest, then waits.
int TSimMotor::Stop() {
    // The new profile has only a braking phase: with dT0 to dT2 at zero, dProfilePosition goes
    // straight to its last branch, which runs from dP2 to dP3.
    LX_GUARDED({
        log.vWrite(1, "TSimMotor%d::ShutDown()", iMotorId);
        TRFFctnCallDepthObserver depth(log);
        const double t = dNow() - dStartTime;
        if (t > dT2 || !bMoving()) {
            // An axis already braking or at rest keeps its profile, and the call just waits for
            // the end.
            vWaitUntilStopped();
            return 0;
        }
        const double vStop = GetActualSpeed();
        dP2 = dRaw(GetPosition());
        dT0 = dT1 = dT2 = 0;
        dStartTime = dNow();
        dT3 = vStop / (dSign_ * dProfileAcceleration_);
        dP3 = dSign_ * dProfileAcceleration_ * 0.5 * dT3 * dT3 + dP2;
        vWaitUntilStopped();
        return 0;
    });
}

int TSimMotor::SwingOut() {
    LX_GUARDED({
        log.vWrite(1, "TSimMotor%d::SwingOut()", iMotorId);
        TRFFctnCallDepthObserver depth(log);
        if (bMoving())
            Stop();
        SleepMS(iSwingOutTime * 1000);
        return 0;
    });
}

int TSimMotor::ResetPosition() {
    LX_GUARDED({
        log.vWrite(1, "TSimMotor%d::ResetPosition()", iMotorId);
        TRFFctnCallDepthObserver depth(log);
        double raw = dNormPosition - dInitPosition;
        if (iInvers)
            raw = 360.0 - raw;
        if (bMoving())
            Stop();
        vRestAt(raw);
        return 0;
    });
}

// Redefines the position without travel. A result of 0 means success, which dCalibrate relies on;
// a non-finite value gives 1. A running motion is stopped first, since its profile would otherwise
// go on from the new points.
double TSimMotor::SetPosition(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TSimMotor%d::SetPosition(%.5lf)", iMotorId, pos);
        TRFFctnCallDepthObserver depth(log);
        if (!std::isfinite(pos))
            return 1.0;
        const double raw = dRaw(pos);
        if (bMoving())
            Stop();
        vRestAt(raw);
        return 0.0;
    });
}

// Returns 0 once the position is reached within dToleranz, 1 if the axis rests elsewhere or stops
// early, 2 if the position lies before the start of the path, 3 if beyond its end, and 4 if
// already passed. The path checks use raw positions with dSign_, the comparison with readings uses
// user positions with iDirection.
int TSimMotor::WaitPosition(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TSimMotor%d::WaitPosition(%.5lf)", iMotorId, pos);
        TRFFctnCallDepthObserver depth(log);
        const double raw = dRaw(pos);
        if (!bMoving() && raw != dP3)
            return 1;
        if (dSign_ * (raw - dP0) < 0)
            return 2;
        if (dSign_ * (dP3 - raw) < 0)
            return 3;
        double position = GetPosition();
        if (iDirection * (position - pos) > dToleranz)
            return 4;
        // The profile tells when it passes the position: the wait sleeps towards that time in
        // short slices between rounds of the user interface.
        while ((pos - position) * iDirection > dToleranz) {
            if (!bMoving())
                return 1;
            position = GetPosition();
            plat::processPendingEvents();
            // getTime gives 0 for the end point itself, so the wait then aims at the end of the
            // profile.
            const double due = getTime(raw);
            const double remainingMs = ((due > 0 ? due : dStartTime + dT3) - dNow()) * 1000.0;
            SleepMS(std::clamp(static_cast<int>(std::ceil(remainingMs)), 1, kWaitSliceMs));
        }
        return 0;
    });
}

bool TSimMotor::bReadSwitches(TAxisSwitches& switches) {
    // Taken from the profile and not from GetPosition, so the noise cannot make a switch flicker.
    const double raw = dRawOfActual(dUser(dProfilePosition()));
    switches.iLow = raw <= dMinPosition + dToleranz ? 1 : 0;
    switches.iHigh = raw >= dMaxPosition - dToleranz ? 1 : 0;
    switches.iHome = std::fabs(raw) <= dToleranz ? 1 : 0;
    return true;
}

// Halts on the spot, without the braking phase of Stop(). The position has to be frozen before the
// times are cleared, because dProfilePosition depends on them.
int TSimMotor::iQuickStop() {
    LX_GUARDED({
        log.vWrite(1, "TSimMotor%d::iQuickStop()", iMotorId);
        vRestAt(dProfilePosition());
        dStartTime = dT0 = dT1 = dT2 = dT3 = 0;
        iStatus = 0;
        return 0;
    });
}

// Inverts dProfilePosition: takes a raw position and returns the steady clock time at which the
// profile passes it, or 0 if there is none. In the move from 0 to 10 above, position 5 is passed
// at 0.5 + (5 - 1.25) / 5 = 1.25 s after the start.
double TSimMotor::getTime(double pos) {
    const double a = dProfileAcceleration_;
    const double v = dProfileSpeed_;
    if (!bPositiveFinite(a) || !bPositiveFinite(v))
        return 0;
    if (dP3 > dP0) {
        if (pos < dP0)
            return 0;
        if (pos < dP1)
            return dStartTime + dT0 + std::sqrt(2 * (pos - dP0) / a);
        if (pos < dP2)
            return dStartTime + dT1 + (pos - dP1) / v;
        if (pos < dP3)
            return dStartTime + dT3 - std::sqrt(2 * (dP3 - pos) / a);
        return 0;
    }
    // Falling path, with the signs turned so that the roots stay real. A zero distance also ends
    // here and gives 0.
    if (pos > dP0)
        return 0;
    if (pos > dP1)
        return dStartTime + dT0 + std::sqrt(-2 * (pos - dP0) / a);
    if (pos > dP2)
        return dStartTime + dT1 - (pos - dP1) / v;
    if (pos > dP3)
        return dStartTime + dT3 - std::sqrt(-2 * (dP3 - pos) / a);
    return 0;
}
