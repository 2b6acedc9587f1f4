#pragma once
// The misbehaviours of a simulator by name: one table per simulator, the kind with its name and a
// line of help for the simulator program, in the order the help lists them.
#include <span>
#include <string>

namespace serialsim {

template <typename Kind> struct MisbehaviourName {
    Kind kind;
    const char* name;
    const char* help;
};

// The kind's name; "none" for a kind the table lacks.
template <typename Kind>
const char* misbehaviourName(std::span<const MisbehaviourName<Kind>> table, Kind kind) {
    for (const MisbehaviourName<Kind>& entry : table)
        if (entry.kind == kind)
            return entry.name;
    return "none";
}

// The kind of a name; false when the table lacks it.
template <typename Kind>
bool misbehaviourFromName(std::span<const MisbehaviourName<Kind>> table, const std::string& name,
                          Kind& kind) {
    for (const MisbehaviourName<Kind>& entry : table)
        if (name == entry.name) {
            kind = entry.kind;
            return true;
        }
    return false;
}

} // namespace serialsim
