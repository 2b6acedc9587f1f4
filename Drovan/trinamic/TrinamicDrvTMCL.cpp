/*
 * Turns positions, speeds, currents and homing of a motor axis into TMCL instructions and carries
 * them over CANopen. InitInstance reads and checks the settings; Init then writes them to the
 * module and computes dStepsPerUnit, on which the conversions between axis units and microsteps
 * rely. The axis operations end in the virtual lSendCommand, which the CANopen class overrides
 * with an exchange of command, status and reply under its mutex. MoveTo returns once the module
 * has accepted the move and WaitWhileMoving polls for standstill, whereas DoHoming itself waits
 * until the search ends or is given up.
 */
#include "Drovan/trinamic/TrinamicDrvTMCL.h"
#include "Drovan/core/MotionPacer.h"

#include "Drovan/trinamic/TmclProtocol.h"
#include "Drovan/trinamic/TmclReply.h"
#include "Interfac/CAN/TCANOpenMsg.h"
#include "Interfac/CAN/TCANOpenTransfer.h"
#include "services/CfgKeyReader.h"
#include "services/CfgParameter.h"
#include "services/lxguard.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr const char* kUnit = "TrinamicDrvTMCL";
constexpr int kMaxHomingMode = 3;
// CANopen node ids run from 1 to 127; 0 addresses no single node.
constexpr int kMaxNodeId = 127;

[[noreturn]] void throwNotImplemented(int line) {
    throw lx::error(lx::kErrConfig, kUnit, line, "Not implemented");
}

// The bytes of an object: an expedited answer gives its bytes with the zero bytes kept (the
// client's text upload leaves them out); a segmented answer is continued with its segments.
std::string sReadObjectBytes(TCANOpenTransfer& sdoClient, int index, int subindex) {
    TCANOpenMsg request(sdoClient.iGetNodeId(), CANMSG_SDO_REQUEST);
    request.InitProtocol(1, index, subindex, CANOPEN_DT_8BIT, 0);
    TCANOpenMsg response;
    sdoClient._SendObject(request, &response);
    // Zero-filled, so a byte that GetData leaves alone reads as 0 and not as stack content.
    unsigned char data[8] = {};
    response.GetData(data);
    bool segmented = false;
    const std::string bytes = tmcl::expeditedReplyBytes(data, segmented);
    // The first response goes along because it opened the segmented upload. An answer that is no
    // upload response gives an empty string here, which lSendCommand then reports as a reply of 0
    // bytes.
    return segmented ? sdoClient.sGetObjectSegments(index, subindex, response) : bytes;
}

// Milliseconds since start on the services' tick.
unsigned long elapsedMs(unsigned long start) {
    return lx::timeGetTime() - start;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TTrinamicDrvTMCL

TTrinamicDrvTMCL::TTrinamicDrvTMCL() = default;
TTrinamicDrvTMCL::~TTrinamicDrvTMCL() = default;

void TTrinamicDrvTMCL::InitInstance(char* cfgFile, int motorId) {
    // Only settings are read and checked here; no instruction is sent before Init. lCurrentHold is
    // preset with the run current before its own key is read, so a reader that leaves the field
    // alone makes the motor hold with its run current. The time limit must be above 0 because the
    // wait loops cast it to unsigned long: a negative value would become an enormous limit, and 0
    // would fail a moving motor at the first poll.
    LX_GUARDED({
        TMotorDriver::InitInstance(cfgFile, motorId);
        log.vWrite(1, "TTrinamicDrvTMCL%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId,
                   cfgFile, motorId);
        const auto keys = lx::CfgKeyReader::motorDriver(cfgFile, motorId);
        // Every position and speed is divided by or multiplied with the translation.
        if (dTranslation == 0 || !std::isfinite(dTranslation))
            keys.throwInvalid("TRANSLATION", kUnit, __LINE__, std::to_string(dTranslation));
        keys.integer("CurrentRun", lCurrentRun);
        lCurrentHold = lCurrentRun;
        keys.integer("CurrentHold", lCurrentHold);
        keys.decimal("HOMINGSPEED-FAST", dHomingSpeedFast);
        keys.decimal("HOMINGSPEED-SLOW", dHomingSpeedSlow);
        keys.decimal("HOMINGACCELERATION", dHomingAcceleration);
        keys.integer("HOMINGMODE", iHomingMode);
        keys.integer("MICROSTEP_RESOLUTION", iMicrostepResolution);
        keys.integer("WAITTIMEOUT", iWaitTimeoutMs);
        if (iWaitTimeoutMs <= 0)
            keys.throwInvalid("WAITTIMEOUT", kUnit, __LINE__,
                              std::to_string(iWaitTimeoutMs) + " (milliseconds above 0)");
        log.vWrite(2,
                   "CurrentRun: %ld mA, CurrentHold: %ld mA, HomingSpeedFast: %lf, HomingSpeedSlow: %lf, "
                   "HomingAcceleration: %lf, HomingMode: %d, MicrostepResolution: %d, WaitTimeout: %d ms",
                   lCurrentRun, lCurrentHold, dHomingSpeedFast, dHomingSpeedSlow, dHomingAcceleration,
                   iHomingMode, iMicrostepResolution, iWaitTimeoutMs);
    });
}

void TTrinamicDrvTMCL::Init() {
    // A current of 0 is not sent, so the module keeps its own value. The resolution is asked for
    // through the virtual method, hence a derived class must have set it in the module before
    // calling this. With 256 microsteps and a translation of 2.5, dStepsPerUnit becomes 640.
    LX_GUARDED({
        log.vWrite(1, "TTrinamicDrvTMCL%d::Init()", iMotorId);
        if (lCurrentRun != 0)
            SetAxisParam(tmcl::kRunCurrent, lGetInternalCurrentValue(lCurrentRun));
        if (lCurrentHold != 0)
            SetAxisParam(tmcl::kStandbyCurrent, lGetInternalCurrentValue(lCurrentHold));
        dStepsPerUnit = static_cast<double>(lGetMicrostepResolution()) * dTranslation;
        log.vWrite(2, "StepsPerUnit: %lf", dStepsPerUnit);
    });
}

// Outputs and inputs are not supported by this driver: GetNumberOfOutputs gives 0, and these three
// methods throw whatever they are passed.
int TTrinamicDrvTMCL::GetOutputValue(int) {
    LX_GUARDED({
        throwNotImplemented(__LINE__);
        return 0;
    });
}

int TTrinamicDrvTMCL::SetOutput(int, int) {
    LX_GUARDED({
        throwNotImplemented(__LINE__);
        return 0;
    });
}

int TTrinamicDrvTMCL::GetInputStatus() {
    LX_GUARDED({
        throwNotImplemented(__LINE__);
        return 0;
    });
}

// With this result the base class behaves like an axis that stands still: bIsMoving gives false
// and the status loop of DoHoming ends at its first reading.
long TTrinamicDrvTMCL::lSendCommand(int, int, long) {
    return 0;
}

long TTrinamicDrvTMCL::lGetInternalCurrentValue(long) {
    return 0;
}

long TTrinamicDrvTMCL::lGetInternalSpeedValue(double) {
    return 0;
}

long TTrinamicDrvTMCL::lGetInternalAccelValue(double) {
    return 0;
}

// One step per full step, so dStepsPerUnit equals the translation unless a derived class overrides
// this.
long TTrinamicDrvTMCL::lGetMicrostepResolution() {
    return 1;
}

void TTrinamicDrvTMCL::SetMaxAcceleration(double) {}

// This and the five methods below differ only in the instruction number. They go through the
// virtual lSendCommand, so a derived class changes the transport for all of them by overriding
// that one method. Reading and storing need no value and pass 0.
long TTrinamicDrvTMCL::SetAxisParam(int parameter, long value) {
    LX_GUARDED({ return lSendCommand(tmcl::kSAP, parameter, value); });
}

long TTrinamicDrvTMCL::lGetAxisParam(int parameter) {
    LX_GUARDED({ return lSendCommand(tmcl::kGAP, parameter, 0); });
}

long TTrinamicDrvTMCL::StoreAxisParam(int parameter) {
    LX_GUARDED({ return lSendCommand(tmcl::kSTAP, parameter, 0); });
}

long TTrinamicDrvTMCL::SetGlobalParam(int parameter, long value) {
    LX_GUARDED({ return lSendCommand(tmcl::kSGP, parameter, value); });
}

long TTrinamicDrvTMCL::lGetGlobalParam(int parameter) {
    LX_GUARDED({ return lSendCommand(tmcl::kGGP, parameter, 0); });
}

long TTrinamicDrvTMCL::StoreGlobalParam(int parameter) {
    LX_GUARDED({ return lSendCommand(tmcl::kSTGP, parameter, 0); });
}

// The conversion is virtual and, in the TMCM-142 class, uses dStepsPerUnit; before Init that is
// still 1.0 and the speed would be sent as if one unit were one microstep.
void TTrinamicDrvTMCL::SetSpeed(double speed) {
    LX_GUARDED({ SetAxisParam(tmcl::kMaxPositioningSpeed, lGetInternalSpeedValue(speed)); });
}

void TTrinamicDrvTMCL::SetAcceleration(double acceleration) {
    LX_GUARDED({ SetAxisParam(tmcl::kMaxAcceleration, lGetInternalAccelValue(acceleration)); });
}

double TTrinamicDrvTMCL::GetPos() {
    // The time is stamped after the reply has arrived, so a failed reading leaves the previous
    // stamp. The division needs a dStepsPerUnit other than 0, which the check of the translation
    // in InitInstance provides for. With 640 steps per unit, 1600 microsteps give 2.5 units; a
    // negative translation reverses the sign.
    LX_GUARDED({
        const long steps = lGetAxisParam(tmcl::kActualPosition);
        dTimeOfGetPosition = TExactDateTime::CurrentDateTime();
        const double position = static_cast<double>(steps) / dStepsPerUnit;
        log.vWrite(2, "TTrinamicDrvTMCL%d::GetPos() -> %ld microsteps, %lf", iMotorId, steps, position);
        return position;
    });
}

long TTrinamicDrvTMCL::lMicrosteps(double position) {
    // Rounds to the nearest microstep instead of cutting off: 0.3 units at 256 steps per unit are
    // 76.8, sent as 77.
    const double steps = std::round(position * dStepsPerUnit);
    // The test comes before the cast, since converting a double that does not fit is undefined.
    // The limits are those of 32 bits because encodeCommand sends just four value bytes; a larger
    // number would arrive as a different position.
    if (!std::isfinite(steps) || steps > std::numeric_limits<std::int32_t>::max() ||
        steps < std::numeric_limits<std::int32_t>::min())
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Position %lf outside the module's range", position);
    return static_cast<long>(steps);
}

int TTrinamicDrvTMCL::MoveTo(double position, double speed) {
    // The position is converted first, so one outside the range throws before the speed in the
    // module has been changed. The target and speed for the wait estimate are stored only after
    // the move was accepted; if the instruction throws, those of the earlier move stay.
    LX_GUARDED({
        log.vWrite(1, "TTrinamicDrvTMCL%d::MoveTo(%.5lf, %.5lf)", iMotorId, position, speed);
        const long steps = lMicrosteps(position);
        SetSpeed(speed);
        lSendCommand(tmcl::kMVP, tmcl::kMvpAbsolute, steps);
        lTarget_ = steps;
        dMoveSpeed_ = std::isfinite(speed) ? std::fabs(speed) : 0.0;
        return 0;
    });
}

void TTrinamicDrvTMCL::WaitWhileMoving() {
    LX_GUARDED({
        log.vWrite(1, "TTrinamicDrvTMCL%d::WaitWhileMoving()", iMotorId);
        const unsigned long start = lx::timeGetTime();
        // After a move, one reading of the position gives the least time the rest of the way
        // needs at its speed: the polls are spaced by it.
        lx::TMotionPacer pacer(kPollMs);
        bool estimated = dMoveSpeed_ <= 0;
        while (bIsMoving()) {
            // Taken once per round: the limit test and the length of the pause below use the same
            // reading.
            const unsigned long elapsed = elapsedMs(start);
            if (elapsed >= static_cast<unsigned long>(iWaitTimeoutMs))
                throw lx::error(lx::kErrDevice, kUnit, __LINE__,
                                "Motor still moving after %d ms (MOTORDRIVER%d-%s)", iWaitTimeoutMs, iMotorId,
                                "WAITTIMEOUT");
            // Done at most once per wait, to save instructions on the bus. It is skipped when
            // dMoveSpeed_ is 0, which also keeps the division from dividing by 0. With 6400
            // microsteps to go, 640 steps per unit and 2 units per second, 5 seconds remain.
            if (!estimated) {
                estimated = true;
                const long actual = lGetAxisParam(tmcl::kActualPosition);
                pacer.vSetRemaining(std::fabs(static_cast<double>(lTarget_ - actual)) / dStepsPerUnit /
                                    dMoveSpeed_);
            }
            // Passes the time left until the limit. The subtraction is unsigned and cannot wrap,
            // because the test above has thrown unless elapsed is below the limit: after 599990 of
            // 600000 ms, 10 are left.
            pacer.vPause(static_cast<long>(iWaitTimeoutMs - elapsed));
        }
    });
}

int TTrinamicDrvTMCL::Stop() {
    // Returns 0 only after the speed has read 0. A motor that does not come to rest within the
    // time limit makes WaitWhileMoving throw, and the exception reaches the caller in place of a
    // result.
    LX_GUARDED({
        log.vWrite(1, "TTrinamicDrvTMCL%d::Stop()", iMotorId);
        lSendCommand(tmcl::kMST, 0, 0);
        dMoveSpeed_ = 0; // the way to the target is no longer the estimate
        WaitWhileMoving();
        return 0;
    });
}

bool TTrinamicDrvTMCL::bIsMoving() {
    // The speed is signed, so the comparison with 0 covers both directions. One reading of 0 also
    // occurs while a search reverses, which is why DoHoming compares positions as well.
    LX_GUARDED({ return lGetAxisParam(tmcl::kActualSpeed) != 0; });
}

// A search that stands for kHomingStandstillMs while the module still reports it running has
// failed; one that keeps moving is waited for up to WAITTIMEOUT. Every kHomingStandstillMs the
// speed and the position are read: the search stands when the speed reads 0 and the position is
// still that of the last check (a search reversing at a switch reads the speed 0 for a moment,
// but has moved since). Before failing, the search status is read once more.
void TTrinamicDrvTMCL::DoHoming() {
    LX_GUARDED({
        log.vWrite(1, "TTrinamicDrvTMCL%d::DoHoming()", iMotorId);
        // 0 leaves the module's acceleration.
        if (dHomingAcceleration != 0)
            SetAcceleration(dHomingAcceleration);
        dMoveSpeed_ = 0; // a search has no target to estimate its wait by
        lSendCommand(tmcl::kRFS, tmcl::kRfsStart, 0);
        const unsigned long start = lx::timeGetTime();
        unsigned long lastMoving = start;
        long checkedPosition = lGetAxisParam(tmcl::kActualPosition);
        while (lSendCommand(tmcl::kRFS, tmcl::kRfsStatus, 0) != 0) {
            // Between two checks only the search status is polled; speed and position cost two
            // further instructions and are read once the interval has passed.
            if (elapsedMs(lastMoving) < static_cast<unsigned long>(kHomingStandstillMs))
                continue;
            // The speed and the position are separate instructions, so the two readings belong to
            // slightly different moments.
            const bool moving = bIsMoving();
            const long position = lGetAxisParam(tmcl::kActualPosition);
            log.vWrite(2, "Homing check: %s, position %ld (last check %ld)", moving ? "moving" : "speed 0",
                       position, checkedPosition);
            // Both conditions are needed. If the position was 5000 at the last check and is 5000
            // now with speed 0, the search stands; at 5200 with speed 0 it has moved in between
            // and goes on.
            if (!moving && position == checkedPosition) {
                // The search may have finished after the loop read its status, and a finished
                // search stands still too. Without this second reading such a success would be
                // reported as a timeout.
                if (lSendCommand(tmcl::kRFS, tmcl::kRfsStatus, 0) == 0)
                    break;
                throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Homing timeout");
            }
            // Tested only at a check, so a search that keeps moving can overrun the limit by about
            // one interval, here 1000 ms.
            if (elapsedMs(start) >= static_cast<unsigned long>(iWaitTimeoutMs))
                throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Homing timeout (still moving after %d ms)",
                                iWaitTimeoutMs);
            // Opens the next interval and makes this position the one to compare with; without the
            // new position, a search that returned to its starting point would look as if it had
            // never moved.
            lastMoving = lx::timeGetTime();
            checkedPosition = position;
        }
        log.vWrite(1, "TTrinamicDrvTMCL%d::DoHoming() Ende", iMotorId);
    });
}

// ---------------------------------------------------------------------------------------------
// TTrinamicDrvTMCM142TMCL

void TTrinamicDrvTMCM142TMCL::InitInstance(char* cfgFile, int motorId) {
    // The base class goes first, as it checks the translation and reads the settings common to the
    // modules. The switch settings are merely stored here; _SetSwitchConfig and DoHoming send
    // them.
    LX_GUARDED({
        TTrinamicDrvTMCL::InitInstance(cfgFile, motorId);
        const auto keys = lx::CfgKeyReader::motorDriver(cfgFile, motorId);
        keys.integer("RightSwitchDisable", iRightSwitchDisable);
        keys.integer("LeftSwitchDisable", iLeftSwitchDisable);
        keys.integer("RightSwitchPolarity", iRightSwitchPolarity);
        keys.integer("LeftSwitchPolarity", iLeftSwitchPolarity);
        keys.integer("SwapLeftRightSwitches", iSwapLeftRightSwitches);
        keys.integer("EnableSoftStop", iEnableSoftStop);
        int homingDisableLimits = 0;
        keys.integer("HomingDisableLimits", homingDisableLimits);
        bHomingDisableLimits = homingDisableLimits != 0;
        log.vWrite(
            2,
            "RightSwitchDisable: %d, LeftSwitchDisable: %d, RightSwitchPolarity: %d, LeftSwitchPolarity: "
            "%d, SwapLeftRightSwitches: %d, EnableSoftStop: %d, HomingDisableLimits: %d",
            iRightSwitchDisable, iLeftSwitchDisable, iRightSwitchPolarity, iLeftSwitchPolarity,
            iSwapLeftRightSwitches, iEnableSoftStop, homingDisableLimits);
    });
}

void TTrinamicDrvTMCM142TMCL::Init() {
    // The order matters. The resolution must be in the module before the base Init reads it back
    // to compute dStepsPerUnit, and _SetHomingParam must follow because its speeds are converted
    // with that value. A configured resolution of 0 skips the write and keeps the module's own.
    LX_GUARDED({
        log.vWrite(1, "TTrinamicDrvTMCM142TMCL%d::Init()", iMotorId);
        SetAxisParam(tmcl::kUnitMode, 1);
        if (iMicrostepResolution != 0)
            SetMicrostepResolution(iMicrostepResolution);
        _SetSwitchConfig();
        TTrinamicDrvTMCL::Init();
        _SetHomingParam();
        log.vWrite(1, "TTrinamicDrvTMCM142TMCL%d::Init() Ende", iMotorId);
    });
}

long TTrinamicDrvTMCM142TMCL::lGetInternalCurrentValue(long milliAmperes) {
    // The cast cuts off the fraction after 0.1 is added: 1000 mA give 3.1 and thus 3, 500 mA give
    // 1.6 and thus 1. For 200 mA the result is 0.7, which becomes 0 and is refused below. Callers
    // leave out a configured current of 0, so it does not end in this error.
    const long value = static_cast<long>(static_cast<double>(milliAmperes) * 0.0002 * 15 + 0.1);
    if (value <= 0)
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Current value too low (%d mA)",
                        static_cast<int>(milliAmperes));
    return value;
}

long TTrinamicDrvTMCM142TMCL::lGetInternalSpeedValue(double speed) {
    // The magnitude of dStepsPerUnit is used because a negative translation reverses positions,
    // while the speed limit of the module has no direction. Adding 0.5 rounds a positive result:
    // 640 steps per unit at 0.33 units per second are 211.2, sent as 211.
    return static_cast<long>(std::fabs(dStepsPerUnit) * speed + 0.5);
}

long TTrinamicDrvTMCM142TMCL::lGetInternalAccelValue(double acceleration) {
    return static_cast<long>(std::fabs(dStepsPerUnit) * acceleration + 0.5);
}

long TTrinamicDrvTMCM142TMCL::lGetMicrostepResolution() {
    // Reads the value back from the module and not from the configuration, so the steps per unit
    // match what the module really uses, even when no resolution was configured. Code 3 gives 256;
    // a code outside 0 to 11 throws before it can spoil dStepsPerUnit.
    LX_GUARDED({
        const long code = lGetAxisParam(tmcl::kMicrostepResolution);
        const long resolution = tmcl::microstepResolution(code);
        if (resolution < 0)
            throw lx::error(lx::kErrDevice, kUnit, __LINE__,
                            "Invalid microstep resolution code (%ld) read from parameter 27", code);
        return resolution;
    });
}

void TTrinamicDrvTMCM142TMCL::SetMaxAcceleration(double acceleration) {
    LX_GUARDED({ SetAxisParam(tmcl::kMaxAccelerationTmcm142, lGetInternalAccelValue(acceleration)); });
}

void TTrinamicDrvTMCM142TMCL::SetMicrostepResolution(int resolution) {
    // 256 becomes code 3, while 100 is no power of two and throws with nothing written.
    // dStepsPerUnit is not updated here: Init has to run its calculation after this call, or
    // positions would be converted with the old resolution.
    const int code = tmcl::microstepCode(resolution);
    if (code < 0)
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Unsupported Microstep resolution (%d)", resolution);
    SetAxisParam(tmcl::kMicrostepResolution, code);
}

void TTrinamicDrvTMCM142TMCL::_SetSwitchConfig() {
    SetAxisParam(tmcl::kRightSwitchDisable, iRightSwitchDisable != 0 ? 1 : 0);
    SetAxisParam(tmcl::kLeftSwitchDisable, iLeftSwitchDisable != 0 ? 1 : 0);
    // The parameter is written as a whole, so a bit left out here is cleared in the module. Left
    // polarity and soft stop together give 0x4 | 0x20 = 0x24.
    long bits = 0;
    if (iLeftSwitchPolarity != 0)
        bits |= tmcl::kLeftPolarity;
    if (iRightSwitchPolarity != 0)
        bits |= tmcl::kRightPolarity;
    if (iSwapLeftRightSwitches != 0)
        bits |= tmcl::kSwapSwitches;
    if (iEnableSoftStop != 0)
        bits |= tmcl::kSoftStop;
    SetAxisParam(tmcl::kSwitchConfig, bits);
}

// Speeds of 0 leave the module's values, as the currents do.
void TTrinamicDrvTMCM142TMCL::_SetHomingParam() {
    if (dHomingSpeedFast != 0)
        SetAxisParam(tmcl::kReferenceSearchSpeed, lGetInternalSpeedValue(dHomingSpeedFast));
    if (dHomingSpeedSlow != 0)
        SetAxisParam(tmcl::kReferenceSwitchSpeed, lGetInternalSpeedValue(dHomingSpeedSlow));
    // Mode 0 is valid and is written, unlike a speed of 0, which is skipped. The check follows the
    // speeds, so these may already have been sent when an invalid mode throws.
    if (iHomingMode < 0 || iHomingMode > kMaxHomingMode)
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid Homing mode (%d)", iHomingMode);
    SetAxisParam(tmcl::kReferenceSearchMode, iHomingMode);
}

void TTrinamicDrvTMCM142TMCL::DoHoming() {
    LX_GUARDED({
        log.vWrite(1, "TTrinamicDrvTMCM142TMCL%d::DoHoming()", iMotorId);
        if (bHomingDisableLimits) {
            // Puts the configured switch settings back for the search, because an earlier homing
            // has left both disable parameters at 1.
            SetAxisParam(tmcl::kRightSwitchDisable, iRightSwitchDisable != 0 ? 1 : 0);
            SetAxisParam(tmcl::kLeftSwitchDisable, iLeftSwitchDisable != 0 ? 1 : 0);
        }
        TTrinamicDrvTMCL::DoHoming();
        if (bHomingDisableLimits) {
            // After a successful search both limit switches are disabled, whatever their
            // configured settings. An exception from the search skips this step, and the
            // configured settings stay active.
            SetAxisParam(tmcl::kRightSwitchDisable, 1);
            SetAxisParam(tmcl::kLeftSwitchDisable, 1);
        }
    });
}

// ---------------------------------------------------------------------------------------------
// TTrinamicDrvTMCM142TMCL_CANOpen

TTrinamicDrvTMCM142TMCL_CANOpen::TTrinamicDrvTMCM142TMCL_CANOpen() = default;
// Constructor and destructor are defined here because the header only declares TCANOpenTransfer;
// the unique_ptr needs the complete type to delete it.
TTrinamicDrvTMCM142TMCL_CANOpen::~TTrinamicDrvTMCM142TMCL_CANOpen() = default;

void TTrinamicDrvTMCM142TMCL_CANOpen::InitInstance(char* cfgFile, int motorId) {
    // The old client is dropped first, so if a repeated call fails, Init and lSendCommand throw
    // instead of talking to the previous node. pCANTransfer must be set before this call, and the
    // client is built on it only after the node id has passed its check.
    LX_GUARDED({
        pCANOpen.reset();
        TTrinamicDrvTMCM142TMCL::InitInstance(cfgFile, motorId);
        if (!pCANTransfer)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No CAN interface");
        const auto keys = lx::CfgKeyReader::motorDriver(cfgFile, motorId);
        keys.integer("CAN-NodeId", iNodeId);
        if (iNodeId < 1 || iNodeId > kMaxNodeId)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid CAN node id (%d)", iNodeId);
        pCANOpen = std::make_unique<TCANOpenTransfer>(*pCANTransfer);
        pCANOpen->SetNodeId(iNodeId);
        log.vWrite(2, "CAN node id: %d", iNodeId);
    });
}

void TTrinamicDrvTMCM142TMCL_CANOpen::Init() {
    // The unlock object has to be handled before the base Init, which sends the first
    // instructions. It is written only if it reads 0. The inner block releases the mutex before
    // the base Init runs, since lSendCommand locks the same mutex for each instruction.
    LX_GUARDED({
        log.vWrite(1, "TTrinamicDrvTMCM142TMCL_CANOpen%d::Init()", iMotorId);
        if (!pCANOpen)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No CAN interface");
        {
            TMutexLocker lock(Mutex, kMutexTimeoutMs);
            const unsigned long unlock = pCANOpen->ulGetObject(tmcl::kUnlockObject, 0);
            log.vWrite(2, "Object 0x2700: 0x%lx", unlock);
            if (unlock == 0)
                pCANOpen->SetObject(tmcl::kUnlockObject, 0, CANOPEN_DT_32BIT,
                                    static_cast<unsigned long>(tmcl::kUnlockValue));
        }
        TTrinamicDrvTMCM142TMCL::Init();
    });
}

// Writes the command, reads the status (again while the module is executing, up to
// kBusyTimeoutMs) and, when the status announces one, the reply.
long TTrinamicDrvTMCM142TMCL_CANOpen::lSendCommand(int instruction, int type, long value) {
    // The mutex is held from the command to the reply: all instructions share one object, and
    // another command in between would replace the status and reply being waited for. The command
    // is passed with its length because it contains zero bytes. Setting parameter 4 to 1000 sends
    // E8 03 00 00 00 04 05 00 00.
    LX_GUARDED({
        if (!pCANOpen)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No CAN interface");
        TMutexLocker lock(Mutex, kMutexTimeoutMs);
        const auto command = tmcl::encodeCommand(instruction, type, value);
        pCANOpen->SetObject(tmcl::kOsCommandObject, tmcl::kCommandSub,
                            reinterpret_cast<const char*>(command.data()), tmcl::kCommandBytes);
        const unsigned long start = lx::timeGetTime();
        unsigned long status = pCANOpen->ulGetObject(tmcl::kOsCommandObject, tmcl::kStatusSub);
        while (tmcl::statusMeaning(status) == tmcl::StatusMeaning::Busy) {
            if (elapsedMs(start) >= static_cast<unsigned long>(kBusyTimeoutMs))
                throw lx::error(lx::kErrDevice, kUnit, __LINE__,
                                "TMCL instruction %d (type %d, value %ld): module still busy after %d ms",
                                instruction, type, value, kBusyTimeoutMs);
            status = pCANOpen->ulGetObject(tmcl::kOsCommandObject, tmcl::kStatusSub);
        }
        const tmcl::StatusMeaning meaning = tmcl::statusMeaning(status);
        long result = 0;
        if (meaning == tmcl::StatusMeaning::DoneWithReply ||
            meaning == tmcl::StatusMeaning::RefusedWithReply) {
            // The reply is fetched for a refusal as well, so that the module's error number can
            // appear in the message below.
            const std::string reply = sReadObjectBytes(*pCANOpen, tmcl::kOsCommandObject, tmcl::kReplySub);
            if (!tmcl::replyValue(reply, result))
                throw lx::error(lx::kErrDevice, kUnit, __LINE__,
                                "TMCL instruction %d (type %d, value %ld): reply of %d bytes, 4 expected",
                                instruction, type, value, static_cast<int>(reply.size()));
        }
        log.vWrite(3, "TMCL %d %d %ld -> status %lu, result %ld", instruction, type, value, status, result);
        switch (meaning) {
        case tmcl::StatusMeaning::Refused:
            throw lx::error(lx::kErrDevice, kUnit, __LINE__,
                            "TMCL instruction %d (type %d, value %ld) refused by the module (status %lu)",
                            instruction, type, value, status);
        case tmcl::StatusMeaning::RefusedWithReply:
            throw lx::error(
                lx::kErrDevice, kUnit, __LINE__,
                "TMCL instruction %d (type %d, value %ld) refused by the module (status %lu, error %ld)",
                instruction, type, value, status, result);
        case tmcl::StatusMeaning::Unknown:
            throw lx::error(lx::kErrDevice, kUnit, __LINE__,
                            "TMCL instruction %d (type %d, value %ld): unknown status %lu", instruction, type,
                            value, status);
        default:
            // Reached by the two completed states only, as Busy has ended in the loop above.
            // Without a reply the result is still 0.
            return result;
        }
    });
}
