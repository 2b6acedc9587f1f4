// The switch query of the Pase axes on the simulated controller, whose channels have limit
// switches at -5 and +8 units (100 steps per unit).
#include "Drovan/pase/PaseMotor.h"
#include "Drovan/pase/PaseStrokeMotor.h"
#include "tests/Drovan/pase/PaseTestSupport.h"

#include <gtest/gtest.h>

namespace {

class PaseMotionFeaturesTest : public pasetest::PaseLineTest {
protected:
    template <typename Axis = TPaseMotor>
    Axis& axis(const std::map<std::string, std::string>& axisChanges = {}) {
        for (pasesim::PaseChannelConfig* c : {&config.a, &config.b}) {
            c->minusLimitSwitch = -500;
            c->plusLimitSwitch = 800;
        }
        line();
        vFreeObjects();
        const std::string file =
            dir.write("axis.ini", pasetest::axisKeys(1, axisChanges) + pasetest::driverKeys(1));
        auto created = std::make_unique<Axis>();
        created->InitInstance(const_cast<char*>(file.c_str()), 1);
        Axis& m = adopt(std::move(created));
        line().commands();
        return m;
    }
    // The controller stops on a switch; the wait follows the simulated channel itself, on the
    // manual clock (a limit flag alone reads as standing to the driver's waits).
    void moveToRest(TPaseMotor& m, char channel, double target) {
        ASSERT_EQ(m.MoveTo(target), 0);
        for (int i = 0; i < 1000 && line().sim().channelState(channel).running; ++i)
            clock.advance(0.05);
        ASSERT_FALSE(line().sim().channelState(channel).running);
        line().commands();
    }
};

TEST_F(PaseMotionFeaturesTest, TheLimitSwitchesAreTheStatusFlagsOfTheChannel) {
    struct Case {
        double target;
        int low;
        int high;
        double position;
    };
    for (const char* device : {"1", "2"}) {
        SCOPED_TRACE(device);
        const char channel = device[0] == '2' ? 'B' : 'A';
        TPaseMotor& m = axis({{"Device", device}});
        for (const Case& c :
             {Case{20, 0, 1, 8}, Case{2, 0, 0, 2}, Case{-9, 1, 0, -5}, Case{-4.5, 0, 0, -4.5}}) {
            SCOPED_TRACE(c.target);
            moveToRest(m, channel, c.target);
            EXPECT_NEAR(m.GetPosition(), c.position, 0.01);
            line().commands();
            TAxisSwitches s;
            ASSERT_TRUE(m.bGetSwitches(s));
            EXPECT_EQ(s.iLow, c.low);
            EXPECT_EQ(s.iHigh, c.high);
            EXPECT_EQ(s.iHome, -1);
            const auto sent = line().commands();
            ASSERT_EQ(sent.size(), 1u) << "one status query";
            EXPECT_EQ(sent[0][0], channel == 'A' ? 'b' : 'a');
        }
    }
}

TEST_F(PaseMotionFeaturesTest, TheStrokeCylinderReportsNoSwitches) {
    TAxisSwitches s;
    EXPECT_FALSE(axis<TPaseStrokeMotor>().bGetSwitches(s));
    EXPECT_TRUE(line().commands().empty());
}

} // namespace
