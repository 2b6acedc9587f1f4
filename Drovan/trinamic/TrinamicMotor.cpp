/*
 * Drives one axis through a driver object that InitInstance creates from the configuration and
 * this class owns. Targets pass through an offset and an optional mirror into module coordinates,
 * and readings take the inverse path back. Until InitInstance has succeeded driver_ is empty:
 * motion calls then return kNoDriver and nothing is sent. Relative moves are turned into absolute
 * ones, so MoveTo is the one place where a target is converted and handed to the driver.
 */
#include "Drovan/trinamic/TrinamicMotor.h"
#include "Drovan/core/MotionPacer.h"
#include "Drovan/trinamic/TmclProtocol.h"
#include "Drovan/trinamic/TrinamicDrvTMCL.h"
#include "services/CfgKeyReader.h"
#include "services/CfgParameter.h"
#include "services/TextFile.h"
#include "services/lxguard.h"

#include <cmath>
#include <string>

namespace {
constexpr const char* kUnit = "TrinamicMotor";
constexpr double kFullTurn = 360.0;
} // namespace

TTrinamicMotor::TTrinamicMotor() = default;

// The module is not stopped here: the axis leaves it as it is.
TTrinamicMotor::~TTrinamicMotor() {
    // pDriver is inherited and only mirrors driver_.get(). Members are destroyed after this body,
    // so clearing it here keeps the base destructors from seeing a dangling pointer.
    pDriver = nullptr;
}

// The offset comes off before the mirror is applied. With offset 10, user position 100 becomes 90,
// or 270 on an inverted axis. The result is not wrapped into one turn: user position 5 gives -5,
// or 365 inverted.
double TTrinamicMotor::dModulePosition(double userPos) const {
    const double target = userPos - dSensorOffset;
    return iInvers ? kFullTurn - target : target;
}

// Exact inverse of dModulePosition, so the steps run in reverse order: mirror first, then offset.
// Module position 270 on an inverted axis with offset 10 gives 90 + 10 = 100. Change both
// functions together.
double TTrinamicMotor::dUserPosition(double modulePos) const {
    return (iInvers ? kFullTurn - modulePos : modulePos) + dSensorOffset;
}

// May be called again: the old driver is released before anything new is read. The new one stays
// in a local pointer until its own Init has returned, so an exception on the way leaves driver_
// and pDriver empty.
void TTrinamicMotor::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        lx::checkConfigFile(cfgFile, kUnit, __LINE__);
        vOpenLog(cfgFile, motorId);
        log.vWrite(1, "TTrinamicMotor%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId, cfgFile,
                   motorId);
        pDriver = nullptr;
        driver_.reset();
        TMotor::InitInstance(cfgFile, motorId);

        std::string interfaceType;
        lx::CfgKeyReader::motorDriver(cfgFile, motorId).text("Interface", interfaceType);
        if (!lx::equalsNoCase(interfaceType, "CAN"))
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Unknown interface type (%s)",
                            interfaceType.c_str());

        // An axis whose configuration failed holds no CAN channel.
        auto driver = std::make_unique<TTrinamicDrvTMCM142TMCL_CANOpen>();
        driver->InitInstance(cfgFile, motorId);
        driver->Init();
        driver_ = std::move(driver);
        pDriver = driver_.get();
        log.vWrite(1, "TTrinamicMotor%d::InitInstance() Ende", iMotorId);
    });
}

// Only mode 0 moves the axis: it homes, then travels to dNormPosition and returns the result of
// that move. Other modes end after the base initialisation.
int TTrinamicMotor::Init(int mode) {
    LX_GUARDED({
        log.vWrite(1, "TTrinamicMotor%d::Init(%d)", iMotorId, mode);
        if (!driver_)
            return kNoDriver;
        TMotor::Init(mode);
        if (mode != 0)
            return 0;
        // TMotor::Init has marked the axis initialised: a failed search takes that back.
        try {
            driver_->DoHoming();
        } catch (...) {
            iInitOk = 0;
            throw;
        }
        const int result = MoveToAndWait(dNormPosition);
        log.vWrite(1, "TTrinamicMotor%d::Init() Ende -> %d", iMotorId, result);
        return result;
    });
}

void TTrinamicMotor::SetInitOk(int initOk) {
    log.vWrite(1, "TTrinamicMotor%d::SetInitOk(%d)", iMotorId, initOk);
    iInitOk = initOk;
}

// The base sees the target first, in user coordinates, and a non-zero result from it ends the call
// before the module gets a command.
int TTrinamicMotor::MoveTo(double pos) {
    log.vWrite(1, "TTrinamicMotor%d::MoveTo(%.5lf)", iMotorId, pos);
    if (!driver_)
        return kNoDriver;
    const int result = TMotor::MoveTo(pos);
    if (result != 0)
        return result;
    driver_->MoveTo(dModulePosition(pos), dSpeed);
    return 0;
}

// A zero result from MoveTo also proves that driver_ exists, which is why it is used below without
// a check.
int TTrinamicMotor::MoveToAndWait(double pos) {
    log.vWrite(1, "TTrinamicMotor%d::MoveToAndWait(%.5lf)", iMotorId, pos);
    const int result = MoveTo(pos);
    if (result != 0)
        return result;
    driver_->WaitWhileMoving();
    iStatus = 0;
    return 0;
}

// The driver is checked before GetPosition, because without one that call would go to the base
// class. At position 30 a delta of -40 becomes MoveTo(-10).
int TTrinamicMotor::Move(double delta) {
    log.vWrite(1, "TTrinamicMotor%d::Move(%.5lf)", iMotorId, delta);
    if (!driver_)
        return kNoDriver;
    return MoveTo(GetPosition() + delta);
}

int TTrinamicMotor::MoveAndWait(double delta) {
    log.vWrite(1, "TTrinamicMotor%d::MoveAndWait(%.5lf)", iMotorId, delta);
    if (!driver_)
        return kNoDriver;
    return MoveToAndWait(GetPosition() + delta);
}

// The driver is not called here; MoveTo hands dSpeed over with the next move. Any non-zero base
// result is reduced to 1.
int TTrinamicMotor::SetSpeed(double percent) {
    log.vWrite(1, "TTrinamicMotor%d::SetSpeed(%.3lf)", iMotorId, percent);
    return TMotor::SetSpeed(percent) != 0 ? 1 : 0;
}

// A missing driver reads as standing still, so 0 alone does not prove that an axis is present.
int TTrinamicMotor::IsMotorOn() {
    if (!driver_)
        return 0;
    const int moving = driver_->bIsMoving() ? 1 : 0;
    log.vWrite(1, "TTrinamicMotor%d::IsMotorOn(): %d", iMotorId, moving);
    return moving;
}

int TTrinamicMotor::Stop() {
    log.vWrite(1, "TTrinamicMotor%d::Stop()", iMotorId);
    if (!driver_)
        return kNoDriver;
    driver_->Stop();
    iStatus = 0;
    return 0;
}

// Without a driver the base reports the missing position source.
double TTrinamicMotor::GetPosition() {
    if (!driver_)
        return TMotor::GetPosition();
    dPosition = dUserPosition(driver_->GetPos());
    // Asked for after GetPos, so that the time goes with the reading just taken.
    dTimeOfGetPosition = driver_->dGetTimeOfGetPosition();
    log.vWrite(1, "TTrinamicMotor%d::GetPosition(): %.3lf", iMotorId, dPosition);
    vDebugMeasureSpeed(dPosition);
    return dPosition;
}

bool TTrinamicMotor::bReadSwitches(TAxisSwitches& switches) {
    if (!driver_)
        return false;
    const auto state = [this](int parameter) {
        const long value = driver_->lGetAxisParam(parameter);
        return value == 0 || value == 1 ? static_cast<int>(value) : -1;
    };
    // Kept in a local until the second read has succeeded: if either read throws, switches is left
    // unchanged.
    const int low = state(tmcl::kLeftSwitchState);
    switches.iHigh = state(tmcl::kRightSwitchState);
    switches.iLow = low;
    return switches.bAnyKnown();
}

// Starts no motion itself. The loop ends when the axis is within tolerance or the motor stands
// still, and throws once the driver's timeout has passed.
int TTrinamicMotor::WaitPosition(double pos) {
    log.vWrite(1, "TTrinamicMotor%d::WaitPosition(%.5lf)", iMotorId, pos);
    if (!driver_)
        return kNoDriver;
    const unsigned long start = lx::timeGetTime();
    const auto timeout = static_cast<unsigned long>(driver_->iGetWaitTimeoutMs());
    double actual = GetPosition();
    // Each reading gives the least time the rest of the way needs: the polls are spaced by it.
    lx::TMotionPacer pacer(TTrinamicDrvTMCL::kPollMs);
    // Captures by reference, so each call uses the latest reading: 90 left at dSpeed 30 gives 3.0.
    // A speed of zero gives 0.0 instead of a division by zero.
    const auto leastTime = [&] { return dSpeed > 0 ? std::fabs(pos - actual) / dSpeed : 0.0; };
    pacer.vSetRemaining(leastTime());
    while (std::fabs(actual - pos) > dToleranz && IsMotorOn()) {
        const unsigned long elapsed = lx::timeGetTime() - start;
        // Must come before the pause: both values are unsigned, and timeout - elapsed would wrap
        // if elapsed were larger. With 5000 and 4990 the pause gets 10.
        if (elapsed >= timeout)
            throw lx::error(lx::kErrDevice, kUnit, __LINE__,
                            "Position %.5lf not reached after %lu ms (at %.5lf)", pos, timeout, actual);
        pacer.vPause(static_cast<long>(timeout - elapsed));
        actual = GetPosition();
        pacer.vSetRemaining(leastTime());
    }
    // The motor stood still at the last check: the position read after it is the final one.
    if (std::fabs(actual - pos) > dToleranz)
        actual = GetPosition();
    // A deviation exactly equal to dToleranz still counts as reached, as in the loop condition.
    const int result = std::fabs(actual - pos) > dToleranz ? 1 : 0;
    log.vWrite(1, "TTrinamicMotor%d::WaitPosition() Ende -> %d (%.5lf)", iMotorId, result, actual);
    return result;
}

double TTrinamicMotor::dGetNormPosition() const {
    log.vWrite(1, "TMotor%d::dGetNormPosition(): NormPos: %.3lf", iMotorId, dNormPosition);
    return dNormPosition;
}
