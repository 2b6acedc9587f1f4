#pragma once
// Helpers of the ISC tests: a simulated controller line on COM1, key files of drivers and axes.
#include "sim/isc/IscSimulator.h"
#include "tests/support/KeyLines.h"
#include "tests/support/SimulatedLineTest.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace isctest {

using testsupport::keyLines;

// The driver keys of axis id on COM1: 200 steps per unit, hold current 2, run current 8.
std::string driverKeys(int id, const std::map<std::string, std::string>& changes = {});
// The axis keys of an ISC axis: 10 units/s at most, 5 normal, 1 minimum, 50 units/s^2.
std::string axisKeys(int id, const std::map<std::string, std::string>& changes = {});

// A simulator whose line is COM1 for the life of the object.
class TSimLine : public testsupport::SerialSimLine<iscsim::IscSimulator, iscsim::IscSimulatorConfig> {
public:
    using SerialSimLine::SerialSimLine;
    // The frames received since the last call, as text without check sum and carriage return.
    std::vector<std::string> frames();
    std::vector<iscsim::IscReceivedFrame> records() const { return sim().receivedFrames(); }

private:
    std::size_t seen_ = 0;
};

// The base of the ISC driver and axis tests: the simulated line on COM1.
using IscLineTest = testsupport::SimulatedLineTest<TSimLine>;

} // namespace isctest
