#pragma once
// A goniometer axis on one axis (x, y or z) of an Isel CNC controller: owns its driver and its
// software step encoder, keeps speeds in steps per second, and starts a motion only after the
// controller finished the previous one.
#include "Drovan/core/SMotor.h"

#include <memory>

class TIselCNC5Driver;
class TStepEncoder;

class TIselMotor : public TSMotor, public TAxisControls {
public:
    TIselMotor();
    ~TIselMotor() override;

    const char* cpGetClassName() override { return "TIselMotor"; }
    void InitInstance(char* cfgFile, int iMotorId) override;
    int Init(int mode) override;
    int MoveTo(double pos) override;
    int Move(double delta) override;
    int IsMotorOn() override;
    double dGetMinSpeed() const override;
    double dGetMaxSpeed() const override;
    double dGetNormSpeed() const override;
    double dCalculateTime(double pos1, double pos2, double speed) override;

    // The controller reports a limit switch only as the end of a motion ("2"): the limit on the
    // side of the last motion counts as reached until the axis's next motion ends elsewhere. Home
    // is not reported. The stop (0xFF) is already immediate, so Abort uses it.
    bool bReadSwitches(TAxisSwitches& switches) override;

    TIselCNC5Driver* pGetDriver() const { return driver_.get(); }

private:
    double dStepsPerUnit() const;
    double dUnitSpeed(const char* operation, double stepSpeed) const;
    void vRelease();
    // Checks the enabling condition, waits for the controller; 3 without a driver, else 0.
    int iBeforeMotion(const char* operation, double value);

    std::unique_ptr<TIselCNC5Driver> driver_;
    std::unique_ptr<TStepEncoder> encoder_;
};
