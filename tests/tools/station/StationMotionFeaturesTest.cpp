// The station program's motion features in process on the simulated station: calibration with
// setposition, the switch columns of list, and the abort by a second stop signal.
#include "Drovan/DrovanPackage.h"
#include "Drovan/core/GonioMotorControl.h"
#include "services/CfgParameter.h"
#include "services/LxIniFile.h"
#include "tests/support/ManualClock.h"
#include "tests/tools/station/InProcessStation.h"
#include "tools/common/StopSignals.h"
#include "tools/station/StationCommands.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>

namespace {

// Starts each test with referenced axes, as moves of an axis that is not referenced are refused.
// The base class has built the station by the time this constructor runs.
class StationMotionFeaturesTest : public stationtest::InProcessStation {
protected:
    StationMotionFeaturesTest() { station->run({"referenced", {}}); }
};

TEST_F(StationMotionFeaturesTest, SetPositionCalibratesAStandingAxisWithinItsLimits) {
    TMotor* theta = set.GetMotor(0);
    station->run({"move", {"theta", "10"}});
    station->run({"setposition", {"theta", "12.5"}});
    EXPECT_NEAR(theta->GetPosition(), 12.5, 2 * theta->GetToleranz());
    // The axis stood at 10 and is now called 12.5, so the calibration takes up the difference of
    // 2.5 while the axis stays where it is.
    EXPECT_NEAR(theta->dGetCalibration(), 2.5, 2 * theta->GetToleranz());
    // The reading after it carries the simulated axis's noise: 12.49998 is as good as 12.50002.
    const std::string said = text(messages);
    const auto at = said.find("theta set to ");
    ASSERT_NE(at, std::string::npos) << said;
    // 13 is the length of "theta set to "; stod reads the number behind it and stops at the first
    // character that does not belong to it.
    EXPECT_NEAR(std::stod(said.substr(at + 13)), 12.5, 2 * theta->GetToleranz()) << said;
    // A position outside the limits, an axis the set does not have, and text that is no number.
    // validate() may answer with a Refusal or a UsageError; the test accepts either, as long as
    // the command does not get through.
    for (const auto& args : {std::vector<std::string>{"theta", "500"}, {"chi", "1"}, {"theta", "x"}}) {
        bool refused = false;
        try {
            station->validate({{"setposition", args}});
        } catch (const station::Refusal&) {
            refused = true;
        } catch (const station::UsageError&) {
            refused = true;
        }
        EXPECT_TRUE(refused) << args[0] << " " << args[1];
    }
}

TEST_F(StationMotionFeaturesTest, ListShowsTheSwitches) {
    station->run({"list", {}});
    const std::string table = text(readings);
    EXPECT_NE(table.find("referenced,low,high,home"), std::string::npos) << table;
    EXPECT_NE(table.find(",yes,no,no,"), std::string::npos)
        << "referenced, between the limits, off the reference: " << table;
}

TEST_F(StationMotionFeaturesTest, ASecondSignalAbortsTheAxes) {
    // The move has to be still under way when the signals come, so run() must not wait for its
    // end.
    options.wait = false;
    station->run({"move", {"theta", "80"}});
    clock.advance(1);
    // Both requests are made before the wait starts, so waitForAll() meets the second one at its
    // first look and has to abort instead of stopping normally. The base class resets the signals
    // afterwards, so they do not reach the next test.
    lx::StopSignals::request(SIGINT);
    lx::StopSignals::request(SIGINT);
    std::string what;
    try {
        station->waitForAll();
    } catch (const station::Stopped& stopped) {
        what = stopped.what();
    }
    EXPECT_EQ(what, "aborted by a second SIGINT");
    EXPECT_FALSE(set.GetMotor(0)->IsMotorOn()) << "at once, no ramp";
}

} // namespace
