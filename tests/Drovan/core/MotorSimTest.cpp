/*
 * Checks the motion profile of the simulated axis, its refusals, waits, noise and configuration
 * errors, without spending real time. A test writes a key file, has the axis read it with
 * InitInstance and Init, starts a move, advances the manual clock and compares the position with
 * values worked out by hand. The clock is shared by axis and test, so waiting calls such as Stop
 * move the test's time forward too. Times follow from the default speed 2 and acceleration 1: a
 * ramp lasts 2 s and covers 2 units.
 */
#include "Drovan/core/MotorSim.h"
#include "Drovan/core/Encoder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using testsupport::axisKeys;
using testsupport::ManualClock;
using testsupport::TempDir;
using testsupport::thrownCode;

// Makes inherited members public, so that tests can compare the start dP0, the target dP3 and the
// duration dT3 of the profile directly instead of inferring them from positions.
class TObservedSimMotor : public TSimMotor {
public:
    using TSimMotor::dNormAcceleration;
    using TSimMotor::dP0;
    using TSimMotor::dP3;
    using TSimMotor::dSpeed;
    using TSimMotor::dT3;
    using TSimMotor::pEncoder;
    // Switches the noise after Init, so that a move can start from a noisy reading and then be
    // sampled exactly.
    void vSetNoise(bool noise) { bPositionNoise = noise; }
};

// Speed 2 unit/s, acceleration 1 unit/s², no noise, on a manual clock.
class SimMotorTest : public ::testing::Test {
protected:
    // Clears recorded errors, so that the locations of one test do not show up in the next.
    void TearDown() override { lx::deleteError(); }

    // Has to run before the axis is used. Mode 1 leaves the axis at rest on INITPOSITION; mode 0
    // starts a move to NORMPOSITION, which then needs clock time to finish.
    void configure(const std::map<std::string, std::string>& changes = {}, int mode = 1) {
        std::string file = dir.write("sim.cfg", axisKeys(1, changes));
        axis.InitInstance(file.data(), 1);
        axis.Init(mode);
    }
    // Position after advancing the clock.
    double after(double seconds) {
        // Advances add up: after(1) followed by after(1) reads the position 2 s into the move.
        clock.advance(seconds);
        return axis.GetPosition();
    }

    // Members are destroyed in reverse order, so the axis goes first, while the clock and the
    // folder still exist. Keep the axis last.
    TempDir dir;
    ManualClock clock;
    TObservedSimMotor axis;
};

TEST_F(SimMotorTest, InitWithoutMotionRestsAtTheInitPosition) {
    configure({{"INITPOSITION", "5"}, {"NORMPOSITION", "20"}});
    EXPECT_EQ(axis.GetPosition(), 5.0);
    EXPECT_FALSE(axis.IsMotorOn());
    EXPECT_EQ(axis.IsInit(), 1);
    EXPECT_EQ(axis.dGetNormPosition(), 20.0) << "the configured value as it stands";
    EXPECT_STREQ(axis.cpGetClassName(), "TSimMotor");
}

TEST_F(SimMotorTest, InitWithMotionRunsToTheNormPosition) {
    configure({{"NORMPOSITION", "10"}}, 0);
    EXPECT_TRUE(axis.IsMotorOn());
    // The move lasts 7 s. With 0.1 s left, the distance still to go is 0.5 * 1 * 0.1² = 0.005, so
    // the axis reads 9.995.
    EXPECT_DOUBLE_EQ(after(6.9), 10 - 0.5 * 0.1 * 0.1);
    EXPECT_EQ(after(0.1), 10.0);
    EXPECT_FALSE(axis.IsMotorOn());
}

TEST_F(SimMotorTest, TrapezoidOfTenUnitsLastsSevenSeconds) {
    configure();
    ASSERT_EQ(axis.MoveTo(10), 0);
    // Ten units split into 2 up, 6 at cruise and 2 down, which takes 2 + 3 + 2 = 7 s. One second
    // into the ramp the axis has covered 0.5 * 1 * 1² = 0.5.
    EXPECT_DOUBLE_EQ(after(1), 0.5);
    EXPECT_DOUBLE_EQ(after(1), 2.0) << "end of the acceleration";
    EXPECT_DOUBLE_EQ(after(1.5), 5.0) << "cruise at 2 unit/s";
    // The advances sum to 6.999 s, 1 ms before the end, where the motor must still count as on.
    EXPECT_DOUBLE_EQ(after(3.499), 10 - 0.5 * 0.001 * 0.001);
    EXPECT_TRUE(axis.IsMotorOn());
    // Compared exactly: at the end of the profile the reading is the target itself, without a
    // rounding remainder.
    EXPECT_EQ(after(0.001), 10.0);
    EXPECT_FALSE(axis.IsMotorOn());
    EXPECT_DOUBLE_EQ(axis.dCalculateTime(0, 10, 2), 7.0) << "the estimate agrees with the profile";
}

// Reaching 2 unit/s and braking again needs 4 units, so 2 units leave no cruise. The axis
// accelerates over 1 unit for √2 s and brakes over the other, 2√2 ≈ 2.828 s in all.
TEST_F(SimMotorTest, TriangleOfTwoUnitsLastsTwoRootTwoSeconds) {
    configure();
    ASSERT_EQ(axis.MoveTo(2), 0);
    EXPECT_DOUBLE_EQ(axis.dT3, 2 * std::sqrt(2.0));
    EXPECT_NEAR(after(1.414), 1.0, 1e-3) << "half way at the peak";
    // 1.414 + 1.413 = 2.827 s is just before the end; the next 2 ms pass it.
    clock.advance(1.413);
    EXPECT_TRUE(axis.IsMotorOn());
    EXPECT_EQ(after(0.002), 2.0);
    EXPECT_FALSE(axis.IsMotorOn());
}

TEST_F(SimMotorTest, DownwardMovesMirrorTheProfile) {
    configure({{"INITPOSITION", "10"}});
    ASSERT_EQ(axis.MoveTo(0), 0);
    EXPECT_DOUBLE_EQ(after(1), 9.5);
    EXPECT_DOUBLE_EQ(after(2.5), 5.0);
    EXPECT_EQ(after(3.5), 0.0);
}

TEST_F(SimMotorTest, AMoveWhileMovingIsRefusedAndKeepsTheProfile) {
    configure();
    ASSERT_EQ(axis.MoveTo(10), 0);
    clock.advance(1);
    // Result 2 means that the axis is moving. The refused call must leave the target 10 and the
    // start time alone, so the first move still ends after 1 + 6 = 7 s.
    EXPECT_EQ(axis.MoveTo(-10), 2);
    EXPECT_EQ(axis.Move(1), 2);
    EXPECT_EQ(axis.dP3, 10.0);
    EXPECT_EQ(after(6), 10.0);
}

TEST_F(SimMotorTest, StopDuringCruiseComesToRestTwoUnitsFurther) {
    configure();
    ASSERT_EQ(axis.MoveTo(10), 0);
    // 2 units of ramp plus 1 s of cruise make 4. Braking from 2 unit/s takes 2 s and covers 2
    // units, so the axis rests at 6.
    EXPECT_DOUBLE_EQ(after(3), 4.0);
    EXPECT_DOUBLE_EQ(axis.GetActualSpeed(), 2.0);
    const double stopped = clock.seconds();
    EXPECT_EQ(axis.Stop(), 0);
    EXPECT_NEAR(clock.seconds() - stopped, 2.0, 0.002) << "Stop waits for the deceleration";
    EXPECT_DOUBLE_EQ(axis.GetPosition(), 6.0);
    EXPECT_FALSE(axis.IsMotorOn());
    EXPECT_EQ(axis.GetActualSpeed(), 0.0);
    EXPECT_EQ(axis.Stop(), 0) << "a stop at rest returns at once";
    ASSERT_EQ(axis.MoveTo(7), 0) << "the stop position is the start of the next move";
    EXPECT_EQ(axis.dP0, 6.0);
}

TEST_F(SimMotorTest, StopDuringDecelerationLetsTheMoveEnd) {
    configure();
    ASSERT_EQ(axis.MoveTo(10), 0);
    // Braking began at 5 s, so a stop at 6 s has nothing to shorten: the running ramp already ends
    // on the target.
    clock.advance(6);
    EXPECT_EQ(axis.Stop(), 0);
    EXPECT_EQ(axis.GetPosition(), 10.0);
}

TEST_F(SimMotorTest, AMirroredAxisSimulatesTheMirroredRawPosition) {
    configure({{"Invers", "1"}});
    EXPECT_EQ(axis.GetPosition(), 0.0) << "at rest at the init position, mirrored and back";
    ASSERT_EQ(axis.MoveTo(10), 0);
    // The raw position is 360 minus the user position, so the target 10 becomes 350. The raw path
    // falls from 360 while the user position rises from 0.
    EXPECT_EQ(axis.dP3, 350.0);
    EXPECT_DOUBLE_EQ(after(1), 0.5) << "the user position still rises";
    EXPECT_EQ(after(6), 10.0);
    axis.ResetPosition();
    EXPECT_EQ(axis.GetPosition(), 0.0) << "the norm position";
}

TEST_F(SimMotorTest, AMirroredAxisRestsAtItsInitPositionAfterInit) {
    // INITPOSITION is a user position; read as a raw one it would come back as 355.
    configure({{"Invers", "1"}, {"INITPOSITION", "5"}});
    EXPECT_EQ(axis.GetPosition(), 5.0);
}

TEST_F(SimMotorTest, ZeroAccelerationOrSpeedRefusesTheMoveWithALogLine) {
    // The empty value removes the key, leaving the axis without an acceleration. The absolute,
    // relative and waiting moves then all refuse with 1.
    configure({{"NORMACCELERATION", ""}});
    EXPECT_EQ(axis.MoveTo(10), 1);
    EXPECT_FALSE(axis.IsMotorOn());
    EXPECT_EQ(axis.GetPosition(), 0.0);
    EXPECT_EQ(axis.Move(3), 1);
    EXPECT_EQ(axis.MoveToAndWait(3), 1);

    setenv("LX_LOG_DIR", dir.path().c_str(), 1);
    {
        TObservedSimMotor still;
        // MINSPEED drops from 0.1 to 0 so that SetSpeed(0) lies within the limits. The log
        // directory is set before this axis exists, and its log is read after the block has
        // destroyed it.
        std::string file = dir.write("still.cfg", axisKeys(3, {{"MINSPEED", "0"}, {"DEBUGLEVEL", "1"}}));
        still.InitInstance(file.data(), 3);
        still.Init(1);
        ASSERT_EQ(still.SetSpeed(0), 0);
        EXPECT_EQ(still.dSpeed, 0.0);
        EXPECT_EQ(still.MoveTo(10), 1);
        // With speed 0 a profile would divide by zero; the refusal must leave a finite position
        // and no time for reaching 5.
        EXPECT_TRUE(std::isfinite(still.GetPosition()));
        EXPECT_EQ(still.getTime(5), 0.0);
    }
    unsetenv("LX_LOG_DIR");
    std::ifstream in(dir.file("TSimMotor3.log"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Speed: 0.000000 unit/s: no motion profile, move refused!"), std::string::npos)
        << text.str();
}

TEST_F(SimMotorTest, WaitPositionResults) {
    configure();
    EXPECT_EQ(axis.WaitPosition(3), 1) << "at rest elsewhere";
    ASSERT_EQ(axis.MoveTo(10), 0);
    EXPECT_EQ(axis.WaitPosition(-5), 2) << "behind the start";
    EXPECT_EQ(axis.WaitPosition(15), 3) << "beyond the target";
    // At 5 s the axis is at 2 + 3 * 2 = 8, so 6 lies behind it and 9 still ahead.
    clock.advance(5);
    EXPECT_EQ(axis.WaitPosition(6), 4) << "already passed";
    EXPECT_EQ(axis.WaitPosition(9), 0);
    EXPECT_GE(axis.GetPosition(), 9 - axis.GetToleranz());
    EXPECT_TRUE(axis.IsMotorOn());
    EXPECT_EQ(axis.WaitPosition(10), 0) << "waits until within the tolerance";
    EXPECT_GE(axis.GetPosition(), 10 - axis.GetToleranz());
    // The wait may end 0.01 units early, which in the final ramp is up to √0.02 ≈ 0.14 s before
    // the motion ends, so the clock has to go on before the motor counts as off.
    clock.advance(1);
    EXPECT_FALSE(axis.IsMotorOn());
    EXPECT_EQ(axis.WaitPosition(10), 0) << "at rest on the position";
}

// The wait sleeps towards the time the profile passes the position: it ends at that time, not a
// slice later, both in the deceleration and at the end of the motion (the manual clock charges
// each round of the user interface 1 ms).
TEST_F(SimMotorTest, WaitPositionEndsWhenTheProfilePassesThePosition) {
    configure();
    const double start = clock.seconds();
    ASSERT_EQ(axis.MoveTo(10), 0);
    // The last unit of braking takes √2 s, so the axis passes 9 about 7 - 1.414 = 5.586 s after
    // the start.
    const double passes = axis.getTime(9);
    ASSERT_GT(passes, start + 5);
    EXPECT_EQ(axis.WaitPosition(9), 0);
    // The earliest permitted end is the time of 8.99, the position less the tolerance; 1e-9
    // absorbs rounding.
    EXPECT_GE(clock.seconds(), axis.getTime(9 - axis.GetToleranz()) - 1e-9);
    EXPECT_LE(clock.seconds(), passes + 0.003);
    EXPECT_EQ(axis.WaitPosition(10), 0);
    EXPECT_LE(clock.seconds(), start + 7 + 0.003);
    EXPECT_GE(axis.GetPosition(), 10 - axis.GetToleranz());
}

TEST_F(SimMotorTest, WaitPositionEndsWithOneWhenTheAxisIsStopped) {
    configure();
    ASSERT_EQ(axis.MoveTo(10), 0);
    clock.advance(3);
    axis.Stop();
    // The stop at 3 s brings the axis to rest at 6, so a wait for 6 succeeds while 10 is no longer
    // on its way.
    EXPECT_EQ(axis.WaitPosition(6), 0);
    EXPECT_EQ(axis.WaitPosition(10), 1);
}

TEST_F(SimMotorTest, GetTimeOfPositionsOnThePath) {
    configure();
    ASSERT_EQ(axis.MoveTo(10), 0);
    const double start = clock.seconds();
    // The results are clock times, not durations, hence the added start; 0 stands for a position
    // off the path.
    EXPECT_DOUBLE_EQ(axis.getTime(0.5), start + 1);
    EXPECT_DOUBLE_EQ(axis.getTime(5), start + 3.5);
    EXPECT_DOUBLE_EQ(axis.getTime(9.5), start + 6);
    EXPECT_EQ(axis.getTime(-1), 0.0);
    EXPECT_EQ(axis.getTime(11), 0.0);
    // Lets the first move finish, since a second one would otherwise be refused with 2.
    clock.advance(7);

    ASSERT_EQ(axis.MoveTo(0), 0);
    const double back = clock.seconds();
    EXPECT_DOUBLE_EQ(axis.getTime(9.5), back + 1);
    EXPECT_DOUBLE_EQ(axis.getTime(5), back + 3.5);
    EXPECT_DOUBLE_EQ(axis.getTime(0.5), back + 6);
    EXPECT_EQ(axis.getTime(10.5), 0.0);
}

TEST_F(SimMotorTest, SetPositionAndResetPositionRestAtOnce) {
    configure({{"NORMPOSITION", "3"}});
    EXPECT_EQ(axis.SetPosition(42), 0.0);
    EXPECT_EQ(axis.GetPosition(), 42.0);
    ASSERT_EQ(axis.MoveTo(50), 0);
    clock.advance(3);
    EXPECT_EQ(axis.SetPosition(0), 0.0) << "stops the move first";
    EXPECT_FALSE(axis.IsMotorOn());
    EXPECT_EQ(axis.GetPosition(), 0.0);
    EXPECT_EQ(axis.ResetPosition(), 0);
    EXPECT_EQ(axis.GetPosition(), 3.0);
}

TEST_F(SimMotorTest, WaitingMovesEndOnTheTarget) {
    configure();
    const double begin = clock.seconds();
    EXPECT_EQ(axis.MoveToAndWait(10), 0);
    EXPECT_NEAR(clock.seconds() - begin, 7.0, 0.002);
    EXPECT_EQ(axis.GetPosition(), 10.0);
    EXPECT_EQ(axis.MoveAndWait(-2), 0);
    EXPECT_EQ(axis.GetPosition(), 8.0);
    EXPECT_EQ(axis.Move(1), 0);
    EXPECT_EQ(axis.dP3, 9.0);
    // One unit takes 2 s, so after 3 s the axis rests and the following refusal comes from
    // MAXPOSITION 100, not from a running move.
    clock.advance(3);
    EXPECT_EQ(axis.MoveToAndWait(1000), 1) << "the limits of the base still apply";
}

TEST_F(SimMotorTest, SwingOutStopsAndSleeps) {
    configure({{"SWINGOUTTIME", "2"}});
    ASSERT_EQ(axis.MoveTo(10), 0);
    clock.advance(3);
    const double before = clock.seconds();
    EXPECT_EQ(axis.SwingOut(), 0);
    EXPECT_NEAR(clock.seconds() - before, 4.0, 0.002) << "2 s of deceleration, 2 s of settling";
    EXPECT_EQ(axis.GetPosition(), 6.0);
}

TEST_F(SimMotorTest, NoiseStaysWithinTheTolerance) {
    configure({{"PositionNoise", "1"}, {"TOLERANZ", "0.1"}, {"INITPOSITION", "5"}});
    double lowest = 1e9, highest = -1e9;
    for (int i = 0; i < 2000; ++i) {
        const double p = axis.GetPosition();
        lowest = std::min(lowest, p);
        highest = std::max(highest, p);
    }
    // The readings spread to at most 95 % of the tolerance 0.1 on either side of the rest position
    // 5.
    EXPECT_GE(lowest, 5 - 0.095);
    EXPECT_LE(highest, 5 + 0.095);
    EXPECT_GT(highest - lowest, 0.1) << "the noise is not constant";
}

// A noisy start reading beyond a near target turns the direction against the path. The profile
// follows the path, so the axis still runs straight from its start to the target.
TEST_F(SimMotorTest, AShortMoveAgainstItsNoisyDirectionFollowsThePath) {
    configure({{"PositionNoise", "1"}, {"TOLERANZ", "0.1"}});
    double start = 0;
    double target = 0.05;
    bool againstThePath = false;
    // The axis shuttles between 0 and 0.05 until a noisy reading beyond the target flips the
    // direction. A move lasts 2√0.05 ≈ 0.45 s, so 1 s completes it before the ends are swapped.
    for (int tries = 0; tries < 500 && !againstThePath; ++tries) {
        ASSERT_EQ(axis.MoveTo(target), 0);
        againstThePath = axis.GetDirection() != (target > start ? 1 : -1);
        if (!againstThePath) {
            clock.advance(1);
            std::swap(start, target);
        }
    }
    ASSERT_TRUE(againstThePath) << "no reading beyond the target in 500 moves";
    axis.vSetNoise(false);
    const double low = std::min(start, target), high = std::max(start, target);
    const double duration = axis.dT3;
    double previous = start;
    for (int i = 1; i <= 100; ++i) {
        clock.advance(duration / 100);
        const double p = axis.GetPosition();
        EXPECT_GE(p, low - 1e-12) << "sample " << i;
        EXPECT_LE(p, high + 1e-12) << "sample " << i;
        // The product is positive when a step leads towards the target, whichever way the path
        // runs.
        EXPECT_GE((p - previous) * (target - start), -1e-12) << "sample " << i << " runs back";
        previous = p;
    }
    // A hundred rounded steps may add up to slightly less than the duration; the extra millisecond
    // passes the end.
    clock.advance(0.001);
    EXPECT_EQ(axis.GetPosition(), target);
}

TEST_F(SimMotorTest, TheSelectedSensorShiftsTheReading) {
    configure({{"SENSORCOUNT", "2"}, {"SENSOROFFSET1", "5"}});
    EXPECT_EQ(axis.GetPosition(), 0.0);
    axis.SelectSensor(1);
    // The offset 5 of sensor 1 moves both the reading, 0 to 5, and the upper travel limit, 100 to
    // 105.
    EXPECT_EQ(axis.pEncoder->GetToOffset(), 5.0);
    EXPECT_EQ(axis.GetPosition(), 5.0);
    EXPECT_EQ(axis.GetMaxToMove(), 105.0);
}

TEST_F(SimMotorTest, AlwaysEnabled) {
    configure({{"INIT_CONDITION_PORTMASK", "1"}, {"INIT_CONDITION_VALUE", "1"}});
    EXPECT_EQ(axis.CheckInitCondition(), 1);
    EXPECT_EQ(axis.MoveTo(1), 0);
}

TEST_F(SimMotorTest, ConfigurationErrorsCarryTheUnitsTheyPassed) {
    std::string missing = dir.file("none.cfg");
    EXPECT_EQ(thrownCode([&] { axis.InitInstance(missing.data(), 1); }), lx::kErrConfig);
    EXPECT_EQ(lx::errorLocations().front().file, "Motorsim");
    // Without this the locations of the first failure could mix with those counted below.
    lx::deleteError();

    std::string file = dir.write("sim.cfg", axisKeys(1, {{"MAXPOSITION", ""}}));
    EXPECT_EQ(thrownCode([&] { axis.InitInstance(file.data(), 1); }), lx::kErrConfig);
    const auto locations = lx::errorLocations();
    ASSERT_EQ(locations.size(), 3u);
    // Locations run from the innermost unit outwards: the missing key is found in Mechanic and
    // passed on to Motorsim.
    EXPECT_EQ(locations[0].file, "Mechanic");
    EXPECT_EQ(locations[1].file, "Mechanic");
    EXPECT_EQ(locations[2].file, "Motorsim");
    EXPECT_EQ(axis.pEncoder, nullptr) << "no encoder for an axis that is not configured";
}

} // namespace
