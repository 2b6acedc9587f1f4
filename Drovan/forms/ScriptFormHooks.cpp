// Gives the script classes the mechanics form when the forms library is loaded.
#include "Drovan/forms/TMechanikForm.h"
#include "Drovan/script/MechanikFormHooks.h"

namespace {

[[maybe_unused]] const bool installed = [] {
    lx::script::MechanikFormHooks hooks;
    hooks.create = [] { return new TMechanikForm(nullptr); };
    hooks.setMotors = [](TMechanikForm* form, int count, TMotor** motors) { form->SetMotor(count, motors); };
    hooks.show = [](TMechanikForm* form) { form->show(); };
    hooks.hide = [](TMechanikForm* form) { form->hide(); };
    hooks.destroy = [](TMechanikForm* form) { delete form; };
    lx::script::vSetMechanikFormHooks(hooks);
    return true;
}();

} // namespace
