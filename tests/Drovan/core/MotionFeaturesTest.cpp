// The options of the axis's moves on the simulated axis: backlash take-up from both sides,
// retries of a miss, the position kept across restarts, the simulated switches and the abort.
#include "Drovan/core/MotorSim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

// Ends its first `shortMoves` moves `shortBy` before the target (towards where it came from), or
// half way when the way is not longer than that.
class ShortSimMotor : public TSimMotor {
public:
    double shortBy = 0;
    int shortMoves = 0;
    int moves = 0;

    // Counts the calls, so a test can tell how many legs an approach took. The start is read
    // before the move because the shortfall depends on the side the axis comes from.
    int MoveTo(double pos) override {
        ++moves;
        const double from = GetPosition();
        if (shortMoves <= 0)
            return TSimMotor::MoveTo(pos);
        --shortMoves;
        // Stopping shortBy early would not get the axis any nearer here, so it goes half way:
        // after a miss at 9.8 a second short move to 10 ends at 9.9.
        if (std::fabs(pos - from) <= shortBy)
            return TSimMotor::MoveTo((pos + from) / 2);
        return TSimMotor::MoveTo(pos > from ? pos - shortBy : pos + shortBy);
    }
};

class MotionFeaturesTest : public ::testing::Test {
protected:
    // Builds and initialises a new axis in place of the last one, which is destroyed; a reference
    // from an earlier call is invalid afterwards.
    ShortSimMotor& axis(const std::map<std::string, std::string>& changes = {}) {
        file = dir.write("sim.cfg", testsupport::axisKeys(1, changes));
        motor = std::make_unique<ShortSimMotor>();
        motor->InitInstance(file.data(), 1);
        motor->Init(1);
        return *motor;
    }
    // Drives the approach to its end; the lowest and highest readings on the way.
    std::pair<double, double> approach(TMotor& m, double target) {
        double low = m.GetPosition(), high = low;
        EXPECT_EQ(m.iStartApproach(target), 0);
        // bAdvanceApproach comes first so that it runs in each round, also while the motor is on.
        // The cap of 100000 rounds is 1000 s of simulated time; an approach that never ends then
        // fails the check on bApproachPending instead of hanging.
        for (int round = 0; round < 100000 && (m.bAdvanceApproach() || m.IsMotorOn()); ++round) {
            clock.advance(0.01);
            low = std::min(low, m.GetPosition());
            high = std::max(high, m.GetPosition());
        }
        EXPECT_FALSE(m.bApproachPending());
        return {low, high};
    }

    // Declared before the motor and therefore destroyed after it, so the axis has its clock and
    // folder for its whole life.
    testsupport::ManualClock clock;
    testsupport::TempDir dir;
    std::string file;
    std::unique_ptr<ShortSimMotor> motor;
};

TEST_F(MotionFeaturesTest, BacklashApproachesEveryTargetFromTheSideOfItsSign) {
    struct Case {
        const char* backlash;
        double from, to;
        double low, high; // extremes on the way
        int moves;
    };
    const Case cases[] = {
        {"0.5", 0, 10, 0, 10, 1},       // along the sign: straight
        {"0.5", 20, 10, 9.5, 20, 2},    // against it: past by 0.5 and back
        {"-0.5", 0, 10, 0, 10.5, 2},    // negative: approached from above
        {"-0.5", 20, 10, 10, 20, 1},    //
        {"0.5", 10, 10.005, 10, 10, 0}, // within the tolerance: no move, no take-up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.backlash) + " from " + std::to_string(c.from) + " to " +
                     std::to_string(c.to));
        ShortSimMotor& m = axis({{"BACKLASH", c.backlash}, {"BACKLASHSPEED", "5"}});
        m.SetPosition(c.from);
        // Cleared after the setup, so that only the legs of this approach count, whatever Init
        // did.
        m.moves = 0;
        const auto [low, high] = approach(m, c.to);
        // The extremes are sampled every 0.01 s, so a turning point may fall between two readings;
        // the margin allows for that.
        EXPECT_NEAR(low, c.low, 0.011);
        EXPECT_NEAR(high, c.high, 0.011);
        EXPECT_EQ(m.moves, c.moves);
        // In the row without a move the axis stays at 10, because 10.005 is only 0.005 away and
        // the tolerance is 0.01.
        EXPECT_NEAR(m.GetPosition(), c.moves ? c.to : c.from, 1e-9);
        // 20 is the normal speed of 2 as a percentage of the maximum of 10.
        EXPECT_DOUBLE_EQ(m.GetSpeed(), 20) << "the backlash speed (5 %) is for the return leg only";
    }
}

TEST_F(MotionFeaturesTest, AMissIsRetriedUpToTheCount) {
    // reached tells whether the end lies within the tolerance, not whether the approach was
    // content: 0.2 short is a miss by the tolerance of 0.01, yet a deadband of 0.5 accepts it
    // without a retry.
    struct Case {
        const char* retries;
        const char* deadband;
        int shortMoves;
        bool reached;
        int used;
    };
    const Case cases[] = {
        {"0", "", 1, false, 0},    // no retries: the miss stays
        {"1", "", 1, true, 1},     // retried once, reached
        {"1", "", 2, false, 1},    // retried once, missed again
        {"3", "0.5", 1, false, 0}, // 0.2 short lies within the deadband
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.retries) + " retries, " + std::to_string(c.shortMoves) + " short moves");
        ShortSimMotor& m = axis({{"RETRIES", c.retries}, {"RETRYDEADBAND", c.deadband}});
        m.shortBy = 0.2;
        m.shortMoves = c.shortMoves;
        approach(m, 10);
        EXPECT_EQ(std::fabs(m.GetPosition() - 10) <= m.GetToleranz(), c.reached) << m.GetPosition();
        EXPECT_EQ(m.iApproachRetries(), c.used);
    }
}

TEST_F(MotionFeaturesTest, AbortStopsAtOnceWhereStopDecelerates) {
    for (bool abort : {true, false}) {
        ShortSimMotor& m = axis();
        ASSERT_EQ(m.MoveTo(50), 0);
        // With acceleration 1 the ramp takes 2 s and covers 2 units, so after 3 s the axis is near
        // 4 at full speed.
        clock.advance(3); // cruising at 2 unit/s since 2 s
        const double at = m.GetPosition();
        EXPECT_EQ(abort ? m.Abort() : m.Stop(), 0);
        EXPECT_FALSE(m.IsMotorOn());
        // Braking from speed 2 covers 2 * 2 / (2 * 1) = 2 units. The test does not advance the
        // clock after the call, so Stop itself has to see the ramp through before it returns.
        EXPECT_NEAR(m.GetPosition(), abort ? at : at + 2, 0.01) << "a stop runs 2 units on its ramp";
    }
}

TEST_F(MotionFeaturesTest, TheSimulatedSwitchesAreReachedAtTheLimitsAndTheReference) {
    ShortSimMotor& m = axis();
    struct Case {
        double position;
        int low, high, home;
    };
    // The default range is -100 to 100 with the reference at 0; at 30 no switch may be active.
    for (const Case& c : {Case{0, 0, 0, 1}, Case{30, 0, 0, 0}, Case{100, 0, 1, 0}, Case{-100, 1, 0, 0}}) {
        m.SetPosition(c.position);
        TAxisSwitches s;
        EXPECT_TRUE(m.bGetSwitches(s));
        EXPECT_EQ(s.iLow, c.low) << c.position;
        EXPECT_EQ(s.iHigh, c.high) << c.position;
        EXPECT_EQ(s.iHome, c.home) << c.position;
    }
}

TEST_F(MotionFeaturesTest, OptionsOutOfRangeAreConfigurationErrors) {
    // One value below zero for a count, one above 100 for a percentage and one below zero for a
    // distance.
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"RETRIES", "-1"}, {"BACKLASHSPEED", "150"}, {"RETRYDEADBAND", "-0.1"}}) {
        file = dir.write("bad.cfg", testsupport::axisKeys(1, {{key, value}}));
        TSimMotor m;
        EXPECT_NE(testsupport::thrownMessage([&] { m.InitInstance(file.data(), 1); }, lx::kErrConfig)
                      .find("entry 'MOTOR1-" + key + "': invalid value"),
                  std::string::npos);
    }
}

// The kept position needs the real clock: on a simulated one nothing is kept.
class KeptPositionTest : public ::testing::Test {
protected:
    // Stands for a program start: Init is not called, so IsInit is 1 only if restoring the kept
    // position made it so.
    std::unique_ptr<TSimMotor> open() {
        auto m = std::make_unique<TSimMotor>();
        m->InitInstance(file.data(), 1);
        return m;
    }
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before an axis looks for it.
    void writeState(const std::string& text) { std::ofstream(file + ".MOTOR1.state") << text; }

    testsupport::TempDir dir;
    // Uses dir, which must therefore be declared before it. The high speed and acceleration keep
    // moves short on the real clock: the 15 units from 5 to 20 take about 0.08 s.
    std::string file = dir.write("theta.ini", testsupport::axisKeys(1, {{"KEEPPOSITION", "1"},
                                                                        {"INITPOSITION", "5"},
                                                                        {"MAXSPEED", "1000"},
                                                                        {"NORMSPEED", "1000"},
                                                                        {"NORMACCELERATION", "10000"}}));
};

TEST_F(KeptPositionTest, AKeptPositionIsAcceptedOnlyWhenTheAxisStillReadsIt) {
    const std::string state = file + ".MOTOR1.state";
    struct Case {
        const char* file; // null: no state file
        bool referenced;
        const char* says;
    };
    // The restarted axis reads 5. A kept 5.004 is within the tolerance of 0.01, while 7 is not,
    // unless a calibration of 2 explains it: 7 - 2 = 5.
    const Case cases[] = {
        {"class=TSimMotor\nposition=5.004\nreferenced=1\n", true, "agrees with the reading"},
        {"class=TSimMotor\nposition=7\nreferenced=1\n", false, "the kept position is 7.00000 deg"},
        {"class=TSimMotor\nposition=5\nreferenced=0\n", false, "was not referenced"},
        {"class=TIscMotor\nposition=5\nreferenced=1\n", false, "class TIscMotor"},
        {"position=five\n", false, "cannot be read"},
        {nullptr, false, "no state file"},
        // The restarted simulated axis reads 5; its calibration by 2 was kept in the software.
        {"class=TSimMotor\nposition=7\ncalibration=2\nreferenced=1\n", true,
         "calibration 2.00000 deg, applied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        if (c.file)
            writeState(c.file);
        auto m = open();
        const std::string note = m->sRestoreKeptPosition();
        EXPECT_NE(note.find(c.says), std::string::npos) << note;
        EXPECT_EQ(m->IsInit(), c.referenced ? 1 : 0) << note;
        EXPECT_NE(note.find(c.referenced ? "referenced without a reference run" : "not referenced"),
                  std::string::npos);
        // The file is gone after a refusal as well, so a later start cannot pick up the same state
        // again.
        EXPECT_FALSE(std::filesystem::exists(state)) << "taken at start";
    }
}

TEST_F(KeptPositionTest, TheStateFileIsWrittenAtTheEndAndCarriesTheCalibration) {
    {
        auto m = open();
        m->Init(1);
        ASSERT_EQ(m->MoveToAndWait(20), 0);
        // The axis stands at 20 and is told that this is 22, which makes the calibration 2.
        ASSERT_EQ(m->dCalibrate(22), 0.0);
        const std::string note = m->sKeepPosition();
        EXPECT_NE(note.find("position 22.0"), std::string::npos) << note;
    }
    // No file under the temporary name may be left beside the finished state file.
    EXPECT_FALSE(std::filesystem::exists(file + ".MOTOR1.state.new"));
    std::ifstream in(file + ".MOTOR1.state");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("calibration=2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("referenced=1\n"), std::string::npos) << text;
    // The restarted simulated axis reads 5, not 22: refused.
    EXPECT_NE(open()->sRestoreKeptPosition().find("not referenced"), std::string::npos);

    // Off on a simulated clock: nothing taken, nothing written.
    writeState("class=TSimMotor\nposition=5\nreferenced=1\n");
    // From here to the end of the test the simulated clock is in force, so the valid state just
    // written must be neither used nor removed.
    testsupport::ManualClock simulated;
    auto m = open();
    EXPECT_EQ(m->sRestoreKeptPosition(), "");
    EXPECT_EQ(m->IsInit(), 0);
    EXPECT_TRUE(std::filesystem::exists(file + ".MOTOR1.state"));
    // Removed by hand, so that a file found afterwards could only come from sKeepPosition.
    std::filesystem::remove(file + ".MOTOR1.state");
    EXPECT_EQ(m->sKeepPosition(), "");
    EXPECT_FALSE(std::filesystem::exists(file + ".MOTOR1.state"));
}

} // namespace
