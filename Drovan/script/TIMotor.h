#pragma once
// The script class "MOTOR": a variable refers to one axis of a motor set (never owns it).
#include "services/TIUserBasic.h"

class TMotor;
class TIVariable;

class TIMotor : public TIUserBasic {
public:
    ~TIMotor() override;
    const char* cpGetClassName() override;
    const TIUserBasicMethod* pGetMethodTable() override;
    const char* cpGetClassHelp() override;
    void vNothing() override;

    // The axis a MOTOR variable refers to; throws the "Motor not initialized" error when it
    // holds none or its motor set was rebuilt or deleted since.
    static TMotor& motorOf(TIVariable* variable);
};
