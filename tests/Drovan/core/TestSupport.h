#pragma once
// Helpers of the motion-core tests: complete axis key files with changes, and the shared pieces
// (temporary folder, manual clock, expected failures).
#include "tests/support/ExpectError.h"
#include "tests/support/KeyLines.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempDir.h"

#include <map>
#include <string>

namespace testsupport {

// The keys of a complete simulated axis with identifier id: 2 unit/s, 1 unit/s², range -100 to
// 100, no noise. Entries of `changes` replace or add keys; an empty value removes the key.
inline std::string axisKeys(int id, const std::map<std::string, std::string>& changes = {}) {
    const std::map<std::string, std::string> keys = {
        {"NAME", "theta"},     {"Dimension", "deg"},      {"MINSPEED", "0.1"},     {"MAXSPEED", "10"},
        {"NORMSPEED", "2"},    {"NORMACCELERATION", "1"}, {"MINPOSITION", "-100"}, {"MAXPOSITION", "100"},
        {"NORMPOSITION", "0"}, {"TOLERANZ", "0.01"},      {"PositionNoise", "0"},
    };
    return "# axis " + std::to_string(id) + "\n" +
           keyLines("MOTOR" + std::to_string(id) + "-", keys, changes);
}

} // namespace testsupport
