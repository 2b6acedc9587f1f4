#pragma once
// The script class "GONIOMOTORCONTROL": a variable owns one motor set from create to destroy.
#include "services/TIUserBasic.h"

class TGonioMotorControl;
class TIVariable;

class TIGonioMotorControl : public TIUserBasic {
public:
    ~TIGonioMotorControl() override;
    const char* cpGetClassName() override;
    const TIUserBasicMethod* pGetMethodTable() override;
    const char* cpGetClassHelp() override;
    void vNothing() override;

    // The set a GONIOMOTORCONTROL variable holds; throws when it holds none.
    static TGonioMotorControl& setOf(TIVariable* variable);
};
