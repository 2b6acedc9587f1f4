/*
 * Maps the calls of an axis to the channel-specific calls of its driver, with iDevice 1 choosing
 * channel A and 2 choosing B. InitInstance comes first: it builds the driver, scales the speeds by
 * the translation and then adds the encoder. Moves run through the base class, while the waits
 * poll IsMotorOn, which also sets the hold current once it finds the channel standing. The pauses
 * between polls follow from the translation and the current speed.
 */
#include "Drovan/isc/IscMotor.h"

#include "Drovan/core/Encoder.h"
#include "Drovan/core/MotionPacer.h"
#include "Drovan/core/TravelTime.h"
#include "Drovan/isc/Iscnet.h"
#include "services/CfgParameter.h"
#include "services/UndoOnFailure.h"
#include "services/lxguard.h"

#include <cmath>

namespace {

constexpr const char* kUnit = "IscMotor";
constexpr int kPollMs = 20;
constexpr unsigned long kRunningA = 0x1;
constexpr unsigned long kRunningB = 0x2;

} // namespace

TIscMotor::TIscMotor() = default;

// The axis owns its driver, so the serial line of a freed motor set is released with it.
TIscMotor::~TIscMotor() {
    vRelease();
    // Puts back the log setting that InitInstance switched off.
    log.bRepairCRetNLineActivate(true);
}

// The raw pointers are cleared before their objects go, and the encoder goes before the driver
// because it was constructed with the driver's pointer. A repeated call does no harm, so
// InitInstance uses it both to start afresh and to undo a failure.
void TIscMotor::vRelease() {
    pEncoder = nullptr;
    encoder_.reset();
    pDriver = nullptr;
    driver_.reset();
}

void TIscMotor::vDropStepEncoder() {
    pEncoder = nullptr;
    encoder_.reset();
}

double TIscMotor::dStepsPerUnit() const {
    // Only the magnitude is used here; the direction stays in the translation given to the
    // encoder. Zero means there is no driver, and the time calculations test for it before
    // dividing.
    return driver_ ? std::fabs(driver_->dGetTranslation()) : 0.0;
}

// The order matters: the translation is checked before it scales the speeds, and the device is set
// before the driver's Init. With 200 steps per unit the speed factor is 20, so 5 units per second
// are kept as 100. A step that throws before release.vDone() frees driver and encoder again. A
// driver that already reports a valid reference marks the axis as initialised.
void TIscMotor::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        lx::checkConfigFile(cfgFile, kUnit, __LINE__);
        vOpenLog(cfgFile, motorId);
        log.bRepairCRetNLineActivate(false);
        log.vWrite(1, "TIscMotor::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", cfgFile, motorId);
        vRelease();
        // An axis whose configuration failed holds no line.
        lx::UndoOnFailure release([this] { vRelease(); });
        driver_ = std::make_unique<TIscNetDriver>();
        pDriver = driver_.get();
        driver_->InitInstance(cfgFile, motorId);
        const double t = dCheckedTranslation(*driver_, cfgFile, motorId);

        TSMotor::InitInstance(cfgFile, motorId);
        // Speeds in tens of steps per second, accelerations in hundreds of steps per second squared.
        vScaleSpeeds(0.1 * std::fabs(t), 0.01 * std::fabs(t));
        dSpeed = dNormSpeed;

        driver_->vSetDevice(iDevice);
        driver_->Init();
        if (driver_->ulGetReferenceOk())
            SetInitOk(1);

        encoder_ = std::make_unique<TStepEncoder>(pDriver, dInitPosition, t);
        encoder_->SetCode(new TStepCode(t));
        encoder_->SetInvers(iInvers);
        pEncoder = encoder_.get();
        release.vDone();
        vReportConfiguration(nullptr);
        log.vWrite(1, "TIscMotor%d::InitInstance() Ende", iMotorId);
    });
}

int TIscMotor::Init(int mode) {
    LX_GUARDED({
        log.vWrite(1, "TIscMotor%d::Init()", iMotorId);
        int result = TSMotor::Init(mode);
        if (result != 0) {
            log.vWrite("TIscMotor%d::Init() Ende -> Ret:%d", iMotorId, result);
            return result;
        }
        if (mode == 0) {
            // Mode 0 goes on from the initial to the norm position and blocks until the channel
            // stands. A move that could not start skips the wait and its code is returned.
            const double distance = dNormPosition - dInitPosition;
            result = Move(distance);
            lx::TMotionPacer pacer = pacerFor(distance);
            while (result == 0 && IsMotorOn())
                pacer.vPause();
            log.vWrite("TIscMotor%d::Init() Ende -> Ret:%d", iMotorId, result);
            return result;
        }
        log.vWrite("TIscMotor%d::Init() Ende -> Ret:0", iMotorId);
        return 0;
    });
}

void TIscMotor::SetInitOk(int initOk) {
    log.vWrite(1, "TIscMotor%d::SetInitOk(%d)", iMotorId, initOk);
    iInitOk = initOk;
}

int TIscMotor::MoveTo(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TIscMotor%d::MoveTo(%.3lf)", iMotorId, pos);
        return TSMotor::MoveTo(pos);
    });
}

int TIscMotor::Move(double delta) {
    LX_GUARDED({
        log.vWrite(1, "TIscMotor%d::Move(%.3lf)", iMotorId, delta);
        return TSMotor::Move(delta);
    });
}

// Values with the same whole part count as equal: a change from 50.2 to 50.9 returns 0 and leaves
// a running motor alone. A value that is not finite skips this shortcut and goes to the base
// class, and a running motor is stopped before the speed changes.
int TIscMotor::SetSpeed(double percent) {
    LX_GUARDED({
        log.vWrite(1, "TIscMotor%d::SetSpeed(%.3lf)", iMotorId, percent);
        if (std::isfinite(percent) && std::trunc(GetSpeed()) == std::trunc(percent))
            return 0;
        if (IsMotorOn())
            Stop();
        return TMotor::SetSpeed(percent) != 0 ? 1 : 0;
    });
}

int TIscMotor::IsMotorOn() {
    LX_GUARDED({
        log.vWrite(1, "TIscMotor%d::IsMotorOn()", iMotorId);
        int running = 0;
        if (driver_) {
            const long status = driver_->GetStatusFlag();
            // -1 is a failed query and has all bits set, so testing it as a status word would show
            // both channels running. It counts as standing here, which also ends the wait loops.
            if (status != -1) {
                const unsigned long word = static_cast<unsigned long>(status);
                if (iDevice == 1)
                    running = (word & kRunningA) ? 1 : 0;
                else if (iDevice == 2)
                    running = (word & kRunningB) ? 1 : 0;
            }
            // A poll has this side effect on purpose of the waits: the channel that ran with its
            // run current gets the hold current as soon as it is seen standing.
            if (!running) {
                SetCurrentHold();
                iStatus = 0;
            }
        }
        log.vWrite(1, "TIscMotor%d::IsMotorOn() Ende -> Moving und Ret: %d", iMotorId, running);
        return running;
    });
}

int TIscMotor::SetCurrentHold() {
    LX_GUARDED({
        log.vWrite(1, "TIscMotor%d::SetCurrentHold()", iMotorId);
        if (!driver_)
            return 0;
        if (iDevice == 1)
            return driver_->SetCurrentHoldA();
        if (iDevice == 2)
            return driver_->SetCurrentHoldB();
        return 0;
    });
}

// A shutdown the controller refused is reported instead of a stop.
int TIscMotor::Stop() {
    // iStatus is cleared before the shutdown is tried, so it is 0 after a refused one too. The
    // wait for the end follows an accepted shutdown only.
    LX_GUARDED({
        log.vWrite(1, "TIscMotor%d::Stop()", iMotorId);
        if (!driver_)
            return TSMotor::Stop();
        iStatus = 0;
        int result = 0;
        if (iDevice == 1)
            result = driver_->ShutDownA();
        else if (iDevice == 2)
            result = driver_->ShutDownB();
        if (result != 0)
            return result;
        driver_->WaitUntilEnd();
        return 0;
    });
}

int TIscMotor::SetReferenceOk() {
    LX_GUARDED({
        log.vWrite(1, "TIscMotor%d::SetReferenceOk()", iMotorId);
        if (!driver_)
            return 0;
        if (iDevice == 1)
            driver_->SetReferenceOkA();
        else if (iDevice == 2)
            driver_->SetReferenceOkB();
        return 0;
    });
}

// The wait ends within dToleranz of the target or when the channel stands, whichever is seen
// first, and returns 0 in both cases; a caller that needs to know whether the target was reached
// has to read the position.
int TIscMotor::WaitPosition(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TIscMotor%d::WaitPosition(%.3lf)", iMotorId, pos);
        double actual = GetPosition();
        lx::TMotionPacer pacer = pacerFor(pos - actual);
        while (std::fabs(actual - pos) > dToleranz && IsMotorOn()) {
            pacer.vPause();
            actual = GetPosition();
            // The estimate is renewed from the position just read, so the pauses fit the distance
            // still to go.
            pacer.vSetRemaining(dLeastTime(pos - actual));
        }
        return 0;
    });
}

// The least time a move over distance needs: at no point does the channel run faster than the
// current speed.
double TIscMotor::dLeastTime(double distance) const {
    const double t = dStepsPerUnit();
    // With dSpeed 100 and 200 steps per unit the channel makes 1000 steps, or 5 units, per second,
    // so a distance of 10 needs at least 2 seconds. Without a driver or a speed the result is 0.
    const double speed = t != 0 ? std::fabs(dSpeed) * 10 / t : 0.0;
    return speed > 0 ? std::fabs(distance) / speed : 0.0;
}

// The pauses of a wait for a move over distance: spaced by its least time, and on the line
// ended by the controller's completion message.
lx::TMotionPacer TIscMotor::pacerFor(double distance) const {
    lx::TMotionPacer pacer(kPollMs, driver_ ? driver_->pGetLine() : nullptr);
    pacer.vSetRemaining(dLeastTime(distance));
    return pacer;
}

// A speed kept in controller units (10 steps/s) in axis units per second, with its log lines.
double TIscMotor::dUnitSpeed(const char* operation, double controllerSpeed) const {
    return dLoggedUnitSpeed("TIscMotor", operation, controllerSpeed, dStepsPerUnit() / 10);
}

double TIscMotor::dGetMinSpeed() const {
    return dUnitSpeed("dGetMinSpeed", dMinSpeed);
}

double TIscMotor::dGetMaxSpeed() const {
    return dUnitSpeed("dGetMaxSpeed", dMaxSpeed);
}

double TIscMotor::dGetNormSpeed() const {
    return dUnitSpeed("dGetNormSpeed", dNormSpeed);
}

double TIscMotor::dCalculateTime(double pos1, double pos2, double speed) {
    log.vWrite(1, "TIscMotor%d::dCalculateTime(dPos1:%.3lf,dPos2:%.3lf,dSpeed:%.3lf)", iMotorId, pos1, pos2,
               speed);
    const double t = dStepsPerUnit();
    // The speed is passed on as given, while the stored acceleration is converted first: 50 means
    // 5000 steps per second squared, which is 25 units per second squared at 200 steps per unit.
    const double time =
        lx::dTrapezoidTravelTime(pos1 - pos2, speed, t != 0 ? dNormAcceleration * 100 / t : 0.0);
    log.vWrite(1, "TIscMotor%d::dCalculateTime() -> time:%lf", iMotorId, time);
    return time;
}

void TIscMotor::vReportConfiguration(const char* header) {
    if (log.ucGetLogLevel() > 0)
        TMotor::vReportConfiguration(header);
}
