// The motor class table of the package: a controller family joins the motor set with its entry
// here (its factory in place of the null of a class not built yet).
#include "Drovan/core/MotorClass.h"
#include "Drovan/core/MotorSim.h"
#include "Drovan/ecostep/EcostepMotor.h"
#include "Drovan/isc/IscMotor.h"
#include "Drovan/isc/iscIK220motor.h"
#include "Drovan/isel/IselMot.h"
#include "Drovan/nubo/NuboMotor.h"
#include "Drovan/pase/PaseIK220motor.h"
#include "Drovan/pase/PaseMotor.h"
#include "Drovan/pase/PaseStrokeMotor.h"
#include "Drovan/trinamic/TrinamicMotor.h"

namespace drovan {
namespace {

template <typename Motor> TMotor* create() {
    return new Motor;
}

// In the order of lookup, one class per line.
// clang-format off
constexpr MotorClass kMotorClasses[] = {
    {"TSimMotor",        &create<TSimMotor>},
    {"TPaseMotor",       &create<TPaseMotor>},
    {"TIscMotor",        &create<TIscMotor>},
    {"TIscIK220Motor",   &create<TIscIK220Motor>},
    {"TPaseIK220Motor",  &create<TPaseIK220Motor>},
    {"TIselMotor",       &create<TIselMotor>},
    {"TPaseStrokeMotor", &create<TPaseStrokeMotor>},
    {"TEcostepMotor",    &create<TEcostepMotor>},
    {"TTrinamicMotor",   &create<TTrinamicMotor>},
    {"TNuboMotor",       &create<TNuboMotor>},
};
// clang-format on

} // namespace

const MotorClass* findMotorClass(const std::string& name) {
    for (const auto& entry : kMotorClasses)
        if (name == entry.name)
            return &entry;
    return nullptr;
}

} // namespace drovan
