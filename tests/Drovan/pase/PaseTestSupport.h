#pragma once
// Helpers of the Pase tests: a simulated controller on COM1, key files of drivers and axes.
#include "sim/pase/PaseSimulator.h"
#include "tests/support/SimulatedLineTest.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pasetest {

// The driver keys of axis id on COM1: 100 steps per unit, a controller program of 20080127.
std::string driverKeys(int id, const std::map<std::string, std::string>& changes = {});
// The axis keys of a Pase axis on channel A: 20 units/s at most, 10 normal, 100 units/s^2.
std::string axisKeys(int id, const std::map<std::string, std::string>& changes = {});

// A simulator whose line is COM1 for the life of the object.
class TSimLine : public testsupport::SerialSimLine<pasesim::PaseSimulator, pasesim::PaseSimulatorConfig> {
public:
    using SerialSimLine::SerialSimLine;
    // The commands received since the last call.
    std::vector<std::string> commands() { return sim().takeCommands(); }
};

using PaseLineTest = testsupport::SimulatedLineTest<TSimLine>;

} // namespace pasetest
