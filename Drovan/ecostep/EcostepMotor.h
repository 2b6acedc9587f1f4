#pragma once
// A goniometer axis on an Ecostep servo drive, over the serial or the CAN transport (driver key
// Interface). The drive keeps the position itself, so the axis has no encoder: GetPosition asks
// the driver. A mirrored axis (Invers) commands and reads 360 minus its position.
#include "Drovan/core/Mechanic.h"

#include <memory>

class TEcostepDriverBase;

class TEcostepMotor : public TMotor, public TAxisControls {
public:
    TEcostepMotor();
    ~TEcostepMotor() override;

    const char* cpGetClassName() override { return "TEcostepMotor"; }
    void InitInstance(char* cfgFile, int iMotorId) override;
    int Init(int mode) override;
    void SetInitOk(int initOk) override;
    int MoveTo(double pos) override;
    int MoveToAndWait(double pos) override;
    int Move(double delta) override;
    int MoveAndWait(double delta) override;
    int SetSpeed(double percent) override;
    int IsMotorOn() override;
    int Stop() override;
    double GetPosition() override;
    int WaitPosition(double pos) override;
    double dGetNormPosition() const override { return dNormPosition; }

    // The drive's negative limit, positive limit and home switch inputs (one read of the digital
    // inputs 0x60FD) as low, high and home in drive coordinates.
    bool bReadSwitches(TAxisSwitches& switches) override;

    TEcostepDriverBase* pGetDriver() const { return driver_.get(); }

    static constexpr int kNoDriver = 3;
    static constexpr int kNotReached = 1;

private:
    // Axis positions and the drive's, with sensor offset and mirroring.
    double dDriveOf(double axisPos) const;
    double dAxisOf(double drivePos) const;
    void vRelease();

    std::unique_ptr<TEcostepDriverBase> driver_;
};
