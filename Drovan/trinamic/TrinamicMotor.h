#pragma once
// A stepper axis on a Trinamic TMCM-142 module on the CAN bus. The module counts the position
// itself, so the axis has no encoder: GetPosition asks the driver, which it creates and owns.
#include "Drovan/core/Mechanic.h"

#include <memory>

class TTrinamicDrvTMCM142TMCL_CANOpen;

class TTrinamicMotor : public TMotor, public TAxisControls {
public:
    TTrinamicMotor();
    ~TTrinamicMotor() override;

    const char* cpGetClassName() override { return "TTrinamicMotor"; }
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
    int SetReferenceOk() override { return 0; }
    double GetPosition() override;
    // 0 once the axis stands within the tolerance of pos, 1 when it stands elsewhere.
    int WaitPosition(double pos) override;
    double dGetNormPosition() const override;

    // The module's left and right limit switch states (GAP 11 and GAP 10, one instruction each),
    // low and high in module coordinates; a refused instruction fails with the driver's error, a
    // value other than 0 or 1 reads as not reported. Home is not reported.
    bool bReadSwitches(TAxisSwitches& switches) override;

    TTrinamicDrvTMCM142TMCL_CANOpen* pGetDriver() const { return driver_.get(); }

    // Result of an operation that needs the driver when the axis has none.
    static constexpr int kNoDriver = 3;

private:
    // Module position of a target in user coordinates, and back.
    double dModulePosition(double userPos) const;
    double dUserPosition(double modulePos) const;

    std::unique_ptr<TTrinamicDrvTMCM142TMCL_CANOpen> driver_;
};
