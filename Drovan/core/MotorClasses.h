#pragma once
// The motor classes the motor set creates by name. Each controller family adds its entry to the
// table in MotorClasses.cpp; a known name without a factory is a class not built into this package.
#include <string>

class TMotor;

namespace drovan {

using MotorFactory = TMotor* (*)();

struct MotorClass {
    const char* name;    // compared case-sensitively
    MotorFactory create; // null: the class is known but not built yet
};

// The entry of a class name, or null for a name that is not in the table.
const MotorClass* findMotorClass(const std::string& name);

} // namespace drovan
