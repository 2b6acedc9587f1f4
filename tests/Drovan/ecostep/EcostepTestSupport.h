#pragma once
// Helpers of the Ecostep tests: simulated drives on a serial line (COM1) and on the simulated CAN
// bus (PCAN-Basic USB channel 1), key files of drivers and axes.
#include "sim/ecostep/EcostepCanNode.h"
#include "sim/ecostep/EcostepSerialSim.h"
#include "tests/support/KeyLines.h"
#include "tests/support/SimulatedLineTest.h"

#include <map>
#include <memory>
#include <string>

namespace ecosteptest {

using testsupport::keyLines;

// Driver keys of axis id: node 1 on COM1, TRANSLATION 1 (4096 increments per revolution give
// 11.378 increments per degree), no commutation wait beyond the drive's own.
std::string serialDriverKeys(int id, const std::map<std::string, std::string>& changes = {});
// The same drive on PCAN-Basic USB channel 1.
std::string canDriverKeys(int id, const std::map<std::string, std::string>& changes = {});
// Axis keys: 20 units/s at most, 10 normal, 1 minimum, 100 units/s^2; range -400 to 400.
std::string axisKeys(int id, const std::map<std::string, std::string>& changes = {});

// Drives on a pseudo-terminal that is COM1 for the life of the object.
class TSerialLine
    : public testsupport::SerialSimLine<ecostepsim::EcostepSerialSim, ecostepsim::SerialSimConfig> {
public:
    using SerialSimLine::SerialSimLine;
    ecostepsim::Drive& drive(int nodeId = 1) { return sim().drive(nodeId); }
};

// A drive node on the simulated CAN bus for the life of the object (the bus is reset around it).
class TCanLine {
public:
    struct Config {
        ecostepsim::DriveConfig drive;
    };
    explicit TCanLine(Config config = {});
    ~TCanLine();
    ecostepsim::EcostepCanNode& node() { return *node_; }
    ecostepsim::Drive& drive(int = 1) { return node_->drive(); }

private:
    std::shared_ptr<ecostepsim::EcostepCanNode> node_;
};

using EcostepSerialTest = testsupport::SimulatedLineTest<TSerialLine>;
using EcostepCanTest = testsupport::SimulatedLineTest<TCanLine>;

// Object value of the drive as a signed number.
long signedObject(ecostepsim::Drive& drive, int index, int subindex);

} // namespace ecosteptest
