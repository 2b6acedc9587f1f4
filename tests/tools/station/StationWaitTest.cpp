// The station program's waits on the simulated station, in process on a manual clock: a wait
// ends within a millisecond of the end of the motion profile, however the profile falls on the
// clock.
#include "Drovan/DrovanPackage.h"
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/Mechanic.h"
#include "platform/SerialDevice.h"
#include "services/CfgParameter.h"
#include "services/LxIniFile.h"
#include "services/LxTime.h"
#include "sim/isc/IscSimulator.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempDir.h"
#include "tools/station/StationCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

const std::string kExampleSet = std::string(LX_SOURCE_DIR) + "/examples/sim-station/motors.ini";
const std::string kIscSet = std::string(LX_SOURCE_DIR) + "/examples/virtual-isc-station/motors.ini";

class StationWaitTest : public ::testing::Test {
protected:
    StationWaitTest() : sink(std::fopen("/dev/null", "w")) {
        Drovan::Initialize();
        lx::clearCfgCache();
        LxStdIniFile ini(kExampleSet);
        set.openMotoren(ini);
        station.emplace(set, options, station::Format::Csv, sink, sink, nullptr);
        station->run({"referenced", {}});
    }
    ~StationWaitTest() override {
        station.reset();
        set.freeMotoren();
        Drovan::Finalize();
        std::fclose(sink);
    }

    // Profile time of a simulated axis from one position to another at its current speed.
    double profile(int axis, double from, double to) {
        TMotor* motor = set.GetMotor(axis);
        return motor->dCalculateTime(from, to, motor->GetSpeed() * motor->dGetMaxSpeed() / 100);
    }

    // Waits are timed to the millisecond: rounds of the user interface leave the clock alone.
    testsupport::ManualClock clock{testsupport::ManualClock::Rounds::kLeave};
    std::FILE* sink;
    TGonioMotorControl set;
    station::Options options;
    std::optional<station::Station> station;
};

TEST_F(StationWaitTest, AWaitEndsWithinAMillisecondOfTheProfileEnd) {
    struct Case {
        station::Command command;
        double seconds; // profile of the longest move
    };
    // theta: 20 deg/s, 40 deg/s^2; phi: 30 deg/s, 60 deg/s^2; both start at 0.
    const Case cases[] = {
        {{"move", {"theta", "7"}}, profile(0, 0, 7)},
        {{"moveby", {"phi", "3.3"}}, profile(1, 0, 3.3)},
        {{"moveall", {"-12.25", "40"}}, std::max(profile(0, 7, -12.25), profile(1, 3.3, 40))},
        {{"move", {"theta", "-12.2"}}, profile(0, -12.25, -12.2)},
    };
    for (const auto& c : cases) {
        const double start = clock.seconds();
        station->run(c.command);
        const double late = clock.seconds() - start - c.seconds;
        // A relative move starts from a noisy reading: its profile may be 0.4 ms shorter.
        EXPECT_GE(late, -0.0005) << c.command.name << " " << c.command.args[0];
        EXPECT_LE(late, 0.0011) << c.command.name << " " << c.command.args[0];
        EXPECT_FALSE(set.bIsMotorOn());
    }
}

TEST_F(StationWaitTest, EveryPointOfAScanEndsWithItsProfile) {
    const double start = clock.seconds();
    station->run({"scan", {"theta", "0", "25", "5"}});
    const double late = clock.seconds() - start - 5 * profile(0, 0, 5);
    EXPECT_GE(late, 0.0);
    EXPECT_LE(late, 6 * 0.0011) << "six points, the first one without a move";
}

// The fine looks towards the end of a move are controller exchanges on the ISC line: a scan of
// the virtual ISC station against the simulated controller reads every point where it should be.
TEST(StationWaitIsc, AScanOfTheVirtualIscStationReadsEveryPoint) {
    iscsim::IscSimulatorConfig config;
    config.controllers[0].a.referenced = true;
    config.controllers[0].b.referenced = true;
    iscsim::IscSimulator sim(config);
    sim.start();
    plat::setSerialDevicePath(1, sim.deviceName());
    testsupport::TempDir dir;
    const std::string name = dir.file("readings.csv");
    std::FILE* readings = std::fopen(name.c_str(), "w+");
    ASSERT_NE(readings, nullptr);
    std::FILE* sink = std::fopen("/dev/null", "w");
    Drovan::Initialize();
    lx::clearCfgCache();
    {
        LxStdIniFile ini(kIscSet);
        TGonioMotorControl set;
        set.openMotoren(ini);
        station::Options options;
        station::Station station(set, options, station::Format::Csv, readings, sink, nullptr);
        station.run({"referenced", {}});
        station.run({"scan", {"theta", "-1", "1", "0.5"}});
        station.run({"moveby", {"phi", "0.25"}});
        station.run({"positions", {}});
        set.freeMotoren();
    }
    Drovan::Finalize();
    std::fflush(readings);
    std::ifstream in(name);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "time,daynumber,theta,phi");
    for (double expected : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        ASSERT_TRUE(std::getline(in, line));
        std::stringstream fields(line);
        std::string time, day, theta, phi;
        std::getline(fields, time, ',');
        std::getline(fields, day, ',');
        std::getline(fields, theta, ',');
        std::getline(fields, phi, ',');
        EXPECT_NEAR(std::stod(theta), expected, 0.01) << line;
        EXPECT_NEAR(std::stod(phi), 0.0, 0.01) << line;
    }
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NEAR(std::stod(line.substr(line.rfind(',') + 1)), 0.25, 0.01) << line;
    EXPECT_FALSE(std::getline(in, line));
    std::fclose(readings);
    std::fclose(sink);
    sim.stop();
    plat::setSerialDevicePath(1, "");
}

} // namespace
