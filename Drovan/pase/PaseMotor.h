#pragma once
// A goniometer axis on channel A (device 1, and any other) or B (device 2) of a Pase controller:
// creates and owns its driver and a step encoder fed from the controller's position counter.
// Speeds are handed to the controller in percent of the maximum speed.
#include "Drovan/core/Mechanic.h"

#include <memory>

class TPaseMotorDriver;

class TPaseMotor : public TMotor, public TAxisControls {
public:
    TPaseMotor();
    ~TPaseMotor() override;

    const char* cpGetClassName() override { return "TPaseMotor"; }
    void InitInstance(char* cfgFile, int iMotorId) override;
    int Init(int mode) override;
    int MoveTo(double pos) override;
    int MoveToAndWait(double pos) override;
    int Move(double delta) override;
    int MoveAndWait(double delta) override;
    int IsMotorOn() override;
    int Stop() override;
    int WaitPosition(double pos) override;
    double dCalculateTime(double pos1, double pos2, double speed) override;

    double dCalculateTimeOld(double pos1, double pos2, double speed);
    double dCalculateTimeSin2(double pos1, double pos2, double speed);
    double _dGetSpeedPercent(double speed);

    // The channel's status word (one query): END_MINUS as low, END_PLUS as high, in controller
    // coordinates. Home is not reported.
    bool bReadSwitches(TAxisSwitches& switches) override;

    TPaseMotorDriver* pGetDriver() const { return driver_.get(); }

protected:
    bool bChannelB() const { return iDevice == 2; }
    // The reference run of the axis' channel: 0, or the driver's code of a failed run.
    int iReferenceRun();
    // The acceleration in percent of the maximum; 100 without a maximum.
    long lAccelerationPercent() const;
    void vSetEncoder(std::unique_ptr<TEncoder> encoder);
    void vRelease();

    std::unique_ptr<TPaseMotorDriver> driver_;
    std::unique_ptr<TEncoder> encoder_;
};
