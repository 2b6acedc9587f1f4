#pragma once
// One Ecostep servo drive, operated through its CiA 402 object dictionary: configuration, unit
// conversions between axis units and drive increments, the enabling sequence, homing, profile
// positioning, stopping, the position reading with the optional trigger and position capture,
// the error register and the two digital outputs. Every object access is one SDO request handed
// to SendObject, which the serial and the CAN transport implement.
#include "Drovan/core/Motordrv.h"

#include <vector>

class TCANOpenMsg;

// A configured object entry: index, subindex, data type code and value.
struct TCANObject {
    int iIndex = 0;
    int iSubIndex = 0;
    int iDataType = 0;
    int iValue = 0;
};

class TEcostepDriverBase : public TMotorDriver {
public:
    TEcostepDriverBase(double minSpeed, double maxSpeed, double normAcceleration, double maxAcceleration);
    ~TEcostepDriverBase() override;

    void InitInstance(char* cfgFile, int iMotorId) override;
    void Init() override;
    void WaitUntilEnd() override;
    int GetNumberOfOutputs() override { return 2; }
    int GetOutputValue(int output) override;
    int SetOutput(int output, int value) override;
    int GetInputStatus() override;
    // The drive's digital inputs (0x60FD) whole: bit 0 negative limit, bit 1 positive limit,
    // bit 2 home switch.
    unsigned long ulGetDigitalInputs();
    // Sends one request; stores the drive's answer when answer is not null. The base sends nothing.
    virtual void SendObject(TCANOpenMsg& request, TCANOpenMsg* answer);
    // Writes length bytes to an object with a segmented download. The base fails: a transport
    // that can carry one overrides it.
    virtual void SendSegmentedObject(int index, int subindex, const char* data, int length);

    double GetPos();
    int MoveTo(double position, double speed);
    int Move(double, double) { return 0; }
    int Ref();
    int Stop();
    bool bIsMoving();
    // Ends with the drive's error when it reports a fault.
    void vCheckForError() { _vCheckForError(); }

    unsigned long ulGetReferenceOk() const { return ulReferenceOk; }
    int iGetDeviceId() const { return DeviceId; }
    double dGetIncPerUnit() const { return dIncPerUnit; }
    // The axis tolerance (axis units): a "target reached" within it of a new target ends the wait.
    void vSetTargetTolerance(double units) { dTargetTolerance_ = units; }
    // Increments within which a "target reached" is taken for the present target: the drive's
    // position window, the axis tolerance, at least 2 increments and 0.01 units.
    double dTargetWindow() const;
    // The drive's position window (0x6067) as read at Init; 0 unknown or off.
    unsigned long ulGetPositionWindow() const { return ulPositionWindow_; }
    // Time a move of distance axis units at speed may take before its wait fails, in ms.
    long lMotionTimeoutMs(double distance, double speed) const;

    // Conversions with the current increments per unit.
    long _GetInternalSpeedValue(double speed) const;
    double _GetSpeedValue(long value) const;
    long _GetInternalAccelValue(double acceleration) const;
    long _GetInternalCurrentValue(int milliAmperes) const;
    // Rounded to the nearest increment; a position outside the drive's 32-bit range fails.
    long lPositionToDrive(double position) const;

    static constexpr int kPollMs = 20;

protected:
    unsigned long _ulGetObject(int index, int subindex, int dataType);
    long _lGetObject(int index, int subindex, int dataType);
    void _SetObject(int index, int subindex, int dataType, unsigned long value);
    void _SetObject(int index, int subindex, int dataType, long value);
    void _SetObjects(std::vector<TCANObject>& objects);

    unsigned long _GetStatusWord();
    unsigned long _GetControlWord();
    void _SetControlWord(unsigned long word);
    bool _bCheckStatus(unsigned long mask);
    unsigned long _GetErrorStatus();
    unsigned long _GetLimitStatus();
    double _GetSpeed();

    void _ResetErrorStatus();
    void _vCheckForError();
    void _SwitchOff();
    void _SwitchOn();
    void _SetMoveToMode();
    bool _bIsAbsoluteEncoder();
    void _WaitForCommutation();
    void _SetSensorPolarity();
    void _SetAcceleration(double acceleration);
    void _SetQuickStop(double acceleration);
    void _SetSpeed(double speed);
    void _vWaitWhileMoving();

    // The last write of a driver that switched the drive on: controlword "switch off", its error
    // discarded. Transports call it first in their destructors, while they can still send.
    void vSwitchOffAtEnd();

    int DeviceId = 1;
    double dMinSpeed;
    double dMaxSpeed;
    double dNormAcceleration;
    double dMaxAcceleration;
    double dHomingSpeed;
    double dHomingAcceleration;
    int iHomingMode = 11;
    int iCurrentRun = 0;
    int iMaxAmplifierCurrent = 12;
    int iLimitSensorPolarity = -1;
    int iRefSensorPolarity = -1;
    int iPosStiffness = 0;
    bool bCorrectCapturePos = false;
    std::vector<TCANObject> CANObjects;
    double dIncPerUnit = 1.0;
    unsigned long ulEncoderResolution = 0;
    bool bAbsoluteEncoder = false;
    bool bSwitchedOn = false;
    double dLastSpeed = 0;
    long lHomeOffset = 0;
    long lCaptureOffset = 0;
    bool bTriggerTested = false;
    int iHomingTimeoutMs = 600000;
    int iWaitMarginMs = 10000;

private:
    // Raises the drive's error when the statusword shows a fault.
    void vCheckFault(unsigned long statusWord);
    bool bMovingAt(unsigned long statusWord);
    void vReadObjectList(const lx::CfgKeyReader& keys);
    // 0x6067 from the drive, else from the configured objects; 0 when neither gives one.
    unsigned long ulReadPositionWindow();

    // The target of the last move, until the drive has taken it (target reached seen clear, or
    // the drive stands at it): a "target reached" of the previous move does not end its wait.
    bool bMovePending_ = false;
    long lTarget_ = 0;
    unsigned long ulPositionWindow_ = 0;
    double dTargetTolerance_ = 0;
};
