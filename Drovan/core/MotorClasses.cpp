/*
 * Maps motor class names to functions that create them; a null factory marks a name that is known
 * but cannot be created here.
 */
#include "Drovan/core/MotorClasses.h"

#include "Drovan/core/MotorSim.h"
#include "Drovan/isc/IscMotor.h"

namespace drovan {
namespace {

template <typename Motor> TMotor* create() {
    return new Motor;
}

// In the order of lookup.
constexpr MotorClass kMotorClasses[] = {
    {"TSimMotor", &create<TSimMotor>}, {"TPaseMotor", nullptr},      {"TIscMotor", &create<TIscMotor>},
    {"TIscIK220Motor", nullptr},       {"TPaseIK220Motor", nullptr}, {"TIselMotor", nullptr},
    {"TPaseStrokeMotor", nullptr},     {"TEcostepMotor", nullptr},   {"TTrinamicMotor", nullptr},
    {"TNuboMotor", nullptr},
};

} // namespace

// Callers must check both the returned pointer and its create member, since either can be null.
const MotorClass* findMotorClass(const std::string& name) {
    for (const auto& entry : kMotorClasses)
        if (name == entry.name)
            return &entry;
    return nullptr;
}

} // namespace drovan
