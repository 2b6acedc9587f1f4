// The station program's checks of what its moves and reference runs reached, in process on the
// simulated station whose theta is replaced by a simulated axis that stops short or fails its Init.
#include "Drovan/DrovanPackage.h"
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/MotorSim.h"
#include "services/CfgParameter.h"
#include "services/LxIniFile.h"
#include "tests/support/ManualClock.h"
#include "tests/tools/station/InProcessStation.h"
#include "tools/common/StopSignals.h"
#include "tools/station/StationCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// A simulated axis without reading noise that ends every move `shortBy` before its target (towards
// where it came from) and whose Init returns `initResult`.
class ShortSimMotor : public TSimMotor {
public:
    // The distance in degrees by which a move falls short; 0 gives an ordinary axis.
    double shortBy = 0;
    // A value other than 0 replaces the result of Init.
    int initResult = 0;

    int MoveTo(double pos) override {
        const double from = GetPosition();
        // A move no longer than shortBy goes to its full target. Shortened, it would turn round:
        // from 0 to 0.3 with shortBy 0.5 would end at -0.2.
        if (std::fabs(pos - from) <= shortBy)
            return TSimMotor::MoveTo(pos);
        // From 20 to 30 with shortBy 1.25 it ends at 28.75; downwards, from 30 to 20, it would end
        // at 21.25.
        return TSimMotor::MoveTo(pos > from ? pos - shortBy : pos + shortBy);
    }
    void InitInstance(char* cfgFile, int motorId) override {
        TSimMotor::InitInstance(cfgFile, motorId);
        // Set after the base class has read its configuration, so the positions are exact enough
        // to compare with texts such as "28.75".
        bPositionNoise = false;
    }
    int Init(int mode) override {
        // The base class's Init runs in either case; a failure changes what is reported, not what
        // the axis does.
        const int result = TSimMotor::Init(mode);
        return initResult != 0 ? initResult : result;
    }
};

class StationReachTest : public stationtest::InProcessStation {
protected:
    // Swaps theta while the set is open but the station does not yet exist, so the station meets
    // the new axis from the start. The old motor is deleted here because its place in the set's
    // array is overwritten. The cast of motor 0 relies on this swap having been made.
    StationReachTest()
        : InProcessStation([](TGonioMotorControl& opened) {
              TMotor** axes = opened.GetMotoren();
              delete axes[0];
              auto* replaced = new ShortSimMotor;
              axes[0] = replaced;
              std::string file = stationtest::kSource + "/examples/sim-station/theta.ini";
              replaced->InitInstance(file.data(), 1);
          }),
          theta(static_cast<ShortSimMotor*>(set.GetMotor(0))) {}

    // Runs a command and returns the text of the expected error, or an empty string if it
    // succeeded. Errors of other types are not caught and fail the test.
    template <class Error> std::string failure(const station::Command& command) {
        try {
            station->run(command);
        } catch (const Error& e) {
            return e.what();
        }
        return {};
    }

    ShortSimMotor* theta;
};

TEST_F(StationReachTest, AMoveIsCheckedAgainstItsTargetWithinTheTolerance) {
    station->run({"referenced", {}});
    struct Case {
        station::Command command;
        double shortBy;
        const char* miss; // empty: reached
    };
    // theta: tolerance 0.005 deg, limits -95 .. 95.
    const Case cases[] = {
        {{"move", {"theta", "10"}}, 0, ""},
        {{"move", {"theta", "20"}}, 0.004, ""},
        {{"move", {"theta", "30"}}, 1.25, "theta ended at 28.75"},
        {{"moveby", {"theta", "5"}}, 0.012, ""}, // a relative move: three tolerances
        {{"moveby", {"theta", "5"}}, 0.1, "short of its target"},
        {{"moveall", {"-20", "45"}}, 0.5, "theta ended at -19.50000"},
        // Two tolerances at a limit.
        {{"move", {"theta", "95"}}, 0.008, ""},
        {{"move", {"theta", "94"}}, 0.008, "theta ended at 94.00800"},
    };
    // The cases build on each other, as theta starts where the last one left it. The move to 20
    // ends at 19.996, which is within 0.005. The move to 95 ends at 94.992: 0.008 is too much for
    // one tolerance but allowed at a limit. The last move comes down from there and ends at
    // 94.008, missed by the same 0.008 because 94 is no limit. Changing the order changes these
    // directions.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.name + " " + c.command.args[0] + " " + c.command.args[1]);
        theta->shortBy = c.shortBy;
        const std::string miss = failure<station::NotReached>(c.command);
        if (*c.miss == '\0')
            EXPECT_EQ(miss, "");
        else
            EXPECT_NE(miss.find(c.miss), std::string::npos) << miss;
        // Holds for a miss as well: the check comes after the axes have come to rest.
        EXPECT_FALSE(set.bIsMotorOn());
    }
}

TEST_F(StationReachTest, AScanStopsAtItsFirstMissedPoint) {
    station->run({"referenced", {}});
    // Theta stands at 0, so the first point needs no travel and is reached. The second ends at 9.5
    // instead of 10, and the points 20 and 30 must not be tried.
    theta->shortBy = 0.5;
    const std::string miss = failure<station::NotReached>({"scan", {"theta", "0", "30", "10"}});
    EXPECT_NE(miss.find("theta ended at 9.5"), std::string::npos) << miss;
    EXPECT_NE(miss.find("short of its target 10 deg"), std::string::npos) << miss;
    // Only the first point (0, where theta stood) was read.
    const std::string rows = text(readings);
    // Two line ends: the header and the reading at 0.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2) << rows;
}

TEST_F(StationReachTest, AStoppedMoveIsNoMiss) {
    station::Options noWait;
    noWait.wait = false;
    // Replaces the station by one that does not wait, on the same set and files. emplace destroys
    // the old one first.
    station.emplace(set, noWait, station::Format::Csv, readings, messages, nullptr);
    station->run({"referenced", {}});
    station->run({"move", {"theta", "90"}});
    // The manual clock moves the axis for one second, which leaves it well short of 90, so the
    // stop meets a moving axis.
    clock.advance(1.0);
    station->run({"stop", {}});
    // Theta is far from its target, but it was stopped by a command, so the wait must not report a
    // miss.
    EXPECT_NO_THROW(station->waitForAll());
    EXPECT_NE(text(messages).find("stopped: theta at "), std::string::npos) << text(messages);
    // Shows that the stop really cut the move short.
    EXPECT_LT(set.GetMotor(0)->GetPosition(), 89);
}

TEST_F(StationReachTest, AStopSignalStopsTheAxesInTheWait) {
    station->run({"referenced", {}});
    station::Options noWait;
    noWait.wait = false;
    station.emplace(set, noWait, station::Format::Csv, readings, messages, nullptr);
    station->run({"move", {"theta", "90"}});
    clock.advance(1.0);
    // One request alone: the wait has to stop the axes and report where they stand, unlike the
    // abort after a second one.
    lx::StopSignals::request(SIGTERM);
    try {
        station->waitForAll();
        FAIL() << "the wait ended without the signal";
    } catch (const station::Stopped& stopped) {
        EXPECT_EQ(stopped.signal(), SIGTERM);
        EXPECT_NE(std::string(stopped.what()).find("stopped by SIGTERM: theta at "), std::string::npos)
            << stopped.what();
        // The target is still named after the stop, so the user can see how much of the move was
        // left.
        EXPECT_NE(std::string(stopped.what()).find("(target 90 deg)"), std::string::npos) << stopped.what();
    }
    EXPECT_FALSE(set.bIsMotorOn());
    EXPECT_LT(set.GetMotor(0)->GetPosition(), 89);
}

TEST_F(StationReachTest, AnInitThatFailsNamesTheAxisAndEndsTheRun) {
    theta->initResult = 7;
    const std::string failed = failure<station::NotReached>({"init", {}});
    // The text carries the axis and the value Init returned, so any value other than 0 would do
    // for this test.
    EXPECT_EQ(failed, "init failed: theta: Init returned 7");
    // text() reads the file from its start to its end, so this covers all messages so far, and
    // later ones are added behind them.
    EXPECT_EQ(text(messages).find("all axes initialised"), std::string::npos);
    theta->initResult = 0;
    // The same station is used again: a failed init must not block the next one.
    EXPECT_EQ(failure<station::NotReached>({"init", {}}), "");
    EXPECT_NE(text(messages).find("all axes initialised"), std::string::npos);
}

} // namespace
