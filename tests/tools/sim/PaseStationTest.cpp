// The virtual Pase station end to end: the Pase and ISC simulators on their pseudo-terminals, the
// card axes' scales in a file that the stand-in card library reads, and the station program as a
// child process running the example motor set.
#include "platform/SerialDevice.h"
#include "services/LxTime.h"
#include "sim/isc/IscSimulator.h"
#include "sim/pase/PaseSimulator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tools/sim/ScaleFile.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

TEST(VirtualPaseStation, InitialisesScansLowersTheCylinderAndReadsTheCardAxes) {
    testsupport::TempDir dir;
    const std::string scales = dir.file("scales");
    // The Pase controller as lxsim pase runs it: its scales are written before each of its replies.
    pasesim::PaseSimulatorConfig paseConfig;
    paseConfig.a.referenceSwitch = -3000;
    paseConfig.b.referenceSwitch = 2000;
    paseConfig.strokeSeconds = 0.3;
    lxsim::OptionValues paseOptions;
    paseOptions.set("--ik220-file", scales);
    paseOptions.set("--ik220", "B=0:10");
    lxsim::ScaledSimulator<pasesim::PaseSimulator> scaledPase(
        paseConfig, pasesim::PaseMisbehaviour{}, paseOptions,
        [](pasesim::PaseSimulator& sim, char c) { return sim.channelState(c).position; });
    pasesim::PaseSimulator& pase = scaledPase.simulator();
    // The ISC controller's scale also follows each frame it answered, right after the reply: the
    // counter is zeroed where the reference run ends, just after the reply that reports its end.
    std::unique_ptr<lxsim::ScaleWriter> iscScale;
    iscsim::IscSimulatorConfig iscConfig;
    iscConfig.controllers[0].a.referenceSwitch = -2000;
    iscsim::IscSimulator* iscPointer = nullptr;
    const auto iscPosition = [&](char c) { return iscPointer->channelState(0, c).position; };
    iscConfig.onFrame = [&](const iscsim::IscReceivedFrame&) {
        iscScale->write(lx::tickSource().seconds(), iscPosition);
    };
    iscsim::IscSimulator isc(iscConfig);
    iscPointer = &isc;
    iscScale = std::make_unique<lxsim::ScaleWriter>(scales, std::vector<lxsim::ScaleAxis>{{'A', 1, 5.0}},
                                                    iscPosition);
    // On every way out: the line stops (no more frames write the scale), then the scale's writer
    // ends, and only then the simulator it reads goes.
    struct StopInOrder {
        iscsim::IscSimulator& sim;
        std::unique_ptr<lxsim::ScaleWriter>& scale;
        ~StopInOrder() {
            sim.stop();
            scale.reset();
        }
    } stopInOrder{isc, iscScale};
    isc.start();
    setenv("LX_COM1", pase.deviceName().c_str(), 1);
    setenv("LX_COM2", isc.deviceName().c_str(), 1);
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
    EXPECT_NEAR(pase.channelState('B').position, 4000, 0.5);
    EXPECT_EQ(pase.stroke(), 0);
}

} // namespace
