#pragma once
// A Pase axis whose position is read by an IK 220 counter card axis instead of the controller's
// counter.
#include "Drovan/pase/PaseMotor.h"

class TPaseIK220Motor : public TPaseMotor {
public:
    TPaseIK220Motor() = default;
    ~TPaseIK220Motor() override = default;

    const char* cpGetClassName() override { return "TPaseIK220Motor"; }
    void InitInstance(char* cfgFile, int iMotorId) override;
    int Init(int mode) override;

    static constexpr int kResetSettleMs = 1000;

protected:
    int ResetAtInitPosition = 0;
};
