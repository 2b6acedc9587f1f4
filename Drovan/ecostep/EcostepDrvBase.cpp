#include "Drovan/ecostep/EcostepDrvBase.h"
#include "Drovan/core/MotionPacer.h"

#include "Drovan/ecostep/EcostepErrorText.h"
#include "Interfac/CAN/TCANOpenMsg.h"
#include "services/CfgKeyReader.h"
#include "services/CfgParameter.h"
#include "services/lxguard.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kUnit = "EcostepDrvBase";

// Statusword bits.
constexpr unsigned long kFault = 0x8;
constexpr unsigned long kReadyToSwitchOn = 0x31;
constexpr unsigned long kTargetReached = 0x400;
constexpr unsigned long kCommutationFound = 0x4000;
constexpr unsigned long kReferenced = 0x8000;
// Controlword values.
constexpr unsigned long kSwitchOff = 0x06;
constexpr unsigned long kSwitchOn = 0x0F;
constexpr unsigned long kMoveToMode = 0x3F;
constexpr unsigned long kFaultReset = 0x80;
// Error register and digital inputs.
constexpr unsigned long kExternalEnableLow = 0x1000;
constexpr unsigned long kEnableInputHigh = 0x2000000;

constexpr int kModeProfilePosition = 1;
constexpr int kModeHoming = 6;
constexpr int kCommutationTimeoutMs = 5000;
constexpr int kTriggerPauseMs = 10;
constexpr double kStandstillSpeed = 0.1;

long clampedToLong32(double value) {
    if (std::isnan(value))
        return 0;
    return static_cast<long>(
        std::clamp(value, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// Drives the trigger output back to its idle level when the triggered reading ends, also by a throw.
class TTriggerIdleOnExit {
public:
    explicit TTriggerIdleOnExit(TMotorDriver& driver) : driver_(driver) {}
    ~TTriggerIdleOnExit() {
        if (!armed_)
            return;
        try {
            driver_.SetTriggerLow();
        } catch (unsigned long) {
            // the error of the reading that ended here is the one to report
        }
    }
    void vIdleNow() {
        armed_ = false;
        driver_.SetTriggerLow();
    }
    TTriggerIdleOnExit(const TTriggerIdleOnExit&) = delete;
    TTriggerIdleOnExit& operator=(const TTriggerIdleOnExit&) = delete;

private:
    TMotorDriver& driver_;
    bool armed_ = true;
};

} // namespace

TEcostepDriverBase::TEcostepDriverBase(double minSpeed, double maxSpeed, double normAcceleration,
                                       double maxAcceleration)
    : dMinSpeed(minSpeed), dMaxSpeed(maxSpeed), dNormAcceleration(normAcceleration),
      dMaxAcceleration(maxAcceleration), dHomingSpeed(minSpeed), dHomingAcceleration(normAcceleration) {}

TEcostepDriverBase::~TEcostepDriverBase() {
    vSwitchOffAtEnd();
}

void TEcostepDriverBase::vSwitchOffAtEnd() {
    if (!bSwitchedOn)
        return;
    bSwitchedOn = false;
    try {
        _SetControlWord(kSwitchOff);
    } catch (unsigned long) {
        lx::deleteError();
    }
}

void TEcostepDriverBase::SendObject(TCANOpenMsg&, TCANOpenMsg*) {}

void TEcostepDriverBase::SendSegmentedObject(int index, int subindex, const char*, int) {
    LX_GUARDED({
        throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                        "Object 0x%04x/%d: this interface cannot send a segmented transfer (DeviceID %d)",
                        index, subindex, DeviceId);
    });
}

void TEcostepDriverBase::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        lx::checkConfigFile(cfgFile, kUnit, __LINE__);
        vOpenLog(cfgFile, motorId);
        log.vWrite(1, "TEcostepDriverBase%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId,
                   cfgFile, motorId);
        TMotorDriver::InitInstance(cfgFile, motorId);
        const auto keys = lx::CfgKeyReader::motorDriver(cfgFile, motorId);
        keys.integer("DeviceId", DeviceId);
        if (DeviceId < 1 || DeviceId > 127)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "%s: %d is no CANopen node id (1 to 127)",
                            keys.key("DeviceId").c_str(), DeviceId);
        keys.decimal("HOMINGSPEED", dHomingSpeed);
        keys.decimal("HOMINGACCELERATION", dHomingAcceleration);
        keys.integer("HOMINGMODE", iHomingMode);
        keys.integer("CurrentRun", iCurrentRun);
        keys.integer("MAX_AMPLIFIER_CURRENT", iMaxAmplifierCurrent);
        if (iCurrentRun > 0 && iMaxAmplifierCurrent <= 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "%s: %d A gives no current scale for CurrentRun",
                            keys.key("MAX_AMPLIFIER_CURRENT").c_str(), iMaxAmplifierCurrent);
        keys.integer("LimitSensorPolarity", iLimitSensorPolarity);
        keys.integer("RefSensorPolarity", iRefSensorPolarity);
        keys.integer("POS_STIFFNESS", iPosStiffness);
        int correct = 0;
        if (keys.integer("CorrectCapturePos", correct))
            bCorrectCapturePos = correct != 0;
        keys.integer("HOMINGTIMEOUT", iHomingTimeoutMs);
        keys.integer("WAITMARGIN", iWaitMarginMs);
        if (iHomingTimeoutMs <= 0 || iWaitMarginMs < 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "HOMINGTIMEOUT %d ms / WAITMARGIN %d ms: no time-out (more than 0 ms)",
                            iHomingTimeoutMs, iWaitMarginMs);
        vReadObjectList(keys);
        log.vWrite(2,
                   "DeviceId: %d, HomingSpeed: %lf, HomingAcceleration: %lf, HomingMode: %d, CurrentRun: %d, "
                   "MaxAmplifierCurrent: %d, LimitSensorPolarity: %d, RefSensorPolarity: %d, PosStiffness: "
                   "%d, CorrectCapturePos: %d, Objects: %d",
                   DeviceId, dHomingSpeed, dHomingAcceleration, iHomingMode, iCurrentRun,
                   iMaxAmplifierCurrent, iLimitSensorPolarity, iRefSensorPolarity, iPosStiffness,
                   bCorrectCapturePos ? 1 : 0, static_cast<int>(CANObjects.size()));
        log.vWrite(1, "TEcostepDriverBase%d::InitInstance() Ende", iMotorId);
    });
}

void TEcostepDriverBase::vReadObjectList(const lx::CfgKeyReader& keys) {
    int count = 0;
    keys.integer("ObjectCount", count);
    CANObjects.clear();
    for (int i = 0; i < count; ++i) {
        std::string entry;
        keys.text("Object" + std::to_string(i), entry);
        unsigned int index = 0;
        unsigned int subindex = 0;
        int dataType = 0;
        long value = 0;
        char rest = 0;
        const int fields =
            std::sscanf(entry.c_str(), "%x %x %d %ld %c", &index, &subindex, &dataType, &value, &rest);
        if (fields != 4)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid parameter count for CANOpject %d", i);
        if (index > 0xFFFF || subindex > 0xFF || value < INT32_MIN || value > static_cast<long>(UINT32_MAX))
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid value in CANOpject %d ('%s')", i,
                            entry.c_str());
        CANObjects.push_back({static_cast<int>(index), static_cast<int>(subindex), dataType,
                              static_cast<int>(static_cast<std::uint32_t>(value))});
    }
}

// Object access.

unsigned long TEcostepDriverBase::_ulGetObject(int index, int subindex, int dataType) {
    LX_GUARDED({
        TCANOpenMsg request(DeviceId, CANMSG_SDO_REQUEST);
        request.InitProtocol(1, index, subindex, dataType, 0);
        TCANOpenMsg answer;
        SendObject(request, &answer);
        const unsigned long value = answer.ulGetValue();
        log.vWrite(3, "TEcostepDriverBase%d: 0x%04x/%d -> 0x%lx", iMotorId, index, subindex, value);
        return value;
    });
}

long TEcostepDriverBase::_lGetObject(int index, int subindex, int dataType) {
    LX_GUARDED({
        TCANOpenMsg request(DeviceId, CANMSG_SDO_REQUEST);
        request.InitProtocol(1, index, subindex, dataType, 0);
        TCANOpenMsg answer;
        SendObject(request, &answer);
        const long value = answer.lGetValue();
        log.vWrite(3, "TEcostepDriverBase%d: 0x%04x/%d -> %ld", iMotorId, index, subindex, value);
        return value;
    });
}

void TEcostepDriverBase::_SetObject(int index, int subindex, int dataType, unsigned long value) {
    LX_GUARDED({
        log.vWrite(3, "TEcostepDriverBase%d: 0x%04x/%d <- 0x%lx", iMotorId, index, subindex, value);
        TCANOpenMsg request(DeviceId, CANMSG_SDO_REQUEST);
        request.SetValue(index, subindex, dataType, value);
        SendObject(request, nullptr);
    });
}

void TEcostepDriverBase::_SetObject(int index, int subindex, int dataType, long value) {
    LX_GUARDED({
        log.vWrite(3, "TEcostepDriverBase%d: 0x%04x/%d <- %ld", iMotorId, index, subindex, value);
        TCANOpenMsg request(DeviceId, CANMSG_SDO_REQUEST);
        request.SetValue(index, subindex, dataType, value);
        SendObject(request, nullptr);
    });
}

void TEcostepDriverBase::_SetObjects(std::vector<TCANObject>& objects) {
    LX_GUARDED({
        for (const TCANObject& o : objects) {
            if (o.iDataType != CANOPEN_DT_SEGMENTED) {
                _SetObject(o.iIndex, o.iSubIndex, o.iDataType, static_cast<long>(o.iValue));
                continue;
            }
            // The configured value as its four bytes, low byte first.
            const auto value = static_cast<std::uint32_t>(o.iValue);
            const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                                   static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
            log.vWrite(3, "TEcostepDriverBase%d: 0x%04x/%d <- %d (segmented)", iMotorId, o.iIndex,
                       o.iSubIndex, o.iValue);
            SendSegmentedObject(o.iIndex, o.iSubIndex, bytes, static_cast<int>(sizeof bytes));
        }
    });
}

unsigned long TEcostepDriverBase::_GetStatusWord() {
    LX_GUARDED({ return _ulGetObject(0x6041, 0, CANOPEN_DT_16BIT); });
}

unsigned long TEcostepDriverBase::_GetControlWord() {
    LX_GUARDED({ return _ulGetObject(0x6040, 0, CANOPEN_DT_16BIT); });
}

void TEcostepDriverBase::_SetControlWord(unsigned long word) {
    LX_GUARDED({ _SetObject(0x6040, 0, CANOPEN_DT_16BIT, word); });
}

bool TEcostepDriverBase::_bCheckStatus(unsigned long mask) {
    LX_GUARDED({ return (_GetStatusWord() & mask) == mask; });
}

unsigned long TEcostepDriverBase::_GetErrorStatus() {
    LX_GUARDED({ return _ulGetObject(0x2600, 2, CANOPEN_DT_32BIT); });
}

unsigned long TEcostepDriverBase::_GetLimitStatus() {
    LX_GUARDED({
        const unsigned long state = _ulGetObject(0x2171, 4, CANOPEN_DT_8BIT);
        return state != 0 ? state : _ulGetObject(0x2172, 4, CANOPEN_DT_8BIT);
    });
}

double TEcostepDriverBase::_GetSpeed() {
    LX_GUARDED({ return _GetSpeedValue(_lGetObject(0x6069, 0, CANOPEN_DT_32BIT)); });
}

// Conversions.

long TEcostepDriverBase::_GetInternalSpeedValue(double speed) const {
    return clampedToLong32(speed * dIncPerUnit * 64 * 60 * (1.0 / 60));
}

double TEcostepDriverBase::_GetSpeedValue(long value) const {
    return static_cast<double>(value) / (dIncPerUnit * 64);
}

long TEcostepDriverBase::_GetInternalAccelValue(double acceleration) const {
    return clampedToLong32(acceleration * dIncPerUnit * 0.0625);
}

long TEcostepDriverBase::_GetInternalCurrentValue(int milliAmperes) const {
    if (iMaxAmplifierCurrent <= 0)
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "MAX_AMPLIFIER_CURRENT %d A: no current scale",
                        iMaxAmplifierCurrent);
    return static_cast<long>(milliAmperes) * 2047 / (static_cast<long>(iMaxAmplifierCurrent) * 1000);
}

long TEcostepDriverBase::lPositionToDrive(double position) const {
    const double increments = std::round(position * dIncPerUnit);
    if (!(increments >= INT32_MIN && increments <= INT32_MAX))
        throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                        "Position %lf is outside the drive's range (DeviceID %d)", position, DeviceId);
    return static_cast<long>(increments);
}

long TEcostepDriverBase::lMotionTimeoutMs(double distance, double speed) const {
    const double v = speed > 0 ? speed : (dMaxSpeed > 0 ? dMaxSpeed : 1.0);
    const double ramps = dNormAcceleration > 0 ? 2 * v / dNormAcceleration : 0;
    const double ms = (std::fabs(distance) / v + ramps) * 1500 + iWaitMarginMs;
    return static_cast<long>(std::min(ms, static_cast<double>(INT32_MAX)));
}

// Drive state.

void TEcostepDriverBase::_ResetErrorStatus() {
    LX_GUARDED({
        if ((_GetStatusWord() & kFault) == 0)
            return;
        log.vWrite(2, "TEcostepDriverBase%d::_ResetErrorStatus()", iMotorId);
        unsigned long word = _GetControlWord();
        bool wasOn = false;
        if (word & 0x0F) {
            word &= ~0x01ul;
            wasOn = true;
        }
        _SetControlWord(word | kFaultReset);
        if (wasOn) {
            word |= 0x01;
            _SetObject(0x607A, 0, CANOPEN_DT_32BIT, _lGetObject(0x6063, 0, CANOPEN_DT_32BIT));
        }
        _SetControlWord(word);
    });
}

void TEcostepDriverBase::_vCheckForError() {
    LX_GUARDED({ vCheckFault(_GetStatusWord()); });
}

void TEcostepDriverBase::vCheckFault(unsigned long statusWord) {
    if ((statusWord & kFault) == 0)
        return;
    unsigned long reg = _GetErrorStatus();
    if ((reg & kExternalEnableLow) && (_ulGetObject(0x60FD, 0, CANOPEN_DT_32BIT) & kEnableInputHigh)) {
        // The enable input is high again: the drive may go on.
        _ResetErrorStatus();
        if ((_GetStatusWord() & kFault) == 0)
            return;
        reg = _GetErrorStatus();
    }
    if (reg == 0) {
        // A fault without its register bits is still a fault; the error code tells more.
        unsigned long code = 0;
        try {
            code = _ulGetObject(0x603F, 0, CANOPEN_DT_16BIT);
        } catch (unsigned long) {
            lx::deleteError();
        }
        throw lx::error(lx::kErrDevice, kUnit, __LINE__,
                        "ErrorStatus: 0x0: Fehler ohne Fehlerregister, Fehlercode 0x%04lx (DeviceID %d); ",
                        code, DeviceId);
    }
    const std::string text = ecostep::sErrorStatusText(reg);
    throw lx::error(lx::kErrDevice, kUnit, __LINE__, "%s", text.c_str());
}

void TEcostepDriverBase::_SwitchOff() {
    LX_GUARDED({ _SetControlWord(kSwitchOff); });
}

void TEcostepDriverBase::_SwitchOn() {
    LX_GUARDED({
        if (!_bCheckStatus(kReadyToSwitchOn) && !_bCheckStatus(kReadyToSwitchOn))
            throw lx::error(lx::kErrDevice, kUnit, __LINE__, "Steuerung nicht bereit");
        _SetControlWord(kSwitchOn);
    });
}

void TEcostepDriverBase::_SetMoveToMode() {
    LX_GUARDED({ _SetControlWord(kMoveToMode); });
}

bool TEcostepDriverBase::_bIsAbsoluteEncoder() {
    unsigned long value = 0;
    try {
        value = _ulGetObject(0x6410, 0x1D, CANOPEN_DT_32BIT);
    } catch (...) {
        lx::deleteError();
        return false;
    }
    const unsigned long type = value & 0xF;
    const unsigned long secondType = (value >> 16) & 0x3F;
    return type == 3 || (type == 2 && secondType == 11);
}

void TEcostepDriverBase::_WaitForCommutation() {
    LX_GUARDED({
        unsigned long mode = 0;
        try {
            mode = _ulGetObject(0x2701, 2, CANOPEN_DT_8BIT);
        } catch (unsigned long) {
            lx::deleteError();
        }
        if (mode == 1)
            return;
        const unsigned long start = lx::timeGetTime();
        for (;;) {
            const unsigned long status = _GetStatusWord();
            if (status & kCommutationFound)
                return;
            vCheckFault(status);
            if (lx::timeGetTime() - start >= static_cast<unsigned long>(kCommutationTimeoutMs))
                throw lx::error(lx::kErrDevice, kUnit, __LINE__, "Keine Kommutierung (DeviceID %d)",
                                DeviceId);
            SleepMS(kPollMs);
        }
    });
}

void TEcostepDriverBase::_SetSensorPolarity() {
    LX_GUARDED({
        if (iLimitSensorPolarity == -1 && iRefSensorPolarity == -1)
            return;
        unsigned long value = 0;
        if (iLimitSensorPolarity == 1)
            value += 0x60;
        if (iRefSensorPolarity == 1)
            value += 0x80;
        _SetObject(0x2170, 0, CANOPEN_DT_8BIT, value);
        _SetObject(0x2171, 2, CANOPEN_DT_8BIT, 0x20ul);
        _SetObject(0x2171, 3, CANOPEN_DT_8BIT, 0x20ul);
        _SetObject(0x2172, 2, CANOPEN_DT_8BIT, 0x40ul);
        _SetObject(0x2172, 3, CANOPEN_DT_8BIT, 0x40ul);
    });
}

void TEcostepDriverBase::_SetAcceleration(double acceleration) {
    LX_GUARDED({
        const long value = _GetInternalAccelValue(acceleration);
        _SetObject(0x6083, 0, CANOPEN_DT_32BIT, value);
        _SetObject(0x6084, 0, CANOPEN_DT_32BIT, value);
    });
}

void TEcostepDriverBase::_SetQuickStop(double acceleration) {
    LX_GUARDED({ _SetObject(0x6085, 0, CANOPEN_DT_32BIT, _GetInternalAccelValue(acceleration)); });
}

void TEcostepDriverBase::_SetSpeed(double speed) {
    LX_GUARDED({
        if (speed == dLastSpeed)
            return;
        _SetObject(0x6081, 0, CANOPEN_DT_32BIT, _GetInternalSpeedValue(speed));
        dLastSpeed = speed;
    });
}

void TEcostepDriverBase::_vWaitWhileMoving() {
    LX_GUARDED({
        const unsigned long start = lx::timeGetTime();
        long timeoutMs = -1;
        for (;;) {
            const double speed = _GetSpeed();
            if (std::fabs(speed) < kStandstillSpeed)
                return;
            if (timeoutMs < 0)
                timeoutMs = lMotionTimeoutMs(0, std::fabs(speed));
            if (static_cast<long>(lx::timeGetTime() - start) > timeoutMs)
                throw lx::error(lx::kErrDevice, kUnit, __LINE__,
                                "Stop - Timeout: still %.3lf units/s after %ld ms (DeviceID %d)", speed,
                                timeoutMs, DeviceId);
            SleepMS(kPollMs);
        }
    });
}

// Operations.

void TEcostepDriverBase::Init() {
    LX_GUARDED({
        log.vWrite(1, "TEcostepDriverBase%d::Init()", iMotorId);
        _ResetErrorStatus();
        _vCheckForError();
        _SwitchOff();
        ulEncoderResolution = _ulGetObject(0x608F, 1, CANOPEN_DT_32BIT);
        if (ulEncoderResolution == 0)
            ulEncoderResolution = _ulGetObject(0x60F6, 1, CANOPEN_DT_16BIT);
        if (ulEncoderResolution == 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Unable to detect encoder resolution.");
        bAbsoluteEncoder = _bIsAbsoluteEncoder();
        if (bAbsoluteEncoder)
            ulReferenceOk = 1;
        if (dTranslation == 0 || !std::isfinite(dTranslation))
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "MOTORDRIVER%d-TRANSLATION %lf gives no increments per unit", iMotorId,
                            dTranslation);
        dIncPerUnit = std::fabs(dTranslation) * static_cast<double>(ulEncoderResolution) / 360.0;
        log.vWrite(2, "EncoderResolution: %lu, AbsoluteEncoder: %d, IncPerUnit: %lf", ulEncoderResolution,
                   bAbsoluteEncoder ? 1 : 0, dIncPerUnit);
        if (dTranslation < 0 && _ulGetObject(0x607E, 0, CANOPEN_DT_8BIT) != 0x80)
            _SetObject(0x607E, 0, CANOPEN_DT_8BIT, 0x80ul);
        if (bCorrectCapturePos) {
            lHomeOffset = _lGetObject(0x607C, 0, CANOPEN_DT_32BIT);
            lCaptureOffset = _lGetObject(0x21C0, 7, CANOPEN_DT_32BIT);
        }
        _SetSensorPolarity();
        _SetObject(0x6060, 0, CANOPEN_DT_8BIT, static_cast<long>(kModeProfilePosition));
        if (iCurrentRun > 0)
            _SetObject(0x6073, 0, CANOPEN_DT_32BIT, _GetInternalCurrentValue(iCurrentRun));
        _SetObject(0x607F, 0, CANOPEN_DT_32BIT, _GetInternalSpeedValue(1.01 * dMaxSpeed));
        if (iPosStiffness != 0)
            _SetObject(0x60FB, 1, CANOPEN_DT_16BIT, static_cast<long>(iPosStiffness));
        _SetObjects(CANObjects);
        ulPositionWindow_ = ulReadPositionWindow();
        log.vWrite(2, "PositionWindow: %lu", ulPositionWindow_);
        _SwitchOn();
        bSwitchedOn = true;
        _WaitForCommutation();
        _SetAcceleration(dNormAcceleration);
        _SetQuickStop(dMaxAcceleration);
        _SetMoveToMode();
        if (_bCheckStatus(kReferenced)) {
            MoveTo(GetPos(), dMaxSpeed);
            ulReferenceOk = 1;
        }
        log.vWrite(1, "TEcostepDriverBase%d::Init() Ende, ReferenceOk: %lu", iMotorId, ulReferenceOk);
    });
}

double TEcostepDriverBase::GetPos() {
    LX_GUARDED({
        if (!pTriggerPin) {
            const double before = TExactDateTime::CurrentDateTime();
            const long value = _lGetObject(0x6063, 0, CANOPEN_DT_32BIT);
            const double after = TExactDateTime::CurrentDateTime();
            dTimeOfGetPosition = (before + after) / 2;
            return static_cast<double>(value) / dIncPerUnit;
        }
        TTriggerIdleOnExit idle(*this);
        SetTriggerHigh();
        dTimeOfGetPosition = dTimeOfTrigger + dTriggerTimeOffset;
        SleepMS(kTriggerPauseMs);
        long captured = _lGetObject(0x21C0, 3, CANOPEN_DT_32BIT);
        idle.vIdleNow();
        SleepMS(kTriggerPauseMs);
        if (bCorrectCapturePos) {
            captured = lHomeOffset + captured - lCaptureOffset;
            if (dTranslation < 0)
                captured = -captured;
        }
        if (!bTriggerTested) {
            const long actual = _lGetObject(0x6063, 0, CANOPEN_DT_32BIT);
            if (std::fabs(static_cast<double>(captured - actual)) > 0.1 * dIncPerUnit)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                                "Trigger signal not working! Please check all cables.");
            bTriggerTested = true;
        }
        return static_cast<double>(captured) / dIncPerUnit;
    });
}

int TEcostepDriverBase::MoveTo(double position, double speed) {
    LX_GUARDED({
        log.vWrite(1, "TEcostepDriverBase%d::MoveTo(%.5lf, %.5lf)", iMotorId, position, speed);
        _vCheckForError();
        const long target = lPositionToDrive(position);
        _SetSpeed(speed);
        _SetObject(0x607A, 0, CANOPEN_DT_32BIT, target);
        lTarget_ = target;
        bMovePending_ = true;
        return 0;
    });
}

int TEcostepDriverBase::Ref() {
    LX_GUARDED({
        log.vWrite(1, "TEcostepDriverBase%d::Ref()", iMotorId);
        if (bAbsoluteEncoder)
            return 0;
        _SetObject(0x6098, 0, CANOPEN_DT_8BIT, static_cast<long>(iHomingMode));
        const long speed = _GetInternalSpeedValue(dHomingSpeed);
        _SetObject(0x6099, 1, CANOPEN_DT_32BIT, speed);
        _SetObject(0x6099, 2, CANOPEN_DT_32BIT, speed);
        _SetObject(0x609A, 0, CANOPEN_DT_32BIT, _GetInternalAccelValue(dHomingAcceleration));
        _SetObject(0x6060, 0, CANOPEN_DT_8BIT, static_cast<long>(kModeHoming));
        bMovePending_ = false;
        const unsigned long start = lx::timeGetTime();
        for (;;) {
            const unsigned long status = _GetStatusWord();
            vCheckFault(status);
            if (status & kReferenced)
                break;
            if (lx::timeGetTime() - start > static_cast<unsigned long>(iHomingTimeoutMs))
                throw lx::error(lx::kErrDevice, kUnit, __LINE__, "Homing - Timeout (%d ms, DeviceID %d)",
                                iHomingTimeoutMs, DeviceId);
            SleepMS(kPollMs);
        }
        MoveTo(0, dMaxSpeed);
        _SetObject(0x6060, 0, CANOPEN_DT_8BIT, static_cast<long>(kModeProfilePosition));
        WaitUntilEnd();
        log.vWrite(1, "TEcostepDriverBase%d::Ref() Ende", iMotorId);
        return 0;
    });
}

int TEcostepDriverBase::Stop() {
    LX_GUARDED({
        log.vWrite(1, "TEcostepDriverBase%d::Stop()", iMotorId);
        const double speed = dLastSpeed;
        _SetSpeed(0);
        _vWaitWhileMoving();
        MoveTo(GetPos(), 0);
        _SetSpeed(speed);
        return 0;
    });
}

unsigned long TEcostepDriverBase::ulReadPositionWindow() {
    constexpr unsigned long kWindowOff = 0xFFFFFFFFul;
    unsigned long window = 0;
    try {
        window = _ulGetObject(0x6067, 0, CANOPEN_DT_32BIT);
    } catch (unsigned long) {
        lx::deleteError(); // a drive without the object: the configured value, if any
        for (const TCANObject& o : CANObjects)
            if (o.iIndex == 0x6067 && o.iSubIndex == 0)
                window = static_cast<std::uint32_t>(o.iValue);
    }
    return window == kWindowOff ? 0 : window;
}

double TEcostepDriverBase::dTargetWindow() const {
    const double tolerance =
        std::isfinite(dTargetTolerance_) ? std::fabs(dTargetTolerance_) * dIncPerUnit : 0;
    return std::max({2.0, 0.01 * dIncPerUnit, static_cast<double>(ulPositionWindow_), tolerance});
}

bool TEcostepDriverBase::bMovingAt(unsigned long statusWord) {
    if (statusWord & kFault) {
        bMovePending_ = false;
        return false;
    }
    if ((statusWord & kTargetReached) == 0) {
        bMovePending_ = false; // the drive took the target
        return true;
    }
    if (!bMovePending_)
        return false;
    // Target reached, but maybe still of the previous move: believe it at the target only.
    const long actual = _lGetObject(0x6063, 0, CANOPEN_DT_32BIT);
    if (std::fabs(static_cast<double>(actual - lTarget_)) <= dTargetWindow()) {
        bMovePending_ = false;
        return false;
    }
    return true;
}

bool TEcostepDriverBase::bIsMoving() {
    LX_GUARDED({ return bMovingAt(_GetStatusWord()); });
}

void TEcostepDriverBase::WaitUntilEnd() {
    LX_GUARDED({
        log.vWrite(1, "TEcostepDriverBase%d::WaitUntilEnd()", iMotorId);
        const unsigned long start = lx::timeGetTime();
        long timeoutMs = -1;
        // The polls are spaced by the least time the rest of the way needs at the set speed.
        lx::TMotionPacer pacer(kPollMs);
        for (;;) {
            const unsigned long status = _GetStatusWord();
            vCheckFault(status);
            if (!bMovingAt(status))
                return;
            if (timeoutMs < 0) {
                const long actual = _lGetObject(0x6063, 0, CANOPEN_DT_32BIT);
                const double distance = static_cast<double>(lTarget_ - actual) / dIncPerUnit;
                timeoutMs = lMotionTimeoutMs(distance, dLastSpeed);
                if (dLastSpeed > 0)
                    pacer.vSetRemaining(std::fabs(distance) / dLastSpeed);
            }
            const long elapsed = static_cast<long>(lx::timeGetTime() - start);
            if (elapsed > timeoutMs)
                throw lx::error(lx::kErrDevice, kUnit, __LINE__,
                                "Motion - Timeout: target %ld not reached within %ld ms (DeviceID %d)",
                                lTarget_, timeoutMs, DeviceId);
            pacer.vPause(timeoutMs - elapsed + 1);
        }
    });
}

// Outputs and inputs.

int TEcostepDriverBase::GetOutputValue(int output) {
    LX_GUARDED({
        if (output != 0 && output != 1)
            throw lx::error(lx::kErrDevice, kUnit, __LINE__, "Ungültiger Ausgang: %d", output);
        return static_cast<int>(_ulGetObject(output == 0 ? 0x2160 : 0x2161, 7, CANOPEN_DT_32BIT));
    });
}

int TEcostepDriverBase::SetOutput(int output, int value) {
    LX_GUARDED({
        if (output != 0 && output != 1)
            throw lx::error(lx::kErrDevice, kUnit, __LINE__, "Ungültiger Ausgang: %d", output);
        const unsigned long bit = output == 0 ? 0x10000 : 0x20000;
        unsigned long word = _ulGetObject(0x60FE, 1, CANOPEN_DT_32BIT);
        word = value != 0 ? word | bit : word & ~bit;
        _SetObject(0x60FE, 1, CANOPEN_DT_32BIT, word);
        return 0;
    });
}

unsigned long TEcostepDriverBase::ulGetDigitalInputs() {
    LX_GUARDED({ return _ulGetObject(0x60FD, 0, CANOPEN_DT_32BIT); });
}

int TEcostepDriverBase::GetInputStatus() {
    LX_GUARDED({ return static_cast<int>(_lGetObject(0x60FD, 0, CANOPEN_DT_32BIT) >> 16); });
}
