// The virtual Pase station end to end: the Pase and ISC simulators on their pseudo-terminals, the
// card axes' scales in a file that the stand-in card library reads, and the station program as a
// child process running the example motor set.
#include "platform/SerialDevice.h"
#include "sim/isc/IscSimulator.h"
#include "sim/pase/PaseSimulator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tools/sim/ScaleFile.h"

#include <gmock/gmock.h>

#include <cstdlib>

namespace {

TEST(VirtualPaseStation, InitialisesScansLowersTheCylinderAndReadsTheCardAxes) {
    testsupport::TempDir dir;
    pasesim::TPaseSimulatorConfig paseConfig;
    paseConfig.a.lReferenceSwitch = -3000;
    paseConfig.b.lReferenceSwitch = 2000;
    paseConfig.dStrokeSeconds = 0.3;
    pasesim::TPaseSimulator pase(paseConfig);
    pase.vStart();
    iscsim::TIscSimulatorConfig iscConfig;
    iscConfig.controllers[0].a.lReferenceSwitch = -2000;
    iscsim::TIscSimulator isc(iscConfig);
    isc.vStart();
    const std::string scales = dir.file("scales");
    lxsim::ScaleWriter paseScale(scales, {{'B', 0, 10.0}},
                                 [&](char c) { return pase.channelState(c).dPosition; });
    lxsim::ScaleWriter iscScale(scales, {{'A', 1, 5.0}},
                                [&](char c) { return isc.channelState(0, c).dPosition; });
    setenv("LX_COM1", pase.sDeviceName().c_str(), 1);
    setenv("LX_COM2", isc.sDeviceName().c_str(), 1);
    setenv("LX_IK220_SCALE_FILE", scales.c_str(), 1);

    const testsupport::ProcessOutcome outcome = testsupport::runProcess(
        {LXSTATION_PATH, "--set", LX_SOURCE_DIR "/examples/virtual-pase-station/motors.ini",
         "-f",           "csv",   "init",
         "scan",         "theta", "0",
         "20",           "10",    "move",
         "lift",         "0",     "move",
         "chi",          "12.5",  "move",
         "phi",          "45",    "positions"},
        dir.path());
    unsetenv("LX_IK220_SCALE_FILE");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> all;
        std::istringstream in(outcome.out);
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    }();
    ASSERT_EQ(lines.size(), 5u) << outcome.out;
    EXPECT_THAT(lines[0], testing::HasSubstr("phi"));
    EXPECT_THAT(lines[3], testing::EndsWith(",0.00000,20.00000,1.00000,0.00000"));
    EXPECT_THAT(lines[4], testing::EndsWith(",45.00000,20.00000,0.00000,12.50000"));
    // Theta stands where the controller put it: 2000 + 20 degrees of 100 steps from the start.
    EXPECT_NEAR(pase.channelState('B').dPosition, 4000, 0.5);
    EXPECT_EQ(pase.iStroke(), 0);
    pase.vStop();
    isc.vStop();
}

} // namespace
