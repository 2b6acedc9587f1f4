#pragma once
// An axis without hardware: the position follows a clock-based trapezoidal motion profile
// (or a triangular one when the distance is too short to reach the speed). A driver-less step
// encoder supplies the offset, so the sensor and offset logic of TMotor works unchanged.
#include "Drovan/core/Mechanic.h"

#include <memory>
#include <random>

class TStepEncoder;

class TSimMotor : public TMotor, public TAxisControls {
public:
    TSimMotor();
    ~TSimMotor() override;

    const char* cpGetClassName() override { return "TSimMotor"; }
    void InitInstance(char* cfgFile, int iMotorId) override;
    int Init(int mode) override;
    int MoveTo(double pos) override;
    int MoveToAndWait(double pos) override;
    int Move(double delta) override;
    int MoveAndWait(double delta) override;
    int IsMotorOn() override;
    int Stop() override;
    int SwingOut() override;
    int ResetPosition() override;
    double SetPosition(double pos) override;
    double GetPosition() override;
    int WaitPosition(double pos) override;
    double dGetNormPosition() const override;
    int CheckInitCondition() override;
    // Clock time (seconds of the steady counter) at which the current profile passes the raw
    // position, 0 when the position is not on the remaining path.
    virtual double getTime(double pos);

    // Simulated switches: the limits at MINPOSITION and MAXPOSITION and home at the reference,
    // each reached within the tolerance (without the noise of the readings).
    bool bReadSwitches(TAxisSwitches& switches) override;
    // Rests where the profile stands, without deceleration.
    int iQuickStop() override;

    void calcParam();
    void calcParamCaseA(double tAcc, double dAcc);
    void calcParamCaseB();
    double GetActualSpeed();

protected:
    double dStartTime = 0;
    double dT0 = 0;
    double dT1 = 0;
    double dT2 = 0;
    double dT3 = 0;
    double dP0 = 0;
    double dP1 = 0;
    double dP2 = 0;
    double dP3 = 0;
    bool bPositionNoise = true;

private:
    static double dNow();
    double dEncoderOffset() const;
    // Raw profile position of a user position and back, mirrored when the axis is inverted.
    double dRaw(double userPos) const;
    double dUser(double rawPos) const;
    double dProfilePosition() const;
    bool bMoving() const;
    void vWaitUntilStopped();
    void vRestAt(double rawPos);

    // Sign, speed and acceleration of the running profile, fixed when it starts.
    double dSign_ = 1;
    double dProfileSpeed_ = 0;
    double dProfileAcceleration_ = 0;
    std::unique_ptr<TStepEncoder> encoder_;
    std::minstd_rand noise_;
};
