#pragma once
// The abstract motor axis: configuration, position bookkeeping, speeds, sensors, the admissibility
// checks of every move, waits and the travel-time estimate. Every axis class derives from TMotor.
#include "Drovan/core/AxisControls.h"
#include "services/LxTime.h"
#include "services/TReportFile.h"

#include <string>

class TMotorDriver;
class TEncoder;
namespace lx {
class CfgKeyReader;
}

// Indents an active log for the duration of a call.
class TRFFctnCallDepthObserver {
public:
    explicit TRFFctnCallDepthObserver(TReportFile& log);
    virtual ~TRFFctnCallDepthObserver();
    TRFFctnCallDepthObserver(const TRFFctnCallDepthObserver&) = delete;
    TRFFctnCallDepthObserver& operator=(const TRFFctnCallDepthObserver&) = delete;

private:
    TReportFile& log_;
    bool bIncremented_;
};

class TMotor {
public:
    TMotor();
    virtual ~TMotor();
    TMotor(const TMotor&) = delete;
    TMotor& operator=(const TMotor&) = delete;

    virtual const char* cpGetClassName() = 0;
    virtual void InitInstance(char* cfgFile, int iMotorId);
    virtual int Init(int mode);
    virtual void SetInitOk(int initOk);
    virtual void vGetName(std::string& name) const;
    virtual void vGetUnit(std::string& unit) const;
    virtual int MoveTo(double pos);
    virtual int MoveToAndWait(double pos);
    virtual int Move(double delta);
    virtual int MoveAndWait(double delta);
    virtual int SetDirection(int direction);
    virtual int GetDirection();
    virtual int SetSpeed(double percent);
    virtual double GetSpeed() const;
    virtual int IsMotorOn();
    virtual double GetToleranz() const;
    virtual void SetToleranz(double toleranz);
    virtual int Stop() = 0;
    virtual int SwingOut();
    virtual int SetReferenceOk();
    virtual double GetMaxToMove() const;
    virtual double GetMinToMove() const;
    virtual int ResetPosition();
    virtual double SetPosition(double pos);
    virtual double GetPosition();
    virtual int GetNextScanPosition(double& pos, double& time);
    virtual int WaitPosition(double pos);
    virtual void SelectSensor(int index);
    virtual int GetSensorIndex() const;
    virtual int GetSensorCount() const;
    virtual double GetSensorOffset(int index) const;
    virtual void GetSensorName(int index, std::string& name) const;
    virtual void SetSensorOffset(int index, double offset);
    virtual int iGetDelay();
    virtual double dGetMinSpeed() const;
    virtual double dGetMaxSpeed() const;
    virtual double dGetNormSpeed() const;
    virtual double dGetNormPosition() const;
    virtual double dCalculateTime(double pos1, double pos2, double speed);
    virtual int CheckInitCondition();
    virtual unsigned long ulGetMinCommTimePeriod();
    virtual void vReportConfiguration(const char* header);

    int IsInit() const { return iInitOk; }
    // The acceleration of the axis's moves (key NORMACCELERATION), unit/s^2.
    double dGetNormAcceleration() const { return dNormAcceleration; }
    double dGetTimeOfGetPosition() const { return dTimeOfGetPosition; }
    // The position of the latest GetPosition, for readers that follow it (script result items).
    const double* pdGetLastPosition() const { return &dPosition; }
    void vDebugMeasureSpeed(double pos);

    // Forwarded to the driver; 0 (outputs) or -1 (input status) without one.
    int GetNumberOfOutputs();
    int GetOutputValue(int output);
    int SetOutput(int output, int value);
    int GetInputStatus();

    // Options of the axis's moves, all off unless its key file (or a caller) asks: backlash
    // take-up (BACKLASH, BACKLASHSPEED), retries (RETRIES, RETRYDEADBAND) and the position kept
    // across restarts (KEEPPOSITION).
    struct TMotionOptions {
        // Signed, user units: its sign is the direction in which every target is approached. A
        // move in the other direction runs past the target by |dBacklash| and returns.
        double dBacklash = 0;
        // Percent of the maximum speed for the return leg; 0 takes the speed of the move.
        double dBacklashSpeed = 0;
        int iRetries = 0;
        // A move that ends farther than this from its target is tried again; 0 takes the tolerance.
        double dRetryDeadband = 0;
        bool bKeepPosition = false;
        // OFFSETWRITABLE: remote clients (the device server's Offset) may calibrate the axis.
        bool bOffsetWritable = false;
    };
    const TMotionOptions& motionOptions() const { return motionOptions_; }
    // Refuses (false) an option out of range: a backlash or deadband that is not finite, a
    // negative count or deadband, a speed outside 0 to 100 percent.
    bool bSetMotionOptions(const TMotionOptions& options);
    double dRetryDeadband() const;

    // An absolute move with the options of the axis. iStartApproach starts it and returns 0 or
    // the refusal of MoveTo; bAdvanceApproach, called while waiting, starts the next leg (the
    // return of the backlash take-up, a retry) once the axis stands and is true while legs remain
    // or run. Without backlash and retries this is MoveTo itself. A target within the tolerance
    // of the position moves nothing when a backlash is set.
    int iStartApproach(double pos);
    bool bAdvanceApproach();
    bool bApproachPending() const { return approach_.bActive; }
    // Retries the latest approach used, and the refusal (MoveTo's code) that ended one of its
    // legs, 0 when none was refused.
    int iApproachRetries() const { return approach_.iRetriesUsed; }
    int iApproachRefusal() const { return approach_.iRefusal; }
    // Ends an approach without touching the axis (a caller that stops it).
    void vCancelApproach();

    // Stops at once: the controller's quick stop where the axis class has one, Stop otherwise.
    // An approach in progress ends.
    int Abort();
    // The limit and home switches as the controller reports them (TAxisControls); false, with
    // every switch unknown, for a class or controller that does not report them.
    bool bGetSwitches(TAxisSwitches& switches);

    // Calibration: SetPosition(value) where the axis stands, the shift (value minus the reading
    // before) added to the calibration kept with the state file. Returns SetPosition's result.
    double dCalibrate(double value);
    double dGetCalibration() const { return dCalibration_; }
    // The dial of a user position: its raw position (relative to the reference, where the limits
    // apply) before the mirror of Invers, so that user = iGetSign() * dial + offset.
    double dGetDialPosition(double userPos) const;
    int iGetSign() const { return iInvers ? -1 : 1; }

    // The state file of KEEPPOSITION: beside the key file, named after it and the identifier.
    std::string sStateFile() const;
    // At start: takes the state file (it is removed, so that a crash never leaves a stale one)
    // and declares the axis referenced when the file says it was and the axis still reads the
    // position of the file within the tolerance. Returns what happened in words (empty when
    // KEEPPOSITION is off or on a simulated clock).
    std::string sRestoreKeptPosition();
    // At a clean end: writes the position, the referenced state and the time to the state file
    // (written beside it and renamed over it). Returns what happened in words, empty when
    // KEEPPOSITION is off or on a simulated clock; an axis that still moves keeps no file.
    std::string sKeepPosition();
    // A manual (simulated) tick source is installed: no position is kept.
    static bool bSimulatedClock();

protected:
    // Reads DEBUGLEVEL and sets the log up: active from level 1, named after the class and identifier.
    void vOpenLog(const char* cfgFile, int motorId);
    // Raw positions (relative to the reference, where the limits apply) of user positions.
    double dRawOfActual(double userPos) const;
    double dRawOfTarget(double userPos) const;
    void vFreeSensors();
    // The keys of TMotionOptions; a value out of range is a configuration error.
    void vReadMotionOptions(const lx::CfgKeyReader& keys);

    char* pName = nullptr;
    char* pUnit = nullptr;
    int iMotorId = -1;
    int iDevice = 0;
    int iAxis = -1;
    int iInvers = 0;
    double dToleranz = 0;
    int iStatus = 0;
    int iDirection = 1;
    double dSpeed = 0;
    double dAcceleration = 0;
    int iInitDirection = 0;
    int iInitOk = 0;
    double dEncRefPosition = 0;
    int iSensorCount = 0;
    double* pSensorOffsets = nullptr;
    char** pSensorNames = nullptr;
    int iSensorIndex = 0;
    double dSensorOffset = 0;
    double dSensorDelta = 0;
    double dTimeOfGetPosition = 0;
    double dMeasureTime = 0;
    double dMeasurePosition = 0;
    mutable TReportFile log;
    double dMaxSpeed = 0;
    double dMinSpeed = 0;
    double dNormSpeed = 0;
    double dMinPosition = 0;
    double dMaxPosition = 0;
    double dNormPosition = 0;
    double dInitPosition = 0;
    int iSwingOutTime = 0;
    // Longest settle wait of SwingOut in seconds; 0 takes the default (kSwingOutTimeoutDefault, or
    // ten rounds of iSwingOutTime when they last longer).
    double dSwingOutTimeout = 0;
    double dMinAcceleration = 0;
    double dMaxAcceleration = 0;
    double dNormAcceleration = 0;
    int iAccelerationMode = 0;

public:
    // Read directly by the operator forms.
    int iAskForInit = 0;

protected:
    bool bMoveToNormPosAfterInit = true;
    TMotorDriver* pDriver = nullptr;
    TEncoder* pEncoder = nullptr;
    double dPosition = 0;
    unsigned long ulInitConditionPortMask = 0;
    unsigned long ulInitConditionValue = 0;
    TExactDateTime clock;

    static constexpr int kSensorNameSize = 256;

private:
    struct TApproach {
        bool bActive = false;
        bool bReturnLeg = false; // the running leg is the return of a backlash take-up
        double dTarget = 0;
        int iRetriesLeft = 0;
        int iRetriesUsed = 0;
        int iRefusal = 0;
        double dSavedSpeed = -1; // percent, restored after the return leg; -1 none saved
    };
    // Starts the leg towards the target from where the axis stands: past it by the backlash
    // when the axis arrives from the wrong side, else straight (at the backlash speed on a return).
    int iStartLeg();
    void vRestoreApproachSpeed();

    TMotionOptions motionOptions_;
    TApproach approach_;
    std::string sCfgFile_;
    double dCalibration_ = 0;

protected:
    static constexpr double kSwingOutTimeoutDefault = 120.0;
};
