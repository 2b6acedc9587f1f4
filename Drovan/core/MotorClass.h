#pragma once
// The motor classes the motor set creates by name. The table lies at the package level
// (Drovan/MotorClasses.cpp), above the controller families, so the core names none of them.
#include <string>

class TMotor;

namespace drovan {

using MotorFactory = TMotor* (*)();

struct MotorClass {
    const char* name;    // compared case-sensitively
    MotorFactory create; // null: the class is known but not built into this package
};

// The entry of a class name, or null for a name that is not in the table. Defined with the table.
const MotorClass* findMotorClass(const std::string& name);

} // namespace drovan
