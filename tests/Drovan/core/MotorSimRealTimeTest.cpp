// The simulated axis on the real clock: the one place where the clock itself is the point.
#include "Drovan/core/MotorSim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(SimMotorRealTime, AShortMoveTakesItsProfileTimeOnTheSteadyClock) {
    testsupport::TempDir dir;
    // The ramp to 4 unit/s at 40 unit/s² takes 4 / 40 = 0.1 s and covers 0.2 units, so 0.4 units
    // is just the two ramps with no cruise between them.
    std::string file = dir.write(
        "sim.cfg",
        testsupport::axisKeys(1, {{"NORMSPEED", "4"}, {"MAXSPEED", "4"}, {"NORMACCELERATION", "40"}}));
    TSimMotor axis;
    axis.InitInstance(file.data(), 1);
    axis.Init(1);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(axis.MoveToAndWait(0.4), 0) << "0.1 s ramp up, 0.1 s ramp down";
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The lower bound allows 1 ms for rounding; the upper one is wide because a loaded machine may
    // wake the waiting thread late.
    EXPECT_GE(elapsed, 0.199);
    EXPECT_LT(elapsed, 5.0);
    EXPECT_EQ(axis.GetPosition(), 0.4);
    const double now = TExactDateTime::CurrentDateTime();
    EXPECT_NEAR(axis.dGetTimeOfGetPosition(), now, 1.0 / 86400) << "time stamps of the wall clock in days";
}

} // namespace
