#pragma once
// Helpers of the Isel tests: a simulated controller on COM1, key files of drivers and axes.
#include "sim/isel/IselSimulator.h"
#include "tests/support/KeyLines.h"
#include "tests/support/SimulatedLineTest.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace iseltest {

// A simulator whose line is COM1 for the life of the object.
class TSimLine : public testsupport::SerialSimLine<iselsim::IselSimulator, iselsim::IselSimConfig> {
public:
    using SerialSimLine::SerialSimLine;
    // The commands received since the last call.
    std::vector<std::string> commands() {
        const auto all = sim().receivedCommands();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())),
                                       all.end());
        seen_ = all.size();
        return fresh;
    }

private:
    std::size_t seen_ = 0;
};

// The keys of axis id: controller device 3, axis bit, 100 steps per unit on COM1.
inline std::string axisFile(int id, int axisBit, const std::map<std::string, std::string>& changes = {}) {
    const std::string n = std::to_string(id);
    std::map<std::string, std::string> axis = {{"NAME", "axis" + n},      {"Dimension", "mm"},
                                               {"Device", "3"},           {"Axis", std::to_string(axisBit)},
                                               {"MINSPEED", "1"},         {"MAXSPEED", "20"},
                                               {"NORMSPEED", "10"},       {"MINACCELERATION", "10"},
                                               {"MAXACCELERATION", "50"}, {"NORMACCELERATION", "50"},
                                               {"MINPOSITION", "-100"},   {"MAXPOSITION", "100"},
                                               {"NORMPOSITION", "0"},     {"INITDIRECTION", "-1"},
                                               {"TOLERANZ", "0.01"}};
    std::map<std::string, std::string> driver = {{"COMMNUMBER", "1"}, {"TRANSLATION", "100"}};
    std::map<std::string, std::string> axisChanges, driverChanges;
    for (const auto& [key, value] : changes)
        (key.rfind("DRIVER:", 0) == 0 ? driverChanges[key.substr(7)] : axisChanges[key]) = value;
    return testsupport::keyLines("MOTOR" + n + "-", axis, axisChanges) +
           testsupport::keyLines("MOTORDRIVER" + n + "-", driver, driverChanges);
}

using IselLineTest = testsupport::SimulatedLineTest<TSimLine>;

} // namespace iseltest
