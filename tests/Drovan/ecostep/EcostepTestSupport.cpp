/*
 * Supplies the key texts and the simulated CAN line shared by the Ecostep tests. The key builders
 * hand a set of working defaults and the caller's changes to keyLines, under a prefix with the
 * axis or driver number, so axis and driver text can be joined in one file. TCanLine puts its
 * drive on the process-wide bus and clears that bus when it ends, so two such lines cannot be used
 * side by side.
 */
#include "tests/Drovan/ecostep/EcostepTestSupport.h"

#include "sim/pcan/SimBus.h"

#include <cstdint>

namespace ecosteptest {

std::string serialDriverKeys(int id, const std::map<std::string, std::string>& changes) {
    return keyLines("MOTORDRIVER" + std::to_string(id) + "-",
                    {{"Interface", "COM"}, {"COMMNUMBER", "1"}, {"COMMBOUD", "38400"}, {"DeviceId", "1"}},
                    changes);
}

std::string canDriverKeys(int id, const std::map<std::string, std::string>& changes) {
    return keyLines("MOTORDRIVER" + std::to_string(id) + "-",
                    {{"Interface", "CAN"},
                     {"InterfaceDriver", "PEAK"},
                     {"CAN-AdapterType", "USB"},
                     {"CAN-Channel", "1"},
                     {"BaudRateKBit", "500"},
                     {"DeviceId", "1"}},
                    changes);
}

std::string axisKeys(int id, const std::map<std::string, std::string>& changes) {
    return keyLines("MOTOR" + std::to_string(id) + "-",
                    {{"NAME", "phi"},
                     {"Dimension", "deg"},
                     {"MINSPEED", "1"},
                     {"MAXSPEED", "20"},
                     {"NORMSPEED", "10"},
                     {"MINACCELERATION", "10"},
                     {"MAXACCELERATION", "200"},
                     {"NORMACCELERATION", "100"},
                     {"MINPOSITION", "-400"},
                     {"MAXPOSITION", "400"},
                     {"NORMPOSITION", "0"},
                     {"MoveToNormPosAfterInit", "0"},
                     {"TOLERANZ", "0.1"}},
                    changes);
}

TCanLine::TCanLine(Config config) : node_(std::make_shared<ecostepsim::EcostepCanNode>(config.drive)) {
    // Reset comes before attach, otherwise it would remove the new drive too.
    pcansim::Bus::instance().reset();
    pcansim::Bus::instance().attach(node_);
}

TCanLine::~TCanLine() {
    pcansim::Bus::instance().reset();
}

long signedObject(ecostepsim::Drive& drive, int index, int subindex) {
    // The register is read as an unsigned number. Going through 32 bits turns 0xFFFFFFFF into -1,
    // where a 64-bit long alone would give 4294967295.
    return static_cast<std::int32_t>(drive.object(index, subindex));
}

} // namespace ecosteptest
