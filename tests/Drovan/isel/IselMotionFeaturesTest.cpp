// The options of the axis's moves on an Isel axis against the simulated controller: backlash
// take-up from both sides, a limit switch reached, a miss retried, the abort and the kept position.
#include "Drovan/isel/IselMot.h"
#include "tests/Drovan/isel/IselTestSupport.h"
#include "tests/support/ExpectError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

class IselMotionFeaturesTest : public iseltest::IselLineTest {
protected:
    TIselMotor& axis(const std::map<std::string, std::string>& changes = {}) {
        line();
        std::map<std::string, std::string> keys = changes;
        keys.insert({"NORMSPEED", "20"});
        const std::string file = dir.write("axis1.ini", iseltest::axisFile(1, 1, keys));
        auto motor = std::make_unique<TIselMotor>();
        motor->InitInstance(const_cast<char*>(file.c_str()), 1);
        motor->SetInitOk(1);
        return adopt(std::move(motor));
    }
    // Drives an approach to its end (the simulator runs on the real clock).
    void approach(TMotor& m, double target) {
        ASSERT_EQ(m.iStartApproach(target), 0);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while ((m.bAdvanceApproach() || m.IsMotorOn()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        ASSERT_FALSE(m.bApproachPending());
    }
    static void waitForRest(TMotor& m) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (m.IsMotorOn() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        ASSERT_FALSE(m.IsMotorOn());
    }
    int motions() {
        const auto sent = line().commands();
        return static_cast<int>(std::count_if(sent.begin(), sent.end(),
                                              [](const std::string& c) { return c.rfind("@3M", 0) == 0; }));
    }
    void limitSwitchOnNext(int motionCount) {
        iselsim::IselMisbehaviour limit;
        limit.kind = iselsim::IselMisbehaviourKind::LimitSwitch;
        limit.count = motionCount;
        line().sim().setMisbehaviour(limit);
    }
};

TEST_F(IselMotionFeaturesTest, BacklashTakesUpOnlyMovesAgainstItsSign) {
    TIselMotor& x = axis({{"BACKLASH", "1"}});
    struct Case {
        double target;
        int motions;
    };
    for (const Case& c : {Case{5, 1}, Case{2, 2}, Case{2.005, 0}, Case{-3, 2}, Case{4, 1}}) {
        SCOPED_TRACE(c.target);
        line().commands();
        approach(x, c.target);
        EXPECT_EQ(motions(), c.motions);
        EXPECT_NEAR(x.GetPosition(), c.motions ? c.target : 2, 1e-9);
    }
}

TEST_F(IselMotionFeaturesTest, TheLimitSwitchesAreReportedAndHomeIsNot) {
    TIselMotor& x = axis();
    TAxisSwitches s;
    ASSERT_TRUE(x.bGetSwitches(s));
    EXPECT_EQ(s.iLow, 0);
    EXPECT_EQ(s.iHigh, 0);
    EXPECT_EQ(s.iHome, -1) << "not reported by the controller";
    // Motions stopped half way by a limit switch ("2"), up and down: the switch on the side of
    // the motion reads reached, and the next motion reports the controller's error once before it
    // starts; a motion that ends without one frees the switch again.
    struct Case {
        double target;
        bool limit;
        int low;
        int high;
    };
    bool reportDue = false;
    for (const Case& c :
         {Case{8, true, 0, 1}, Case{6, false, 0, 0}, Case{-4, true, 1, 0}, Case{-2, false, 0, 0}}) {
        SCOPED_TRACE(c.target);
        if (reportDue) {
            EXPECT_NE(testsupport::thrownMessage([&] { x.MoveTo(c.target); }, lx::kErrConfig)
                          .find("Isel controller error (Endlagenschalter erreicht)"),
                      std::string::npos);
        }
        if (c.limit)
            limitSwitchOnNext(1);
        ASSERT_EQ(x.MoveTo(c.target), 0);
        waitForRest(x);
        ASSERT_TRUE(x.bGetSwitches(s));
        EXPECT_EQ(s.iLow, c.low);
        EXPECT_EQ(s.iHigh, c.high);
        if (c.limit) {
            EXPECT_NEAR(x.GetPosition(), c.target / 2 + (c.target < 0 ? 3 : 0), 0.01) << "stopped half way";
        }
        reportDue = c.limit;
    }
}

TEST_F(IselMotionFeaturesTest, AMotionStoppedShortIsRetriedUpToTheCount) {
    struct Case {
        int stoppedMotions;
        bool reached;
    };
    for (const Case& c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.stoppedMotions);
        vRestart();
        TIselMotor& x = axis({{"RETRIES", "1"}, {"NORMSPEED", "5"}});
        ASSERT_EQ(x.iStartApproach(40), 0);
        // Each leg is stopped on its way (as by an operator) until the count is used up.
        // (The step counter reads the target while the axis moves: the leg's time decides.)
        int stopped = 0;
        auto legStart = std::chrono::steady_clock::now();
        const auto end = legStart + 30s;
        while ((x.bAdvanceApproach() || x.IsMotorOn()) && std::chrono::steady_clock::now() < end) {
            if (stopped < c.stoppedMotions && x.IsMotorOn() &&
                std::chrono::steady_clock::now() > legStart + 300ms) {
                ASSERT_EQ(x.Stop(), 0);
                ++stopped;
                legStart = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_FALSE(x.bApproachPending());
        EXPECT_EQ(stopped, c.stoppedMotions);
        EXPECT_EQ(x.iApproachRetries(), 1);
        EXPECT_EQ(std::fabs(x.GetPosition() - 40) <= x.GetToleranz(), c.reached) << x.GetPosition();
    }
}

TEST_F(IselMotionFeaturesTest, AbortDuringAMotionStopsTheAxisWhereItIs) {
    TIselMotor& x = axis({{"NORMSPEED", "5"}});
    ASSERT_EQ(x.MoveTo(50), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(x.IsMotorOn());
    EXPECT_EQ(x.Abort(), 0);
    EXPECT_FALSE(x.IsMotorOn());
    const double at = x.GetPosition();
    EXPECT_GT(at, 0.5);
    EXPECT_LT(at, 10);
    std::this_thread::sleep_for(200ms);
    EXPECT_NEAR(x.GetPosition(), at, 1e-9);
}

// On the real clock (a simulated one keeps nothing): the controller holds its counter while a
// new axis object opens it, as after a restart of the program.
TEST(IselKeptPosition, TheControllersCounterDecidesWhetherTheKeptPositionIsAccepted) {
    testsupport::TempDir dir;
    iseltest::TSimLine line;
    const std::string file =
        dir.write("x.ini", iseltest::axisFile(1, 1, {{"KEEPPOSITION", "1"}, {"NORMSPEED", "20"}}));
    auto open = [&] {
        auto m = std::make_unique<TIselMotor>();
        m->InitInstance(const_cast<char*>(file.c_str()), 1);
        return m;
    };
    {
        auto x = open();
        x->SetInitOk(1);
        ASSERT_EQ(x->MoveToAndWait(2), 0);
        EXPECT_NE(x->sKeepPosition().find("position 2.00000 mm kept"), std::string::npos);
    }
    {
        auto x = open();
        const std::string note = x->sRestoreKeptPosition();
        EXPECT_NE(note.find("referenced without a reference run"), std::string::npos) << note;
        EXPECT_EQ(x->IsInit(), 1);
        ASSERT_EQ(x->MoveToAndWait(3), 0) << "moved after the kept position was written";
    }
    {
        std::ofstream(file + ".MOTOR1.state") << "class=TIselMotor\nposition=2\nreferenced=1\n";
        auto x = open();
        const std::string note = x->sRestoreKeptPosition();
        EXPECT_NE(note.find("reads 3.00000 mm, the kept position is 2.00000 mm"), std::string::npos) << note;
    }
}

} // namespace
