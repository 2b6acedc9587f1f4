/*
 * Drives one controller axis on top of the general step motor class. InitInstance creates the
 * driver, lets the base class load its settings, converts them to steps and then builds the
 * encoder on that driver. Motions pass through iBeforeMotion, which waits on the controller before
 * TSMotor does the actual move. Speeds and accelerations stay in steps internally and are
 * converted back through the driver's translation when they are asked for. Without a driver,
 * motions return 3 and the axis reads as not moving.
 */
#include "Drovan/isel/IselMot.h"

#include "Drovan/core/Encoder.h"
#include "Drovan/core/TravelTime.h"
#include "Drovan/isel/IselDrv.h"
#include "services/CfgParameter.h"
#include "services/UndoOnFailure.h"
#include "services/lxguard.h"

#include <cmath>

namespace {

constexpr const char* kUnit = "IselMot";

} // namespace

TIselMotor::TIselMotor() = default;

// The axis owns its driver: deleting it logs the axis off its controller.
TIselMotor::~TIselMotor() {
    vRelease();
}

// The encoder was built on the raw driver pointer, so it is destroyed before the driver. Each raw
// pointer is cleared ahead of its owner, so neither is left dangling. Calling this on an empty
// axis, as the first InitInstance does, changes nothing.
void TIselMotor::vRelease() {
    pEncoder = nullptr;
    encoder_.reset();
    pDriver = nullptr;
    driver_.reset();
}

// The sign of the translation is dropped because speeds are magnitudes. Zero means there is no
// driver yet, so callers must test it before dividing.
double TIselMotor::dStepsPerUnit() const {
    return driver_ ? std::fabs(driver_->dGetTranslation()) : 0.0;
}

// The driver comes first because its translation scales the speeds the base class loads: with a
// translation of -200, a dSpeed of 5 becomes 1000 steps per second. Device, axis and speed must be
// handed over before the driver's Init, and iDevice also before it is overwritten with 1 at the
// end. A repeated call drops the former driver and encoder first.
void TIselMotor::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        lx::checkConfigFile(cfgFile, kUnit, __LINE__);
        vOpenLog(cfgFile, motorId);
        log.vWrite(1, "TIselMotor%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId, cfgFile,
                   motorId);
        vRelease();
        // An axis whose configuration failed holds no line and no controller record.
        lx::UndoOnFailure release([this] { vRelease(); });
        driver_ = std::make_unique<TIselCNC5Driver>();
        pDriver = driver_.get();
        driver_->InitInstance(cfgFile, motorId);
        const double t = dCheckedTranslation(*driver_, cfgFile, motorId);

        TSMotor::InitInstance(cfgFile, motorId);
        // Speeds in steps per second, accelerations in steps per second squared.
        dSpeed *= std::fabs(t);
        vScaleSpeeds(std::fabs(t), std::fabs(t));

        driver_->vSetDevice(iDevice);
        driver_->vSetAxis(iAxis);
        driver_->vSetNormSpeed(dNormSpeed);
        driver_->Init();
        if (driver_->ulGetReferenceOk())
            SetInitOk(1);

        encoder_ = std::make_unique<TStepEncoder>(pDriver, dInitPosition, t);
        encoder_->SetCode(new TStepCode(t));
        encoder_->SetInvers(iInvers);
        pEncoder = encoder_.get();
        release.vDone();
        iDevice = 1;
        iAskForInit = 0;
        vReportConfiguration(nullptr);
        log.vWrite(1, "TIselMotor%d::InitInstance() Ende", iMotorId);
    });
}

// A reference run that failed leaves the axis uninitialised and does not move it.
int TIselMotor::Init(int mode) {
    LX_GUARDED({
        log.vWrite(1, "TIselMotor%d::Init() Mode: %d", iMotorId, mode);
        if (!driver_)
            return 3;
        const int result = TSMotor::Init(mode);
        if (result != 0) {
            // The wait, the mark and the move to dNormPosition below are reached only with result
            // 0. The mark is set once the wait has returned; if the final move fails, its code is
            // returned but the mark stays.
            log.vWrite(1, "TIselMotor%d::Init() Ende -> Ret:%d", iMotorId, result);
            return result;
        }
        driver_->WaitUntilEnd();
        SetInitOk(1);
        const int moved = MoveToAndWait(dNormPosition);
        log.vWrite(1, "TIselMotor%d::Init() Ende -> Ret:%d", iMotorId, moved);
        return moved;
    });
}

// MoveTo and Move pass any non-zero result on without starting a motion. The enabling condition is
// tested first, so a disabled axis throws even when it has no driver.
int TIselMotor::iBeforeMotion(const char* operation, double value) {
    log.vWrite(1, "TIselMotor%d::%s(%lf)", iMotorId, operation, value);
    if (CheckInitCondition() <= 0)
        throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                        "Axis %s is not enabled! Please check your configuration.", pName ? pName : "");
    if (!driver_)
        return 3;
    // Axes on one controller share its record, so the motion waited for here may have been started
    // by another axis.
    driver_->WaitUntilEnd();
    return 0;
}

int TIselMotor::MoveTo(double pos) {
    LX_GUARDED({
        if (const int result = iBeforeMotion("MoveTo", pos); result != 0)
            return result;
        return TSMotor::MoveTo(pos);
    });
}

int TIselMotor::Move(double delta) {
    LX_GUARDED({
        if (const int result = iBeforeMotion("Move", delta); result != 0)
            return result;
        return TSMotor::Move(delta);
    });
}

// More than a query: finding the axis idle resets iStatus, and it can throw. Since the driver
// reports a given-up motion once, the next call returns 0 normally.
int TIselMotor::IsMotorOn() {
    LX_GUARDED({
        log.vWrite(1, "TIselMotor%d::IsMotorOn()", iMotorId);
        const int moving = driver_ && driver_->IsMoving() ? 1 : 0;
        log.vWrite(1, "TIselMotor%d::IsMotorOn() Ende -> %d", iMotorId, moving);
        if (!moving) {
            iStatus = 0;
            // A motion given up at its bound ends with its error.
            if (driver_)
                driver_->vReportMotionTimeout();
        }
        return moving;
    });
}

// Returns false and leaves switches untouched while the driver has no controller record. The limit
// bit is looked at only once IsMotorOn finds the axis idle, so a pending time-out error can
// surface here too. The side follows the direction in steps: with iInvers set and iDirection 1,
// stepDirection is -1 and iLow becomes 1. Direction 0 reports neither side.
bool TIselMotor::bReadSwitches(TAxisSwitches& switches) {
    LX_GUARDED({
        TIselCNC5Controller* record = driver_ ? driver_->pGetController() : nullptr;
        if (!record)
            return false;
        const bool atLimit = !IsMotorOn() && (record->uAtLimit.load() & static_cast<unsigned>(iAxis)) != 0;
        const int stepDirection = iInvers ? -iDirection : iDirection;
        switches.iLow = atLimit && stepDirection < 0 ? 1 : 0;
        switches.iHigh = atLimit && stepDirection > 0 ? 1 : 0;
        return true;
    });
}

double TIselMotor::dUnitSpeed(const char* operation, double stepSpeed) const {
    return dLoggedUnitSpeed("TIselMotor", operation, stepSpeed, dStepsPerUnit());
}

double TIselMotor::dGetMinSpeed() const {
    return dUnitSpeed("dGetMinSpeed", dMinSpeed);
}
double TIselMotor::dGetMaxSpeed() const {
    return dUnitSpeed("dGetMaxSpeed", dMaxSpeed);
}
double TIselMotor::dGetNormSpeed() const {
    return dUnitSpeed("dGetNormSpeed", dNormSpeed);
}

double TIselMotor::dCalculateTime(double pos1, double pos2, double speed) {
    log.vWrite(1, "TIselMotor%d::dCalculateTime(dPos1:%.3lf,dPos2:%.3lf,dSpeed:%.3lf)", iMotorId, pos1, pos2,
               speed);
    // Positions and speed are in axis units but dNormAcceleration is in steps, so it is divided by
    // the steps per unit: 4000 at 200 steps per unit gives 20. Without a driver the acceleration
    // passed is 0 instead of a division by zero.
    const double t = dStepsPerUnit();
    const double time = lx::dTrapezoidTravelTime(pos1 - pos2, speed, t != 0 ? dNormAcceleration / t : 0.0);
    log.vWrite(1, "TIselMotor%d::dCalculateTime() -> time:%lf", iMotorId, time);
    return time;
}
