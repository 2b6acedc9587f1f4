#include "sim/motion/MotionProfile.h"

#include <gtest/gtest.h>

namespace {

using motionsim::MotionProfile;

TEST(MotionProfile, RampsRunsAndStopsAtTheTarget) {
    // 0 to 1000 steps/s at 1000 steps/s^2 needs 500 steps each way; 2000 steps leave 1000 at full speed.
    const MotionProfile p(10.0, 100.0, 2000.0, 0.0, 1000.0, 1000.0);
    EXPECT_DOUBLE_EQ(p.end(), 10.0 + 1.0 + 1.0 + 1.0);
    EXPECT_DOUBLE_EQ(p.position(9.0), 100.0);
    EXPECT_DOUBLE_EQ(p.position(11.0), 600.0);
    EXPECT_DOUBLE_EQ(p.speed(11.5), 1000.0);
    EXPECT_DOUBLE_EQ(p.position(12.0), 1600.0);
    EXPECT_DOUBLE_EQ(p.position(20.0), 2100.0);
    EXPECT_FALSE(p.running(13.0));

    // Too short for full speed: a triangle with its peak at sqrt(a * d).
    const MotionProfile t(0.0, 0.0, -1000.0, 0.0, 10000.0, 1000.0);
    EXPECT_NEAR(t.end(), 2.0, 1e-9);
    EXPECT_NEAR(t.position(1.0), -500.0, 1e-9);

    // A start/stop speed at or above the speed runs at constant speed.
    const MotionProfile c(0.0, 0.0, 300.0, 500.0, 100.0, 1000.0);
    EXPECT_DOUBLE_EQ(c.end(), 3.0);
    EXPECT_DOUBLE_EQ(c.position(1.5), 150.0);
}

TEST(MotionProfile, RampsDownFromTheSpeedItHas) {
    const MotionProfile p(0.0, 0.0, 10000.0, 100.0, 1000.0, 1000.0);
    const MotionProfile down = p.rampDown(5.0); // at full speed, position 500.5 + 4.5 * 1000 - ...
    EXPECT_NEAR(down.end(), 5.0 + 0.9, 1e-9);
    EXPECT_NEAR(down.target() - p.position(5.0), 1000.0 * 0.9 - 0.5 * 1000.0 * 0.81, 1e-6);
    // Near the end the ramp down keeps the planned target.
    EXPECT_NEAR(p.rampDown(p.end() - 0.01).target(), 10000.0, 1e-6);
}

} // namespace
