/*
 * Drives one axis through one of the two channels of a step controller, turning positions and
 * speeds in axis units into whole steps with the driver's translation. Each motion first asks the
 * TMotor base, which may refuse it, then converts the values, commands channel A or B and records
 * the direction in iStatus once the controller accepts. The waiting variants build on the plain
 * ones and set iStatus back to 0 afterwards. Init must complete its reference run before it marks
 * the axis as initialised in iInitOk. The driver is looked up anew in each operation, so a missing
 * or unsuitable one is reported instead of used.
 */
#include "Drovan/core/SMotor.h"

#include "Drovan/core/Encoder.h"
#include "Drovan/core/Motordrv.h"
#include "platform/MessageHook.h"
#include "services/CfgKeyReader.h"
#include "services/lxguard.h"

#include <cmath>
#include <limits>

namespace {

// The step-controller axis reports its locations under the axis unit.
constexpr const char* kUnit = "Mechanic";

// Drops the fraction. The negated comparison also catches NaN, so NaN, infinities and values
// beyond the range of long give 0 instead of an undefined conversion.
long lTruncated(double value) {
    if (!(std::fabs(value) < static_cast<double>(std::numeric_limits<long>::max())))
        return 0;
    return static_cast<long>(value);
}

} // namespace

// Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3. Truncation alone would pull
// each step count towards zero.
long TSMotor::lRoundSteps(double value) {
    return lTruncated(value > 0 ? value + 0.5 : value - 0.5);
}

// A zero translation would turn each distance into 0 steps, and a non-finite one would make the
// conversions meaningless. Negative values pass.
double TSMotor::dCheckedTranslation(const TMotorDriver& driver, const char* cfgFile, int motorId) {
    const double t = driver.dGetTranslation();
    if (t == 0 || !std::isfinite(t))
        lx::CfgKeyReader::motorDriver(cfgFile, motorId)
            .throwInvalid("TRANSLATION", kUnit, __LINE__, std::to_string(t));
    return t;
}

// Multiplies the stored values in place, so each further call scales them again. The current
// acceleration is reset to the scaled norm value; dSpeed is not touched.
void TSMotor::vScaleSpeeds(double speedFactor, double accelerationFactor) {
    dMinSpeed *= speedFactor;
    dMaxSpeed *= speedFactor;
    dNormSpeed *= speedFactor;
    dMinAcceleration *= accelerationFactor;
    dMaxAcceleration *= accelerationFactor;
    dNormAcceleration *= accelerationFactor;
    dAcceleration = dNormAcceleration;
}

double TSMotor::dLoggedUnitSpeed(const char* className, const char* operation, double controllerSpeed,
                                 double perUnit) const {
    log.vWrite(1, "%s%d::%s()", className, iMotorId, operation);
    // Converts a controller speed back to axis units, for example 4000 at 200 per unit gives 20. A
    // zero factor yields 0 instead of a division by zero.
    const double speed = perUnit != 0 ? controllerSpeed / perUnit : 0.0;
    log.vWrite(1, "%s%d::%s() -> %.3lf", className, iMotorId, operation, speed);
    return speed;
}

// Null both when no driver is attached and when the attached one is not a step driver; callers
// have to test for it.
TStepDriver* TSMotor::pStepDriver() const {
    return dynamic_cast<TStepDriver*>(pDriver);
}

// Applies only to a step-counting encoder whose sensitivity equals the driver's translation
// exactly, since only then is one motor step one encoder step. Other encoders are left alone.
void TSMotor::vCountSteps(long steps) {
    auto* encoder = dynamic_cast<TStepEncoder*>(pEncoder);
    if (encoder && pDriver && encoder->GetSensitivity() == pDriver->dGetTranslation())
        encoder->vAddSteps(steps);
}

void TSMotor::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        log.vWrite(1, "TSMotor%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId, cfgFile,
                   motorId);
        TMotor::InitInstance(cfgFile, motorId);
        vReportConfiguration(nullptr);
        log.vWrite(1, "TSMotor%d::InitInstance()", iMotorId);
    });
}

// A reference run the controller refused or did not complete leaves the axis uninitialised.
int TSMotor::Init(int mode) {
    // Mode 0 performs the reference run; other modes skip it and mark the axis initialised once
    // the base class succeeds. Without a step driver it returns 1, where the motion functions
    // return 3.
    LX_GUARDED({
        log.vWrite(1, "TSMotor%d::Init(%d)", iMotorId, mode);
        TStepDriver* driver = pStepDriver();
        if (!driver) {
            log.vWrite(1, "TSMotor%d::Init() Driver not initialized!", iMotorId);
            return 1;
        }
        int result = TMotor::Init(mode);
        if (result != 0)
            return result;
        if (mode == 0) {
            // Initialised only once the reference run succeeded, also when it fails by throwing.
            iInitOk = 0;
            const double translation = driver->dGetTranslation();
            // The search may cover twice the travel range, which leaves room for a start anywhere
            // within it. A range of 0 to 180 with direction 1 and translation 100 allows 36000
            // steps; direction -1 searches the other way.
            const long steps =
                lTruncated((GetMaxToMove() - GetMinToMove()) * 2 * iInitDirection * translation);
            plat::processPendingEvents();
            const long speed = lTruncated(dNormSpeed);
            const long startStop = lTruncated(dMinSpeed);
            // The reference run uses the maximum acceleration, unlike MoveTo and Move, which use
            // the norm value.
            const long acceleration = lTruncated(dMaxAcceleration);
            result = bChannelB() ? driver->RefB(steps, speed, startStop, acceleration)
                                 : driver->RefA(steps, speed, startStop, acceleration);
            if (result != 0) {
                log.vWrite(1, "TSMotor%d::Init() reference run failed: %d", iMotorId, result);
                return result;
            }
        }
        iInitOk = 1;
        vReportConfiguration(nullptr);
        log.vWrite(1, "TSMotor%d::Init()", iMotorId);
        return 0;
    });
}

// A motion the controller did not start is refused (1), never reported as done.
int TSMotor::MoveTo(double pos) {
    // The target is first shifted into the controller's frame, by the encoder offset relative to
    // its reference or else by dInitPosition, then mirrored at 360 for an inverted axis. Without
    // an encoder, position 30 with dInitPosition 10 gives 20, inverted 340, and at translation 100
    // that is 34000 steps.
    LX_GUARDED({
        log.vWrite(1, "TSMotor%d::MoveTo(%.5lf)", iMotorId, pos);
        const int refused = TMotor::MoveTo(pos);
        if (refused != 0)
            return refused;
        TStepDriver* driver = pStepDriver();
        if (!driver) {
            log.vWrite(1, "TSMotor%d::MoveTo(%d) pDriver not initialized!", iMotorId, static_cast<int>(pos));
            return 3;
        }
        double raw = pEncoder ? pos - (pEncoder->GetToOffset() - dEncRefPosition) : pos - dInitPosition;
        if (iInvers)
            raw = 360.0 - raw;
        const long steps = lRoundSteps(raw * driver->dGetTranslation());
        const long speed = lTruncated(dSpeed);
        const long startStop = lTruncated(dMinSpeed);
        const long acceleration = lTruncated(dNormAcceleration);
        const int result = bChannelB() ? driver->MoveToB(steps, speed, startStop, acceleration)
                                       : driver->MoveToA(steps, speed, startStop, acceleration);
        if (result != 0) {
            log.vWrite(1, "TSMotor%d::MoveTo(%.5lf) controller error %d", iMotorId, pos, result);
            // No motion started, so the axis must not keep showing a direction.
            iStatus = 0;
            return 1;
        }
        iStatus = GetDirection();
        vCountSteps(steps);
        return 0;
    });
}

int TSMotor::Move(double delta) {
    // A relative move needs no offset, only the sign from dStepDirection: 0.5 with direction -1
    // and translation 200 is -100 steps. Any refusal by the base class is returned as 1, while a
    // missing step driver gives 3.
    LX_GUARDED({
        log.vWrite(1, "TSMotor%d::Move(%.5lf)", iMotorId, delta);
        if (TMotor::Move(delta) != 0)
            return 1;
        TStepDriver* driver = pStepDriver();
        if (!driver) {
            log.vWrite(1, "TSMotor%d::Move(%lf) Driver not initialized!", iMotorId, delta);
            return 3;
        }
        const double translation = driver->dGetTranslation();
        if (translation == 0) {
            log.vWrite(1, "TSMotor%d::Move() pDriver->dGetTranslation()==0.!", iMotorId);
            return 1;
        }
        const long steps = lRoundSteps(delta * dStepDirection() * translation);
        const long speed = lTruncated(dSpeed);
        const long startStop = lTruncated(dMinSpeed);
        const long acceleration = lTruncated(dNormAcceleration);
        const int result = bChannelB() ? driver->MoveB(steps, speed, startStop, acceleration)
                                       : driver->MoveA(steps, speed, startStop, acceleration);
        if (result != 0) {
            log.vWrite(1, "TSMotor%d::Move(%.5lf) controller error %d", iMotorId, delta, result);
            iStatus = 0;
            return 1;
        }
        iStatus = GetDirection();
        vCountSteps(steps);
        return 0;
    });
}

int TSMotor::MoveToAndWait(double pos) {
    // A refusal is returned with its own code and without waiting, since the target would not be
    // reached.
    LX_GUARDED({
        log.vWrite(1, "TSMotor%d::MoveToAndWait(%.5lf)", iMotorId, pos);
        const int result = MoveTo(pos);
        if (result != 0)
            return result;
        WaitPosition(pos);
        iStatus = 0;
        return 0;
    });
}

// A refused move is returned, not waited for.
int TSMotor::MoveAndWait(double delta) {
    // The start is read before the move begins, because afterwards the reading may already have
    // changed. From 10 with delta -2.5 it waits for 7.5.
    LX_GUARDED({
        log.vWrite(1, "TSMotor%d::MoveAndWait(%.5lf)", iMotorId, delta);
        const double start = GetPosition();
        const int result = Move(delta);
        if (result != 0)
            return result;
        WaitPosition(start + delta);
        iStatus = 0;
        return 0;
    });
}

int TSMotor::Stop() {
    // iStatus is cleared whatever the controller answers, so callers must check the result to know
    // whether the stop was taken. Without a step driver it stays unchanged.
    LX_GUARDED({
        log.vWrite(1, "TSMotor%d::Stop()", iMotorId);
        TStepDriver* driver = pStepDriver();
        if (!driver) {
            log.vWrite(1, "TSMotor%d::Stop() Driver not initialized!", iMotorId);
            return 3;
        }
        // A stop the controller did not take is reported.
        const int result = bChannelB() ? driver->StopB() : driver->StopA();
        iStatus = 0;
        return result;
    });
}

int TSMotor::ResetPosition() {
    LX_GUARDED({
        log.vWrite(1, "TSMotor%d::ResetPosition()", iMotorId);
        return TMotor::ResetPosition();
    });
}

double TSMotor::SetPosition(double pos) {
    // The controller's counter is written before the base class takes over the position. A
    // non-finite value or a missing step driver skips the counter, but the base class is still
    // called and supplies the result.
    LX_GUARDED({
        log.vWrite(1, "TSMotor%d::SetPosition(%.5lf)", iMotorId, pos);
        if (TStepDriver* driver = pStepDriver(); driver && std::isfinite(pos)) {
            // Position 12.5 at translation 200 is written as 2500 steps.
            const long steps = lRoundSteps(pos * driver->dGetTranslation());
            if (bChannelB())
                driver->SetPosB(steps);
            else
                driver->SetPosA(steps);
        }
        return TMotor::SetPosition(pos);
    });
}
