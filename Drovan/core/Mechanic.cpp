/*
 * Holds the shared behaviour of a motor axis: loading it from its key file, admitting or refusing
 * moves, and converting between user positions and the raw positions the limits apply to.
 * InitInstance fills names, limits, speeds and sensors, and has to run before Init, which checks
 * the enabling inputs, stops the axis and sets sensor, direction and speed. MoveTo and Move
 * command no drive here; they check the target and record the direction in iStatus, which
 * IsMotorOn reads. Move checks, settling and position waits take their readings through
 * GetPosition, which also stores the value and its time.
 */
#include "Drovan/core/Mechanic.h"
#include "Drovan/core/TravelTime.h"

#include "Drovan/core/Encoder.h"
#include "Drovan/core/MotionPacer.h"
#include "Drovan/core/Motordrv.h"
#include "services/CfgKeyReader.h"
#include "services/CfgParameter.h"
#include "services/lxguard.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUnit = "Mechanic";
// Upper bound for SENSORCOUNT, checked before the arrays are allocated: 1000 is accepted, 1001 is
// a configuration error.
constexpr int kMaxSensorCount = 1000;

// The caller owns the copy and must release it with delete[]. The size plus one takes the
// terminating zero along, so an empty text still gives a valid one-byte string.
char* newText(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// A decimal value truncated towards zero; values outside the range of int are clamped, NaN gives 0.
int truncatedToInt(double value) {
    // NaN fails every comparison, so without this test it would pass both clamps and reach the
    // cast, where the result is undefined.
    if (std::isnan(value))
        return 0;
    // Casting a double outside the range of int is undefined, so the limits are tested first: 3e9
    // gives INT_MAX, while 2.9 gives 2 and -2.9 gives -2.
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

// The increment is remembered in bIncremented_, so the destructor undoes exactly what was done
// here even if the log is switched on or off during the call. The log is held by reference and
// must outlive this object.
TRFFctnCallDepthObserver::TRFFctnCallDepthObserver(TReportFile& log) : log_(log), bIncremented_(false) {
    if (log_.bGetLogActive()) {
        log_.vIncFctnCallDepth();
        bIncremented_ = true;
    }
}

TRFFctnCallDepthObserver::~TRFFctnCallDepthObserver() {
    if (bIncremented_)
        log_.vDecFctnCallDepth();
}

TMotor::TMotor() = default;

// Releases the texts and the sensor table only; pDriver and pEncoder are not deleted here.
TMotor::~TMotor() {
    delete[] pName;
    delete[] pUnit;
    vFreeSensors();
}

// Can be called repeatedly: the pointers and the count are reset, so a second call, or the
// destructor after it, finds nothing to free. The selected index and offset are left as they are
// until SelectSensor runs again.
void TMotor::vFreeSensors() {
    if (pSensorNames) {
        for (int i = 0; i < iSensorCount; ++i)
            delete[] pSensorNames[i];
        delete[] pSensorNames;
    }
    delete[] pSensorOffsets;
    pSensorNames = nullptr;
    pSensorOffsets = nullptr;
    iSensorCount = 0;
}

// Device and identifier start out equal; the key "Device" may then change the device. The log is
// opened before the remaining keys are read, so that the call itself can be logged. A repeated
// call is allowed for: old texts and sensors are released before the new ones are stored. The
// speed starts at the norm speed, in units per second, and INITPOSITION has to be read before the
// sensors because the default sensor uses it.
void TMotor::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        lx::checkConfigFile(cfgFile, kUnit, __LINE__);
        iMotorId = motorId;
        iDevice = motorId;
        const auto keys = lx::CfgKeyReader::motor(cfgFile, iMotorId);
        vOpenLog(cfgFile, iMotorId);
        log.vWrite(1, "TMotor%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", iMotorId, cfgFile,
                   motorId);
        TRFFctnCallDepthObserver depth(log);

        keys.integer("Device", iDevice);
        keys.integer("Axis", iAxis);
        const std::string name = keys.requireText("NAME", kUnit, __LINE__);
        delete[] pName;
        pName = newText(name);
        const std::string unit = keys.requireText("Dimension", kUnit, __LINE__);
        delete[] pUnit;
        pUnit = newText(unit);
        keys.integer("Invers", iInvers);
        keys.integer("AskForInit", iAskForInit);
        dMinSpeed = keys.requireDecimal("MINSPEED", kUnit, __LINE__);
        dMaxSpeed = keys.requireDecimal("MAXSPEED", kUnit, __LINE__);
        dNormSpeed = keys.requireDecimal("NORMSPEED", kUnit, __LINE__);
        dSpeed = dNormSpeed;
        keys.decimal("MINACCELERATION", dMinAcceleration);
        keys.decimal("MAXACCELERATION", dMaxAcceleration);
        keys.decimal("NORMACCELERATION", dNormAcceleration);
        keys.integer("ACCELERATIONMODE", iAccelerationMode);
        dMinPosition = keys.requireDecimal("MINPOSITION", kUnit, __LINE__);
        dMaxPosition = keys.requireDecimal("MAXPOSITION", kUnit, __LINE__);
        dNormPosition = keys.requireDecimal("NORMPOSITION", kUnit, __LINE__);
        int moveToNormPos = 1;
        if (keys.integer("MoveToNormPosAfterInit", moveToNormPos))
            bMoveToNormPosAfterInit = moveToNormPos != 0;
        dToleranz = keys.requireDecimal("TOLERANZ", kUnit, __LINE__);
        double value = 0;
        if (keys.decimal("SWINGOUTTIME", value))
            iSwingOutTime = truncatedToInt(value);
        if (keys.decimal("SWINGOUTTIMEOUT", value)) {
            // Written as a negated comparison so that NaN is refused together with zero and
            // negative values. Zero in dSwingOutTimeout therefore keeps its meaning of "use the
            // default" and cannot come from the key.
            if (!(value > 0) || !std::isfinite(value))
                keys.throwInvalid("SWINGOUTTIMEOUT", kUnit, __LINE__, std::to_string(value));
            dSwingOutTimeout = value;
        }
        keys.decimal("INITPOSITION", dInitPosition);
        if (keys.decimal("INITDIRECTION", value))
            iInitDirection = truncatedToInt(value);

        int sensorCount = 0;
        keys.integer("SENSORCOUNT", sensorCount);
        if (sensorCount < 0 || sensorCount > kMaxSensorCount)
            keys.throwInvalid("SENSORCOUNT", kUnit, __LINE__, std::to_string(sensorCount));
        vFreeSensors();
        if (sensorCount > 0) {
            pSensorOffsets = new double[sensorCount];
            pSensorNames = new char*[sensorCount];
            for (int i = 0; i < sensorCount; ++i) {
                // The array comes uninitialised from new, so each offset gets its default before
                // its key is read.
                pSensorOffsets[i] = 0;
                keys.decimal("SENSOROFFSET" + std::to_string(i), pSensorOffsets[i]);
                std::string sensorName = std::to_string(i);
                keys.text("SENSORNAME" + std::to_string(i), sensorName);
                // Every name gets a buffer of the same fixed size; snprintf cuts a longer text to
                // 255 characters and still terminates it.
                pSensorNames[i] = new char[kSensorNameSize];
                std::snprintf(pSensorNames[i], kSensorNameSize, "%s", sensorName.c_str());
            }
            // The count is set only once every slot is filled. If reading a key throws in the
            // loop, the count is still 0 and vFreeSensors does not delete name pointers that were
            // never set.
            iSensorCount = sensorCount;
        } else {
            // Without configured sensors the axis still gets one entry, so that SelectSensor(0) in
            // Init finds a valid index. Its offset is INITPOSITION, which thereby becomes the
            // offset handed to the encoder.
            pSensorOffsets = new double[1]{dInitPosition};
            pSensorNames = new char*[1];
            pSensorNames[0] = new char[kSensorNameSize];
            std::snprintf(pSensorNames[0], kSensorNameSize, "%s", "STANDARD");
            iSensorCount = 1;
        }

        keys.hex("INIT_CONDITION_PORTMASK", ulInitConditionPortMask);
        keys.hex("INIT_CONDITION_VALUE", ulInitConditionValue);
        vReadMotionOptions(keys);
        sCfgFile_ = cfgFile;
        vReportConfiguration(nullptr);
        log.vWrite(1, "TMotor%d::InitInstance() Ende", iMotorId);
    });
}

// Needs the class name from a pure virtual method, so it must not be called from the constructor
// or destructor of TMotor.
void TMotor::vOpenLog(const char* cfgFile, int motorId) {
    int debugLevel = 0;
    lx::CfgKeyReader::motor(cfgFile, motorId).integer("DEBUGLEVEL", debugLevel);
    log.vSetName(std::string(cpGetClassName()) + std::to_string(motorId));
    // Clamped before the cast because an unsigned char would wrap: 256 would turn into level 0,
    // whereas now it gives 255. A negative level gives 0 and leaves the log inactive.
    log.vSetLogLevel(static_cast<unsigned char>(std::clamp(debugLevel, 0, 255)));
    log.vLogActivate(debugLevel >= 1);
}

// Each step that fails ends the sequence with its code, so iInitOk is set only after stop,
// direction and speed have succeeded; ResetPosition runs after that and supplies the return value.
// The norm speed is converted because SetSpeed takes percent: norm 5 with maximum 20 gives 25.
// With a maximum of 0, SetSpeed returns 1 and the axis stays uninitialised. A missing enable
// throws instead of returning a code. The mode argument is ignored.
int TMotor::Init(int) {
    LX_GUARDED({
        log.vWrite(1, "TMotor%d::Init()", iMotorId);
        TRFFctnCallDepthObserver depth(log);
        if (CheckInitCondition() < 1)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "Axis %s is not enabled! Please check your configuration.", pName ? pName : "");
        int result = Stop();
        if (result != 0)
            return result;
        SelectSensor(0);
        result = SetDirection(1);
        if (result != 0)
            return result;
        // Without a maximum speed the percentage is undefined; SetSpeed refuses it.
        result = SetSpeed(dMaxSpeed != 0 ? dNormSpeed * 100 / dMaxSpeed : 0);
        if (result != 0)
            return result;
        iInitOk = 1;
        result = ResetPosition();
        vReportConfiguration(nullptr);
        log.vWrite(1, "Ende TMotor%d::Init() -> iRet: %d", iMotorId, result);
        return result;
    });
}

void TMotor::SetInitOk(int initOk) {
    log.vWrite(1, "TMotor%d::SetInitOk(%d)", iMotorId, initOk);
    iInitOk = initOk;
}

void TMotor::vGetName(std::string& name) const {
    name = pName ? pName : "";
}

void TMotor::vGetUnit(std::string& unit) const {
    unit = pUnit ? pUnit : "";
}

// With an encoder, user and raw positions differ by the encoder offset minus the reference
// position: offset 5, reference 2 and user position 10 give raw 10 - (5 - 2) = 7.
double TMotor::dRawOfActual(double userPos) const {
    if (pEncoder)
        return userPos - (pEncoder->GetToOffset() - dEncRefPosition);
    return userPos - dInitPosition;
}

// Differs from dRawOfActual only without an encoder, where the shift of the selected sensor is
// taken off as well: user position 12, init position 1 and sensor delta 2 give raw 9. With an
// encoder that shift is already in its offset, set by SelectSensor.
double TMotor::dRawOfTarget(double userPos) const {
    if (pEncoder)
        return userPos - (pEncoder->GetToOffset() - dEncRefPosition);
    return userPos - dInitPosition - dSensorDelta;
}

// Returns 0 when the move is admitted or the axis already reads exactly this position, 1 when the
// target is refused and 2 when the axis is moving; an axis that is not enabled throws. The limits
// are compared in raw positions. An admitted move puts the direction into iStatus, so IsMotorOn
// reports motion from then on.
int TMotor::MoveTo(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TMotor%d::MoveTo(%.5lf)", iMotorId, pos);
        TRFFctnCallDepthObserver depth(log);
        if (!std::isfinite(pos)) {
            // NaN has to be stopped here: all limit comparisons below would be false for it, and
            // the move would be admitted.
            log.vWrite(1, "TMotor%d::MoveTo(%lf) PositionToMove is not a finite number!", iMotorId, pos);
            return 1;
        }
        if (CheckInitCondition() < 1)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "Axis %s is not enabled! Please check your configuration.", pName ? pName : "");
        if (IsMotorOn()) {
            // Only this refusal has the code 2, so a caller can tell a busy axis from a bad
            // target. Move answers 1 in the same case.
            log.vWrite(1, "TMotor%d::MoveTo(%lf) Motor is on!", iMotorId, pos);
            return 2;
        }
        const double actual = GetPosition();
        if (pos == actual)
            return 0;
        SetDirection(pos > actual ? 1 : -1);
        const double rawActual = dRawOfActual(actual);
        const double rawTarget = dRawOfTarget(pos);
        const double upperBound = dMaxPosition + 2 * dToleranz;
        const double lowerBound = dMinPosition - 2 * dToleranz;
        if (rawActual > dMaxPosition || rawActual < dMinPosition) {
            // An axis outside its range may move back but not farther out. With limits 0 to 100
            // and a raw position of -3, a target of -5 is refused, while -2 is admitted although
            // it is still below the range.
            if (rawActual < dMinPosition && rawTarget < rawActual) {
                log.vWrite(
                    1, "TMotor%d::MoveTo(%lf) ActualPosition<MinPosition && PositionToMove<ActualPosition!",
                    iMotorId, pos);
                return 1;
            }
            if (rawActual > dMaxPosition && rawTarget > rawActual) {
                log.vWrite(
                    1, "TMotor%d::MoveTo(%lf) ActualPosition>MaxPosition && PositionToMove>ActualPosition!",
                    iMotorId, pos);
                return 1;
            }
            // A move back towards the range must not run past the opposite limit.
            const bool pastOppositeLimit =
                rawActual > dMaxPosition ? rawTarget < lowerBound : rawTarget > upperBound;
            // With a tolerance of 0.5 the bounds are -1 and 101, so from -3 a target of 100.8 is
            // admitted and 101.2 is refused.
            if (pastOppositeLimit) {
                log.vWrite(
                    1,
                    "TMotor%d::MoveTo(%lf) (PositionToMove > MaxPosition+2*Toleranz) ||(PositionToMove < "
                    "MinPosition-2*Toleranz)!",
                    iMotorId, pos);
                return 1;
            }
        } else {
            // A start inside the range or exactly on a limit allows targets up to two tolerances
            // beyond it: with a maximum of 100 and a tolerance of 0.5, 100.8 passes and 101.2 does
            // not.
            if (rawTarget > upperBound || rawTarget < lowerBound) {
                log.vWrite(
                    1,
                    "TMotor%d::MoveTo(%lf) (PositionToMove > MaxPosition+2*Toleranz) ||(PositionToMove < "
                    "MinPosition-2*Toleranz)!",
                    iMotorId, pos);
                return 1;
            }
            // A minimum of exactly 0 gets no tolerance below it: -0.3 is refused here although the
            // lower bound may be -1. The test covers starts within the range only, and Move does
            // not have it.
            if (dMinPosition == 0.0 && rawTarget < 0.0) {
                log.vWrite(1, "TMotor%d::MoveTo(%lf) (MinPosition == 0.0) &&(PositionToMove < 0.0", iMotorId,
                           pos);
                return 1;
            }
        }
        iStatus = GetDirection();
        log.vWrite(1, "Ende TMotor%d::MoveTo() -> PositionToMove: %.2lf", iMotorId, pos);
        return 0;
    });
}

// The base class offers no waiting move: it answers with the refusal code and changes nothing.
int TMotor::MoveToAndWait(double) {
    return 1;
}

// Applies the limits as MoveTo does, but to a target computed from the fresh reading. Both ends go
// through dRawOfActual, because a relative distance does not depend on the selected sensor. The
// direction is set only after all checks have passed. A delta too small to change the sum, such as
// 1e-20 at position 100, counts as already done and returns 0.
int TMotor::Move(double delta) {
    LX_GUARDED({
        log.vWrite(1, "TMotor%d::Move(%.5lf)", iMotorId, delta);
        TRFFctnCallDepthObserver depth(log);
        if (!std::isfinite(delta)) {
            log.vWrite(1, "TMotor%d::Move(%lf) Delta is not a finite number!", iMotorId, delta);
            return 1;
        }
        if (CheckInitCondition() < 1)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "Axis %s is not enabled! Please check your configuration.", pName ? pName : "");
        if (IsMotorOn()) {
            log.vWrite(1, "TMotor%d::MoveTo(%lf) Motor is on!", iMotorId, delta);
            return 1;
        }
        const double actual = GetPosition();
        const double target = actual + delta;
        if (target == actual)
            return 0;
        const double rawActual = dRawOfActual(actual);
        const double rawTarget = dRawOfActual(target);
        const double upperBound = dMaxPosition + 2 * dToleranz;
        const double lowerBound = dMinPosition - 2 * dToleranz;
        // An axis standing exactly on a limit counts as inside, so the tolerance test applies to it.
        if (rawActual > dMaxPosition || rawActual < dMinPosition) {
            // Moving farther out is refused first, so from here on a start outside the range means
            // that the target lies back towards it or at the same place.
            if (rawActual < dMinPosition && rawTarget < rawActual) {
                log.vWrite(1,
                           "TMotor%d::Move(%lf) ActualPosition<MinPosition && PositionToMove<ActualPosition!",
                           iMotorId, delta);
                return 1;
            }
            if (rawActual > dMaxPosition && rawTarget > rawActual) {
                log.vWrite(1,
                           "TMotor%d::Move(%lf) ActualPosition>MaxPosition && PositionToMove>ActualPosition!",
                           iMotorId, delta);
                return 1;
            }
        }
        if (rawTarget > upperBound || rawTarget < lowerBound) {
            // Inside the range, or a move back towards it that would run past the opposite limit.
            const bool backTowardsRange = rawActual > dMaxPosition || rawActual < dMinPosition;
            const bool pastOppositeLimit =
                rawActual > dMaxPosition ? rawTarget < lowerBound : rawTarget > upperBound;
            // From inside the range, leaving the bounds is enough for a refusal. From outside,
            // only the opposite limit counts: with bounds -1 and 101 and a start at -3, a target
            // of -2 passes although it is below -1, and 102 is refused.
            if (!backTowardsRange || pastOppositeLimit) {
                log.vWrite(1,
                           "TMotor%d::Move(%lf) PositionToMove > MaxPosition+2*Toleranz || PositionToMove < "
                           "MinPosition-2*Toleranz!",
                           iMotorId, delta);
                return 1;
            }
        }
        SetDirection(delta > 0 ? 1 : -1);
        iStatus = GetDirection();
        log.vWrite(1, "TMotor%d::Move(%.5lf) -> PositionToMove: %.2lf", iMotorId, delta, target);
        return 0;
    });
}

int TMotor::MoveAndWait(double) {
    return 1;
}

// Keeps iDirection at 1 or -1; any other value, 0 included, is refused with 1 and the old
// direction stays. IsMotorOn and the signed distance in WaitPosition rely on this, since iStatus
// is a copy of the direction.
int TMotor::SetDirection(int direction) {
    log.vWrite(1, "TMotor%d::SetDirection(%d)", iMotorId, direction);
    if (direction != 1 && direction != -1) {
        log.vWrite(1, "TMotor%d::SetDirection(%d) Wrong direction value!", iMotorId, direction);
        return 1;
    }
    iDirection = direction;
    return 0;
}

int TMotor::GetDirection() {
    log.vWrite(1, "TMotor%d::GetDirection() -> %d", iMotorId, iDirection);
    return iDirection;
}

// Takes percent of the maximum speed but stores units per second in dSpeed. A refusal returns 1
// and leaves the stored speed unchanged.
int TMotor::SetSpeed(double percent) {
    if (dMaxSpeed == 0) {
        log.vWrite(1, "TMotor%d::SetSpeed(%.3lf%%) MaxSpeed==0. (MinSpeed: %lf, MaxSpeed: %lf)!", iMotorId,
                   percent, dMinSpeed, dMaxSpeed);
        return 1;
    }
    if (!std::isfinite(percent)) {
        log.vWrite(1, "TMotor%d::SetSpeed(%.3lf%%) SpeedToSet is not a finite number!", iMotorId, percent);
        return 1;
    }
    // Too high a value is refused rather than cut to 100, whereas too low a value is raised to the
    // minimum speed below.
    if (percent > 100) {
        log.vWrite(1, "TMotor%d::SetSpeed(%.3lf%%) SpeedToSet>100. (MinSpeed: %lf, MaxSpeed: %lf)!", iMotorId,
                   percent, dMinSpeed, dMaxSpeed);
        return 1;
    }
    // With minimum 1 and maximum 20 the lowest share is 5 percent: a request of 3 percent gives 1
    // unit/s, and 50 percent gives 50 * 20 * 0.01 = 10 unit/s.
    if (dMinSpeed * 100 / dMaxSpeed > percent)
        dSpeed = dMinSpeed;
    else
        dSpeed = percent * dMaxSpeed * 0.01;
    log.vWrite(1, "TMotor%d::SetSpeed() -> Speed: %lf unit/s", iMotorId, dSpeed);
    return 0;
}

// The inverse of SetSpeed, so it reports the raised value when the request was below the minimum.
// With a maximum of 0 no percentage exists, and the stored speed is returned as it is instead of
// dividing by zero.
double TMotor::GetSpeed() const {
    const double percent = dMaxSpeed != 0 ? dSpeed * 100 / dMaxSpeed : dSpeed;
    log.vWrite(1, "TMotor%d::GetSpeed(): Speed: %lf%%", iMotorId, percent);
    return percent;
}

// Judges by iStatus alone and asks no hardware. After an admitted move iStatus has to be changed
// from 1 or -1 once the axis stands, otherwise the next MoveTo is refused with 2.
int TMotor::IsMotorOn() {
    const int on = iStatus == 1 || iStatus == -1;
    log.vWrite(1, "TMotor%d::IsMotorOn(): %d", iMotorId, on);
    return on;
}

double TMotor::GetToleranz() const {
    return dToleranz;
}

// Zero, negative values and NaN are ignored without a message, and the previous tolerance remains.
void TMotor::SetToleranz(double toleranz) {
    if (toleranz > 0)
        dToleranz = toleranz;
}

// Settled means that two readings, iSwingOutTime seconds apart, differ by no more than the
// tolerance. Without a configured timeout the limit is the larger of 120 s and ten rounds: a
// swing-out time of 5 s gives 120 s, one of 20 s gives 200 s. Returns 0 or throws.
int TMotor::SwingOut() {
    LX_GUARDED({
        log.vWrite(1, "TMotor%d::SwingOut()", iMotorId);
        TRFFctnCallDepthObserver depth(log);
        const double timeout = dSwingOutTimeout > 0
                                   ? dSwingOutTimeout
                                   : std::max(kSwingOutTimeoutDefault, 10.0 * std::max(iSwingOutTime, 0));
        const double start = TExactDateTime::dGetStartPerfCounter();
        for (;;) {
            // Both readings are taken anew in each round, so motion in an earlier round does not
            // count against a later one.
            const double first = GetPosition();
            // Seconds as milliseconds, within what a sleep can take.
            SleepMS(static_cast<int>(std::min<long long>(std::max(iSwingOutTime, 0) * 1000LL, INT_MAX)));
            const double second = GetPosition();
            if (std::fabs(first - second) <= dToleranz)
                return 0;
            // Tested only after the pair has been compared, so at least one full round runs and a
            // settled axis wins over an expired time. With a timeout of 3 s and a swing-out time
            // of 5 s the error comes after about 5 s.
            if (TExactDateTime::dGetStartPerfCounter() - start >= timeout) {
                log.vWrite(1, "TMotor%d::SwingOut() not settled after %.3lf s: %.5lf, %.5lf", iMotorId,
                           timeout, first, second);
                throw lx::error(lx::kErrDevice, kUnit, __LINE__,
                                "Axis %s did not settle within %g s: two readings %d s apart differ by %.5lf "
                                "%s (tolerance %.5lf)",
                                pName ? pName : "", timeout, iSwingOutTime, std::fabs(first - second),
                                pUnit ? pUnit : "", dToleranz);
            }
        }
    });
}

int TMotor::SetReferenceOk() {
    return 0;
}

// The raw maximum turned back into a user position, the reverse of dRawOfTarget: encoder offset 5,
// maximum 7 and reference 2 give 10. The two tolerances that MoveTo grants beyond the limit are
// not included.
double TMotor::GetMaxToMove() const {
    const double limit = pEncoder ? pEncoder->GetToOffset() + dMaxPosition - dEncRefPosition
                                  : dMaxPosition + dInitPosition + dSensorDelta;
    log.vWrite(1, "TMotor%d::GetMaxToMove(): %lf", iMotorId, limit);
    return limit;
}

double TMotor::GetMinToMove() const {
    const double limit = pEncoder ? pEncoder->GetToOffset() + dMinPosition - dEncRefPosition
                                  : dMinPosition + dInitPosition + dSensorDelta;
    log.vWrite(1, "TMotor%d::GetMinToMove(): %lf", iMotorId, limit);
    return limit;
}

// A missing encoder is logged but counts as success, so it does not make Init fail.
int TMotor::ResetPosition() {
    log.vWrite(1, "TMotor%d::ResetPosition()", iMotorId);
    if (!pEncoder) {
        log.vWrite(1, "TMotor%d::ResetPosition() pEncoder==NULL!", iMotorId);
        return 0;
    }
    pEncoder->ResetPosition();
    return 0;
}

// The result is a status in a double, not a position: 1.0 for a value that is not finite, the
// encoder's own result, or 0.0. Without an encoder the scale is shifted through dInitPosition:
// reading 7, wanted 10 and old value 2 give 5. That branch needs a derived class with its own
// GetPosition, since the one here throws without an encoder.
double TMotor::SetPosition(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TMotor%d::SetPosition(%.5lf)", iMotorId, pos);
        if (!std::isfinite(pos)) {
            log.vWrite(1, "TMotor%d::SetPosition(%lf) Position is not a finite number!", iMotorId, pos);
            return 1.0;
        }
        if (pEncoder)
            return static_cast<double>(pEncoder->SetPosition(pos));
        dInitPosition = (pos - GetPosition()) + dInitPosition;
        return 0.0;
    });
}

// The encoder is given the current direction before it is read. The time is taken just before the
// reading and stored with it, and vDebugMeasureSpeed depends on that time being set first.
// dPosition is also what pdGetLastPosition points to, so every call changes what its readers see.
double TMotor::GetPosition() {
    LX_GUARDED({
        if (!pEncoder)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Aufruf von GetPosition() ohne Encoder!");
        pEncoder->SetDirection(iDirection);
        dTimeOfGetPosition = TExactDateTime::CurrentDateTime();
        dPosition = pEncoder->GetPosition() - dEncRefPosition;
        log.vWrite(1, "TMotor%d::GetPosition(): %.3lf", iMotorId, dPosition);
        vDebugMeasureSpeed(dPosition);
        return dPosition;
    });
}

// The position has to be read first, because that call sets the time returned with it. Here 1
// means that a pair was delivered.
int TMotor::GetNextScanPosition(double& pos, double& time) {
    LX_GUARDED({
        pos = GetPosition();
        time = dGetTimeOfGetPosition();
        return 1;
    });
}

// Returns 0 also when the motor stops short of the target, so the result does not prove arrival; a
// caller that needs certainty has to compare the position itself.
int TMotor::WaitPosition(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TMotor%d::WaitPosition(%.5lf)", iMotorId, pos);
        TRFFctnCallDepthObserver depth(log);
        double actual = GetPosition();
        // Between the polls the wait is on the driver's line, where a controller that reports the
        // end of a motion ends the pause at once; without a line the polls come every 20 ms.
        lx::TMotionPacer pacer(20, pDriver ? pDriver->pGetSerialLine() : nullptr);
        while ((pos - actual) * iDirection > dToleranz) {
            if (!IsMotorOn())
                break;
            pacer.vPause();
            actual = GetPosition();
        }
        return 0;
    });
}

// An invalid index is logged and the previous sensor stays in force. The encoder receives the full
// offset of the sensor, while an axis without an encoder works with the difference to sensor 0.
void TMotor::SelectSensor(int index) {
    log.vWrite(1, "TMotor%d::SelectSensor(%d)", iMotorId, index);
    if (index < 0 || index >= iSensorCount) {
        log.vWrite(1, "TMotor%d::SelectSensor(%d) Wrong sensor index!", iMotorId, index);
        return;
    }
    iSensorIndex = index;
    dSensorOffset = GetSensorOffset(index);
    if (pEncoder)
        pEncoder->SetToOffset(dSensorOffset);
    // Relative to sensor 0, whose delta is therefore 0: with offsets 2 and 5, selecting sensor 1
    // gives 3.
    dSensorDelta = dSensorOffset - GetSensorOffset(0);
}

int TMotor::GetSensorIndex() const {
    return iSensorIndex;
}

int TMotor::GetSensorCount() const {
    return iSensorCount;
}

// An invalid index gives 0.0, which cannot be told from a sensor whose offset really is 0.
double TMotor::GetSensorOffset(int index) const {
    const double offset =
        (pSensorOffsets && index >= 0 && index < iSensorCount) ? pSensorOffsets[index] : 0.0;
    log.vWrite(1, "TMotor%d::GetSensorOffset(%d): %lf", iMotorId, index, offset);
    return offset;
}

// For an invalid index the caller's string keeps its old content.
void TMotor::GetSensorName(int index, std::string& name) const {
    if (pSensorNames && index >= 0 && index < iSensorCount)
        name = pSensorNames[index];
}

// Changes the table only. For the selected sensor, dSensorOffset, dSensorDelta and the encoder
// follow at the next SelectSensor; an invalid index is ignored.
void TMotor::SetSensorOffset(int index, double offset) {
    log.vWrite(1, "TMotor%d::SetSensorOffset(%d, %.5lf)", iMotorId, index, offset);
    if (pSensorOffsets && index >= 0 && index < iSensorCount)
        pSensorOffsets[index] = offset;
}

int TMotor::iGetDelay() {
    return 0;
}

double TMotor::dGetMinSpeed() const {
    log.vWrite(1, "TMotor%d::dGetMinSpeed()=%.3lf unit/s", iMotorId, dMinSpeed);
    return dMinSpeed;
}

double TMotor::dGetMaxSpeed() const {
    log.vWrite(1, "TMotor%d::dGetMaxSpeed()=%.3lf unit/s", iMotorId, dMaxSpeed);
    return dMaxSpeed;
}

double TMotor::dGetNormSpeed() const {
    log.vWrite(1, "TMotor%d::dGetNormSpeed()=%.3lf unit/s", iMotorId, dNormSpeed);
    return dNormSpeed;
}

double TMotor::dGetNormPosition() const {
    const double normPos =
        pEncoder ? pEncoder->GetToOffset() + dNormPosition - dInitPosition : dNormPosition - dInitPosition;
    log.vWrite(1, "TMotor%d::dGetNormPosition(): NormPos: %.3lf", iMotorId, normPos);
    return normPos;
}

// Time of a symmetric trapezoidal move. Without a usable acceleration (0 means not configured)
// the ramps are neglected and the move runs at the speed throughout; without a usable speed or
// distance the estimate is 0. The result is always finite.
double TMotor::dCalculateTime(double pos1, double pos2, double speed) {
    log.vWrite(1, "TMotor%d::dCalculateTime(Pos1: %.5lf, Pos2: %.5lf, Speed: %.5lf unit/s)", iMotorId, pos1,
               pos2, speed);
    // The ramps are based on the configured norm acceleration, not on dAcceleration.
    const double time = lx::dTrapezoidTravelTime(pos1 - pos2, speed, dNormAcceleration);
    if (time == 0 && pos1 != pos2)
        log.vWrite(1, "TMotor%d::dCalculateTime() no usable speed or distance: 0 s", iMotorId);
    return time;
}

// Returns 1 when the axis is enabled, 0 when the inputs say otherwise and -1 when they cannot be
// read. Init, MoveTo and Move treat everything below 1 as not enabled.
int TMotor::CheckInitCondition() {
    log.vWrite(1, "TMotor%d::CheckInitCondition(mask: %d, Value:%d)", iMotorId,
               static_cast<int>(ulInitConditionPortMask), static_cast<int>(ulInitConditionValue));
    // An empty mask means that no condition is configured, so the axis is enabled without asking
    // the driver; this also lets an axis without a driver pass.
    if (ulInitConditionPortMask == 0) {
        log.vWrite(1, "TMotor%d::CheckInitCondition() mask is empty", iMotorId);
        return 1;
    }
    const int status = GetInputStatus();
    if (status < 0) {
        log.vWrite(1,
                   "TMotor%d::CheckInitCondition() pDriver not initialized or pDriver->GetInputStatus()<0!",
                   iMotorId);
        return -1;
    }
    // Only the masked bits count. With mask 0x06 and value 0x04, status 0x0D gives 0x04 and
    // enables the axis, while 0x0F gives 0x06 and does not. A value with bits outside the mask can
    // never match.
    if ((static_cast<unsigned long>(status) & ulInitConditionPortMask) == ulInitConditionValue) {
        log.vWrite(1, "TMotor%d::CheckInitCondition() ulValue == ulInitConditionValue!", iMotorId);
        return 1;
    }
    return 0;
}

unsigned long TMotor::ulGetMinCommTimePeriod() {
    return 500;
}

void TMotor::vReportConfiguration(const char* header) {
    if (log.ucGetLogLevel() == 0)
        return;
    // The header is passed as an argument to "%s", so percent signs in it are printed and not
    // taken as format codes.
    if (header)
        log.vWrite("%s", header);
    else
        log.vWrite("%s%d::vReportConfiguration()", cpGetClassName(), iMotorId);
    // Created after the heading, so that only the lines below it are indented.
    TRFFctnCallDepthObserver depth(log);
    log.vWrite("Name: '%s', Dim.: '%s'", pName ? pName : "", pUnit ? pUnit : "");
    log.vWrite("Device: %d, Axis: %d", iDevice, iAxis);
    log.vWrite("Invers: %d, Status: %d, Direction: %d", iInvers, iStatus, iDirection);
    log.vWrite("InitPosition: %lf, InitDirection: %d, AskForInit: %d, InitOk: %d, Enc_RefPosition: %lf",
               dInitPosition, iInitDirection, iAskForInit, iInitOk, dEncRefPosition);
    log.vWrite("ulInitConditionPortMask: %lx, ulInitConditionValue: %lx", ulInitConditionPortMask,
               ulInitConditionValue);
    log.vWrite("Toleranz: %lf", dToleranz);
    log.vWrite("Speed: %lf, Acceleration: %lf", dSpeed, dAcceleration);
    log.vWrite("Sensoren: Anzahl: %d, akt.Sensor: %d, akt.Offset: %lf", iSensorCount, iSensorIndex,
               dSensorOffset);
    for (int i = 0; i < iSensorCount; ++i)
        log.vWrite("Sensor%d: Name: '%s', Offset: %lf", i, pSensorNames ? pSensorNames[i] : "",
                   pSensorOffsets ? pSensorOffsets[i] : 0.0);
    log.vWrite("MaxSpeed: %lf, MinSpeed: %lf, NormSpeed: %lf", dMaxSpeed, dMinSpeed, dNormSpeed);
    log.vWrite("MaxPos: %lf, MinPos: %lf, NormPos: %lf, dPosition: %lf", dMaxPosition, dMinPosition,
               dNormPosition, dPosition);
    log.vWrite("SwingOutTime: %d", iSwingOutTime);
    log.vWrite("MaxAccel: %lf, MinAccel: %lf, NormAccel: %lf", dMaxAcceleration, dMinAcceleration,
               dNormAcceleration);
}

// Estimates the speed from successive GetPosition calls, and only at log levels above 1. The times
// are in days, so the factor 86400 gives seconds: 10 units in 2 s are logged as 5.
void TMotor::vDebugMeasureSpeed(double pos) {
    if (log.ucGetLogLevel() <= 1)
        return;
    const double dt = (dTimeOfGetPosition - dMeasureTime) * 86400.0;
    // A reading that comes too soon leaves the base point alone, so during fast polling the
    // interval grows until it reaches half a second.
    if (dt < 0.5)
        return;
    // A base time of 0 means that there is no earlier reading: the first call only stores its
    // values. Changes of up to 0.01 are not logged, but the base point still moves on.
    if (dMeasureTime != 0 && std::fabs(pos - dMeasurePosition) > 0.01) {
        const double speed = dt < 0.001 ? 0.0 : std::fabs(pos - dMeasurePosition) / dt;
        log.vWrite("TMotor%d::vDebugMeasureSpeed(): MeasuredSpeed = %.2lf °/s", iMotorId, speed);
    }
    dMeasureTime = dTimeOfGetPosition;
    dMeasurePosition = pos;
}

int TMotor::GetNumberOfOutputs() {
    return pDriver ? pDriver->GetNumberOfOutputs() : 0;
}

int TMotor::GetOutputValue(int output) {
    return pDriver ? pDriver->GetOutputValue(output) : 0;
}

int TMotor::SetOutput(int output, int value) {
    return pDriver ? pDriver->SetOutput(output, value) : 0;
}

// Without a driver the answer is -1 and not 0, because 0 is a valid state with all inputs off;
// CheckInitCondition relies on the difference.
int TMotor::GetInputStatus() {
    return pDriver ? pDriver->GetInputStatus() : -1;
}
