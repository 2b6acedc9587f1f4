#pragma once
// A goniometer axis on one channel of an ISC controller: creates and owns its network driver and
// software step encoder, keeps speeds in tens of steps per second and accelerations in hundreds
// of steps per second squared, and gives a standing channel its hold current.
#include "Drovan/core/MotionPacer.h"
#include "Drovan/core/SMotor.h"

#include <memory>

class TIscNetDriver;
class TStepEncoder;

class TIscMotor : public TSMotor {
public:
    TIscMotor();
    ~TIscMotor() override;

    const char* cpGetClassName() override { return "TIscMotor"; }
    void InitInstance(char* cfgFile, int iMotorId) override;
    int Init(int mode) override;
    void SetInitOk(int initOk) override;
    int MoveTo(double pos) override;
    int Move(double delta) override;
    int SetSpeed(double percent) override;
    int IsMotorOn() override;
    int Stop() override;
    int SetReferenceOk() override;
    int WaitPosition(double pos) override;
    double dGetMinSpeed() const override;
    double dGetMaxSpeed() const override;
    double dGetNormSpeed() const override;
    double dCalculateTime(double pos1, double pos2, double speed) override;
    void vReportConfiguration(const char* header) override;

    int SetCurrentHold();

    TIscNetDriver* pGetDriver() const { return driver_.get(); }

protected:
    // Frees the step encoder, for an axis that reads its position from another encoder.
    void vDropStepEncoder();

private:
    double dStepsPerUnit() const;
    double dUnitSpeed(const char* operation, double controllerSpeed) const;
    double dLeastTime(double distance) const;
    lx::TMotionPacer pacerFor(double distance) const;
    void vRelease();

    std::unique_ptr<TIscNetDriver> driver_;
    std::unique_ptr<TStepEncoder> encoder_;
};
