// The switch query of the goniometer API axis against the stand-in library: the ends of travel
// the library gives (-90 and 90, tolerance 0.02) stand for the limit switches.
#include "Drovan/nubo/NuboMotor.h"
#include "services/lxexception.h"
#include "tests/Drovan/nubo/NuboTestSupport.h"

#include <gtest/gtest.h>

namespace {

class NuboMotionFeaturesTest : public ::testing::Test {
protected:
    void TearDown() override { lx::deleteError(); }

    testsupport::ManualClock clock;
    nubotest::LibraryFolder folder{LX_NUBO_LIBRARY_DIR};
    testsupport::TempDir dir;
    nubotest::StandIn standIn;
    std::string config = dir.write("goniometer.ini", nubotest::twoAxes());
};

TEST_F(NuboMotionFeaturesTest, TheEndsOfTravelAreTheLimitSwitches) {
    TAxisSwitches s;
    TNuboMotor unset;
    EXPECT_FALSE(unset.bGetSwitches(s)) << "no library yet";
    // A refused query must leave nothing in s that could pass for a reading.
    EXPECT_FALSE(s.bAnyKnown());

    TNuboMotor theta;
    theta.InitInstance(config.data(), 1);
    struct Case {
        double target;
        int low;
        int high;
    };
    // 90 and -90 lie on the ends themselves. -89.9 is 0.1 away from the lower end, more than the
    // tolerance of 0.02, so the switch reads free again.
    for (const Case& c : {Case{90, 0, 1}, Case{0, 0, 0}, Case{-90, 1, 0}, Case{-89.9, 0, 0}}) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(theta.MoveToAndWait(c.target), 0);
        // Entry 10 gives the position limits and entry 18 the position. One query may call each of
        // them once.
        const unsigned long limits = standIn.calls(10), positions = standIn.calls(18);
        ASSERT_TRUE(theta.bGetSwitches(s));
        EXPECT_EQ(s.iLow, c.low);
        EXPECT_EQ(s.iHigh, c.high);
        EXPECT_EQ(s.iHome, -1);
        EXPECT_EQ(standIn.calls(10) - limits, 1u);
        EXPECT_EQ(standIn.calls(18) - positions, 1u);
    }
}

} // namespace
