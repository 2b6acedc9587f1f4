#pragma once
// An ISC axis measured by an IK 220 counter card axis: positions and absolute moves rest on the
// card reading, motions run through the ISC channel as relative moves.
#include "Drovan/isc/IscMotor.h"

#include <memory>

class TIK220Encoder;

class TIscIK220Motor : public TIscMotor {
public:
    TIscIK220Motor();
    ~TIscIK220Motor() override;

    const char* cpGetClassName() override { return "TIscIK220Motor"; }
    void InitInstance(char* cfgFile, int iMotorId) override;
    int Init(int mode) override;
    int MoveTo(double pos) override;

protected:
    int ResetAtInitPosition = 0;

private:
    std::unique_ptr<TIK220Encoder> ik220_;
};
