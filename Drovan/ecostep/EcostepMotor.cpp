/*
 * Runs one axis through a serial or CAN driver that it creates from the configuration and owns.
 * InitInstance has to come first, as the motion commands return kNoDriver without a driver;
 * Init(0) then homes the drive. Targets pass through dDriveOf on their way to the driver and
 * readings come back through dAxisOf, so callers deal in axis positions. The relative and waiting
 * moves are built on MoveTo and GetPosition, which keeps the offset, the mirroring and the base
 * class's refusal in one place.
 */
#include "Drovan/ecostep/EcostepMotor.h"
#include "Drovan/core/MotionPacer.h"

#include "Drovan/ecostep/EcostepDrv.h"
#include "Drovan/ecostep/EcostepDrvCAN.h"
#include "services/CfgKeyReader.h"
#include "services/CfgParameter.h"
#include "services/TextFile.h"
#include "services/lxguard.h"

#include <cmath>
#include <string>

namespace {
constexpr const char* kUnit = "EcostepMotor";
constexpr double kMirror = 360.0;
} // namespace

TEcostepMotor::TEcostepMotor() = default;

TEcostepMotor::~TEcostepMotor() {
    vRelease();
}

// pDriver points at the object driver_ owns, so it is cleared before that object is destroyed.
void TEcostepMotor::vRelease() {
    pDriver = nullptr;
    driver_.reset();
}

// The offset comes off before mirroring. With an offset of 10, axis position 100 becomes 90, or
// 270 on a mirrored axis.
double TEcostepMotor::dDriveOf(double axisPos) const {
    const double target = axisPos - dSensorOffset;
    return iInvers ? kMirror - target : target;
}

// Exact inverse of dDriveOf, so the offset is added after mirroring: 360 - 270 + 10 gives 100
// again. Change the two together.
double TEcostepMotor::dAxisOf(double drivePos) const {
    return (iInvers ? kMirror - drivePos : drivePos) + dSensorOffset;
}

// pDriver is set only after both driver steps have succeeded. A drive that already reports a valid
// reference gets Init(1), which does not home; otherwise the axis waits for a call of Init(0).
void TEcostepMotor::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        lx::checkConfigFile(cfgFile, kUnit, __LINE__);
        vOpenLog(cfgFile, motorId);
        log.vWrite(1, "TEcostepMotor%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId, cfgFile,
                   motorId);
        TRFFctnCallDepthObserver depth(log);
        TMotor::InitInstance(cfgFile, motorId);

        std::string interfaceType = "COM";
        lx::CfgKeyReader::motorDriver(cfgFile, motorId).text("Interface", interfaceType);
        vRelease();
        if (lx::equalsNoCase(interfaceType, "COM"))
            driver_ =
                std::make_unique<TEcostepDriver>(dMinSpeed, dMaxSpeed, dNormAcceleration, dMaxAcceleration);
        else if (lx::equalsNoCase(interfaceType, "CAN"))
            driver_ = std::make_unique<TEcostepDriverCAN>(dMinSpeed, dMaxSpeed, dNormAcceleration,
                                                          dMaxAcceleration);
        else
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Unknown interface type (%s)",
                            interfaceType.c_str());
        driver_->vSetTargetTolerance(dToleranz);
        try {
            driver_->InitInstance(cfgFile, motorId);
            driver_->Init();
        } catch (...) {
            vRelease(); // a drive that is not set up gets no commands
            throw;
        }
        pDriver = driver_.get();
        if (driver_->ulGetReferenceOk())
            Init(1);
        log.vWrite(1, "TEcostepMotor%d::InitInstance() Ende", iMotorId);
    });
}

// Any mode but 0 ends after the base class's part. Mode 0 homes, and iInitOk stays 0 if Ref
// throws. With bMoveToNormPosAfterInit set, the result is that of the move to dNormPosition.
int TEcostepMotor::Init(int mode) {
    LX_GUARDED({
        log.vWrite(1, "TEcostepMotor%d::Init(%d)", iMotorId, mode);
        TRFFctnCallDepthObserver depth(log);
        if (!driver_)
            return kNoDriver;
        TMotor::Init(mode);
        if (mode != 0)
            return 0;
        // Initialised only once the drive is referenced.
        iInitOk = 0;
        driver_->Ref();
        iInitOk = 1;
        if (bMoveToNormPosAfterInit)
            return MoveToAndWait(dNormPosition);
        return 0;
    });
}

void TEcostepMotor::SetInitOk(int initOk) {
    log.vWrite(1, "TEcostepMotor%d::SetInitOk(%d)", iMotorId, initOk);
    iInitOk = initOk;
}

// The base class is asked first, and its nonzero result goes back to the caller before anything is
// sent to the drive.
int TEcostepMotor::MoveTo(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TEcostepMotor%d::MoveTo(%.5lf)", iMotorId, pos);
        TRFFctnCallDepthObserver depth(log);
        if (!driver_)
            return kNoDriver;
        const int refused = TMotor::MoveTo(pos);
        if (refused != 0)
            return refused;
        driver_->vSetTargetTolerance(dToleranz); // it may have changed since
        driver_->MoveTo(dDriveOf(pos), dSpeed);
        return 0;
    });
}

// iStatus is cleared only after the wait has ended normally; an exception from WaitUntilEnd leaves
// it as it was.
int TEcostepMotor::MoveToAndWait(double pos) {
    LX_GUARDED({
        const int refused = MoveTo(pos);
        if (refused != 0)
            return refused;
        driver_->WaitUntilEnd();
        iStatus = 0;
        return 0;
    });
}

// The step counts from the position just read, not from the last target: an axis sent to 10 but
// standing at 9.998 goes to 14.998 for a delta of 5.
int TEcostepMotor::Move(double delta) {
    LX_GUARDED({
        if (!driver_)
            return kNoDriver;
        return MoveTo(GetPosition() + delta);
    });
}

int TEcostepMotor::MoveAndWait(double delta) {
    LX_GUARDED({
        if (!driver_)
            return kNoDriver;
        return MoveToAndWait(GetPosition() + delta);
    });
}

int TEcostepMotor::SetSpeed(double percent) {
    return TMotor::SetSpeed(percent) != 0 ? 1 : 0;
}

// An axis without a driver counts as standing.
int TEcostepMotor::IsMotorOn() {
    LX_GUARDED({ return driver_ && driver_->bIsMoving() ? 1 : 0; });
}

int TEcostepMotor::Stop() {
    LX_GUARDED({
        log.vWrite(1, "TEcostepMotor%d::Stop()", iMotorId);
        if (!driver_)
            return kNoDriver;
        driver_->Stop();
        iStatus = 0;
        return 0;
    });
}

// One read serves all three switches, so they belong to the same moment: inputs 0x5 give low 1,
// high 0, home 1. Low and high are not swapped on a mirrored axis. Without a driver the result is
// false and switches stays untouched.
bool TEcostepMotor::bReadSwitches(TAxisSwitches& switches) {
    if (!driver_)
        return false;
    const unsigned long inputs = driver_->ulGetDigitalInputs();
    switches.iLow = (inputs & 0x1) ? 1 : 0;
    switches.iHigh = (inputs & 0x2) ? 1 : 0;
    switches.iHome = (inputs & 0x4) ? 1 : 0;
    return true;
}

// Throws without a driver, because any number returned would pass for a position. Each call also
// refreshes dPosition and its time stamp.
double TEcostepMotor::GetPosition() {
    LX_GUARDED({
        if (!driver_)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Aufruf von GetPosition() ohne Treiber!");
        dPosition = dAxisOf(driver_->GetPos());
        dTimeOfGetPosition = driver_->dGetTimeOfGetPosition();
        log.vWrite(1, "TEcostepMotor%d::GetPosition(): %.3lf", iMotorId, dPosition);
        vDebugMeasureSpeed(dPosition);
        return dPosition;
    });
}

// Starts no motion itself; it watches a move already under way. The time limit is set once, from
// the distance at entry. The loop ends within dToleranz or when the axis stands, and the test
// after it tells the two apart.
int TEcostepMotor::WaitPosition(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TEcostepMotor%d::WaitPosition(%.5lf)", iMotorId, pos);
        TRFFctnCallDepthObserver depth(log);
        if (!driver_)
            return kNoDriver;
        double actual = GetPosition();
        const unsigned long start = lx::timeGetTime();
        const long timeoutMs = driver_->lMotionTimeoutMs(pos - actual, dSpeed);
        // Each reading gives the least time the rest of the way needs: the polls are spaced by it.
        lx::TMotionPacer pacer(TEcostepDriverBase::kPollMs);
        const auto leastTime = [&] { return dSpeed > 0 ? std::fabs(pos - actual) / dSpeed : 0.0; };
        pacer.vSetRemaining(leastTime());
        while (std::fabs(pos - actual) > dToleranz && IsMotorOn()) {
            const long elapsed = static_cast<long>(lx::timeGetTime() - start);
            if (elapsed > timeoutMs)
                throw lx::error(lx::kErrDevice, kUnit, __LINE__,
                                "Position %.5lf not reached within %ld ms (at %.5lf)", pos, timeoutMs,
                                actual);
            // The extra millisecond carries the wait past the limit, since the test above fails
            // only beyond it: at 4990 of 5000 ms the pacer gets 11, not 10.
            pacer.vPause(timeoutMs - elapsed + 1);
            actual = GetPosition();
            pacer.vSetRemaining(leastTime());
        }
        if (std::fabs(pos - actual) <= dToleranz)
            return 0;
        driver_->vCheckForError(); // a fault stopped the axis: its error
        log.vWrite(1, "TEcostepMotor%d::WaitPosition(%lf) stopped at %lf, outside the tolerance", iMotorId,
                   pos, actual);
        return kNotReached;
    });
}
