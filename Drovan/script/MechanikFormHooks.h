#pragma once
// The mechanics form as the script classes reach it: the motion core builds without Qt, so a
// program that has the forms installs these hooks (the forms library does it when it is loaded).
class TGonioMotorControl;
class TMechanikForm;
class TMotor;

namespace lx::script {

struct MechanikFormHooks {
    TMechanikForm* (*create)() = nullptr;
    void (*setMotors)(TMechanikForm* form, int count, TMotor** motors) = nullptr;
    void (*show)(TMechanikForm* form) = nullptr;
    void (*hide)(TMechanikForm* form) = nullptr;
    void (*destroy)(TMechanikForm* form) = nullptr;
};

void vSetMechanikFormHooks(const MechanikFormHooks& hooks);
const MechanikFormHooks& mechanikFormHooks();
bool bHaveMechanikForms();

} // namespace lx::script
