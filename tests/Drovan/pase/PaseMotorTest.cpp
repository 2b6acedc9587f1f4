// The Pase axes against the simulated controller: the targets, speeds and accelerations they
// send, the refusals, the reference run in Init, the waits, the travel-time estimates, the stroke
// cylinder, and the Pase axis measured by an IK 220 card axis (stand-in card library).
#include "Drovan/pase/PaseMotor.h"
#include "Drovan/pase/PaseIK220motor.h"
#include "Drovan/pase/PaseStrokeMotor.h"
#include "Drovan/pase/Pasedrv.h"
#include "tests/Drovan/ik220/Ik220Card.h"
#include "tests/Drovan/pase/PaseTestSupport.h"
#include "tests/support/ExpectError.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::thrownMessage;

class PaseMotorTest : public pasetest::PaseLineTest {
protected:
    // A configured axis on the simulated line; it replaces the previous one.
    template <typename Axis = TPaseMotor>
    Axis& axis(const std::map<std::string, std::string>& axisChanges = {},
               const std::map<std::string, std::string>& driverChanges = {}) {
        line();
        vFreeObjects();
        const std::string file = dir.write("axis.ini", pasetest::axisKeys(1, axisChanges) +
                                                           pasetest::driverKeys(1, driverChanges));
        auto created = std::make_unique<Axis>();
        created->InitInstance(const_cast<char*>(file.c_str()), 1);
        Axis& m = adopt(std::move(created));
        line().commands();
        return m;
    }
    static bool bHasMove(const std::vector<std::string>& commands) {
        return std::any_of(commands.begin(), commands.end(),
                           [](const std::string& c) { return c[0] == 'q' || c[0] == 'p'; });
    }
};

TEST_F(PaseMotorTest, InitInstanceTakesTheControllersReference) {
    config.a.referenced = config.b.referenced = true;
    TPaseMotor& m = axis();
    EXPECT_STREQ(m.cpGetClassName(), "TPaseMotor");
    EXPECT_EQ(m.IsInit(), 1);
    EXPECT_EQ(axis({}, {}).IsInit(), 1);
    config.b.referenced = false;
    vRestart();
    EXPECT_EQ(axis().IsInit(), 0);
}

TEST_F(PaseMotorTest, AMirroredTargetIs360MinusThePosition) {
    TPaseMotor& m = axis({{"Invers", "1"}});
    EXPECT_EQ(m.MoveTo(90), 0);
    const auto commands = line().commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(commands.end() - 3, commands.end()),
                ElementsAre("f+50;", "j+50;", "q+27000;"));
    EXPECT_EQ(m.IsMotorOn(), 1);
}

// 100 steps per unit: a target goes to its nearest step, also where the product lies just below
// a whole number (0.29 * 100 = 28.999...).
TEST_F(PaseMotorTest, TargetsGoToTheNearestStep) {
    TPaseMotor& m = axis();
    const std::pair<double, const char*> cases[] = {
        {0.29, "q+29;"},   {-0.29, "q-29;"}, {0.125, "q+13;"},
        {-0.125, "q-13;"}, {0.004, "q+0;"},  {12.3449, "q+1234;"},
    };
    for (const auto& [target, command] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(m.MoveToAndWait(target), 0);
        EXPECT_THAT(line().commands(), testing::Contains(command));
    }
    EXPECT_EQ(m.MoveTo(0.29), 0);
    EXPECT_EQ(m.WaitPosition(0.29), 0);
    EXPECT_NEAR(m.GetPosition(), 0.29, 1e-9);
    // A target beyond the controller's numbers is refused, never sent as another.
    TPaseMotor& huge = axis({}, {{"TRANSLATION", "1e300"}});
    EXPECT_EQ(thrownMessage([&] { huge.MoveTo(1); }, lx::kErrConfig),
              "Target 1.000000 outside the controller's range");
    EXPECT_FALSE(bHasMove(line().commands()));
}

TEST_F(PaseMotorTest, MovesOnChannelBAndWaits) {
    TPaseMotor& m = axis({{"Device", "2"}});
    EXPECT_EQ(m.MoveToAndWait(12.5), 0);
    EXPECT_EQ(line().sim().channelState('B').counter, 1250);
    EXPECT_NEAR(m.GetPosition(), 12.5, 1e-9);
    EXPECT_EQ(m.MoveAndWait(-2.5), 0);
    EXPECT_NEAR(m.GetPosition(), 10, 1e-9);
    EXPECT_EQ(m.Move(5), 0);
    EXPECT_EQ(m.WaitPosition(15), 0);
    EXPECT_NEAR(m.GetPosition(), 15, 0.01);
}

// WaitPosition spaces its polls by the rest of the way at the axis's speed: a move of about 9 s
// is waited for with few polls, and the wait ends within one 20 ms poll of reaching the position.
TEST_F(PaseMotorTest, WaitPositionOfALongMoveEndsNearThePositionWithFewPolls) {
    config.maxStepsPerSecond = 2000; // 100 % is MAXSPEED, 20 units/s
    TPaseMotor& m = axis();
    EXPECT_EQ(m.MoveTo(90), 0); // at the normal speed of 10 units/s
    const double start = clock.seconds();
    while (line().sim().channelState('A').position < 9000 - 1)
        clock.advance(0.0005);
    const double reached = clock.seconds() - start;
    ASSERT_GT(reached, 8.9);
    while (line().sim().channelState('A').running)
        clock.advance(0.001);
    EXPECT_EQ(m.MoveToAndWait(0), 0);

    EXPECT_EQ(m.MoveTo(90), 0);
    line().commands();
    const double waitStart = clock.seconds();
    EXPECT_EQ(m.WaitPosition(90), 0);
    const double waited = clock.seconds() - waitStart;
    EXPECT_GE(waited, reached - 0.0005);
    EXPECT_LE(waited, reached + 0.021);
    const auto commands = line().commands();
    // Polls every 20 ms would have sent some 450 status and position queries each.
    EXPECT_LT(std::count(commands.begin(), commands.end(), "b;"), 80);
}

TEST_F(PaseMotorTest, RefusalsSendNoMotion) {
    TPaseMotor& m = axis();
    EXPECT_EQ(m.MoveTo(1000), 1); // beyond the limits
    EXPECT_FALSE(bHasMove(line().commands()));
    // Never moved: no wait, and nothing asked.
    EXPECT_EQ(m.WaitPosition(5), 1);
    EXPECT_EQ(m.IsMotorOn(), 0);
    EXPECT_TRUE(line().commands().empty());
}

TEST_F(PaseMotorTest, AMoveOrStopTheControllerRefusesIsReported) {
    TPaseMotor& m = axis();
    m.pGetDriver()->SetShowMessage(0);
    line().sim().setNextError('q', 10);
    EXPECT_EQ(m.MoveTo(5), 1);
    EXPECT_EQ(m.IsMotorOn(), 0);
    line().sim().setNextError('s', 12);
    EXPECT_EQ(m.Stop(), 12);
    // With messages the controller's error is raised.
    m.pGetDriver()->SetShowMessage(1);
    line().sim().setNextError('q', 8);
    EXPECT_EQ(testsupport::thrownCode([&] { m.MoveTo(5); }), lx::kErrDevice + 8);
}

TEST_F(PaseMotorTest, AMotionThatNeverEndsIsReportedByMoveToAndWait) {
    TPaseMotor& m = axis();
    line().sim().setMisbehaviour({pasesim::PaseMisbehaviourKind::EndlessMotion, -1, 0});
    EXPECT_EQ(testsupport::thrownCode([&] { m.MoveToAndWait(5); }), lx::kErrDevice + 200);
    EXPECT_EQ(m.IsMotorOn(), 1); // it still runs
    vRestart();
    TPaseMotor& quiet = axis();
    line().sim().setMisbehaviour({pasesim::PaseMisbehaviourKind::EndlessMotion, -1, 0});
    quiet.pGetDriver()->SetShowMessage(0);
    EXPECT_EQ(quiet.MoveToAndWait(5), 200);
}

TEST_F(PaseMotorTest, InitRunsTheReferenceAndMovesToTheNormPosition) {
    config.a.referenceSwitch = -4000;
    TPaseMotor& m = axis({{"NORMPOSITION", "20"}});
    EXPECT_EQ(m.Init(0), 0);
    EXPECT_EQ(m.IsInit(), 1);
    EXPECT_TRUE(line().sim().channelState('A').referenced);
    EXPECT_NEAR(m.GetPosition(), 20, 1e-9);
}

TEST_F(PaseMotorTest, AFailedReferenceRunLeavesTheAxisUninitialised) {
    config.a.switchMissing = true;
    TPaseMotor& m = axis();
    EXPECT_EQ(m.Init(0), 7);
    EXPECT_EQ(m.IsInit(), 0);
    EXPECT_STREQ(m.pGetDriver()->cpGetErrorText(), "Homing position of axis A not found");
    EXPECT_EQ(m.Init(1), 0); // no reference run
    EXPECT_EQ(m.IsInit(), 1);
}

TEST_F(PaseMotorTest, TravelTimes) {
    TPaseMotor& m = axis({{"ACCELERATIONMODE", "1"}});
    EXPECT_EQ(m.dCalculateTimeSin2(0, 0, 10), 0.0);
    // Ramps of 2*pi*10/50 s over 10*tA/8 units each: a short distance takes the root branch.
    const double tA = 2 * M_PI * 10 / 50;
    EXPECT_NEAR(m.dCalculateTime(0, 100, 10), 2 * tA * 0.25 * 1.1 + (100 - 2 * 10 * tA / 8) / 10, 1e-9);
    EXPECT_NEAR(m.dCalculateTimeSin2(0, 1, 10), 2 * std::sqrt(16 * M_PI * 0.5 / 50) * 0.25 * 1.1, 1e-9);
    // The controller's ramps: a = 50 %, p = 50 %, tA = (192 - 90) * 50 * 0.0005 = 2.55 s.
    EXPECT_NEAR(m.dCalculateTimeOld(0, 100, 10), 2 * ((50 - 12.75) / 10 + 2.55), 1e-9);
    EXPECT_NEAR(m.dCalculateTimeOld(0, 10, 10), 2 * std::sqrt(5 / 12.75) * 2.55, 1e-9);
    EXPECT_NEAR(m.dCalculateTimeOld(0, 0.1, 10), 2 * 0.25 * 2.55, 1e-9); // the shortest ramps
    EXPECT_NEAR(m.dCalculateTimeOld(5, 5, 10), 2 * 0.25 * 2.55, 1e-9);   // also for no distance
    // On channel B: tA = p * (128 - a) * 0.001 * 10 / 7.
    const double tB = 50 * (128 - 50) * 0.001 * 10 / 7;
    EXPECT_NEAR(axis({{"Device", "2"}}).dCalculateTimeOld(0, 100, 10), 2 * ((50 - 5 * tB) / 10 + tB), 1e-9);
    // Normal accelerations below 1 % of the maximum, or none, go out as 0 % (which the simulated
    // controller refuses), and the estimate takes the ramps of that: a = 0.5 %, tA = 191.1 * 50 *
    // 0.0005; a = 0 %, tA = 4.8 s.
    for (const auto& [normal, tA, sent, moved] :
         {std::tuple{"0.5", 4.7775, "j+0;", 1}, std::tuple{"0", 4.8, "j+0;", 1},
          std::tuple{"1", 4.755, "j+1;", 0}}) {
        SCOPED_TRACE(normal);
        TPaseMotor& slow = axis({{"NORMACCELERATION", normal}});
        EXPECT_NEAR(slow.dCalculateTimeOld(0, 100, 10), 2 * ((50 - 5 * tA) / 10 + tA), 1e-9);
        slow.pGetDriver()->SetShowMessage(0);
        EXPECT_EQ(slow.MoveTo(1), moved);
        EXPECT_THAT(line().commands(), testing::Contains(sent));
    }
    EXPECT_NEAR(axis({{"NORMACCELERATION", "0"}}).dCalculateTimeOld(0, 100, 10), 14.8, 1e-9);
    TPaseMotor& invalid = axis({{"ACCELERATIONMODE", "2"}});
    EXPECT_EQ(thrownMessage([&] { invalid.dCalculateTime(0, 1, 1); }, lx::kErrConfig),
              "Invalid mode AccelerationMode=2");
    // Without an acceleration every estimate stays finite.
    TPaseMotor& still = axis({{"MAXACCELERATION", "0"}, {"NORMACCELERATION", "0"}});
    EXPECT_TRUE(std::isfinite(still.dCalculateTimeOld(0, 50, 10)));
    EXPECT_NEAR(still.dCalculateTimeSin2(0, 50, 10), 5, 1e-9);
    EXPECT_EQ(still.MoveTo(1), 0);
    EXPECT_EQ(line().commands().back().substr(0, 1), "q");
}

TEST_F(PaseMotorTest, ConfigurationErrors) {
    line();
    const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
        {{{"MAXSPEED", "0"}}, "entry 'MOTOR1-MAXSPEED': invalid value"},
    };
    for (const auto& [changes, text] : cases) {
        const std::string file =
            dir.write("bad.ini", pasetest::axisKeys(1, changes) + pasetest::driverKeys(1));
        TPaseMotor m;
        EXPECT_THAT(
            thrownMessage([&] { m.InitInstance(const_cast<char*>(file.c_str()), 1); }, lx::kErrConfig),
            HasSubstr(text));
        EXPECT_EQ(m.MoveTo(1), 3);
        EXPECT_EQ(m.Move(1), 3);
    }
    const std::string file =
        dir.write("bad.ini", pasetest::axisKeys(1) + pasetest::driverKeys(1, {{"TRANSLATION", "0"}}));
    TPaseMotor m;
    EXPECT_THAT(thrownMessage([&] { m.InitInstance(const_cast<char*>(file.c_str()), 1); }, lx::kErrConfig),
                HasSubstr("entry 'MOTORDRIVER1-TRANSLATION': invalid value"));
}

TEST_F(PaseMotorTest, AMovingAxisIsStoppedWhenItGoes) {
    TPaseMotor& m = axis();
    m.MoveTo(300);
    line().commands();
    vFreeObjects();
    const auto commands = line().commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "s;");
}

TEST_F(PaseMotorTest, TheStrokeCylinderIsATwoPositionAxis) {
    config.a.referenced = true;
    config.strokeSeconds = 1.0;
    TPaseStrokeMotor& m = axis<TPaseStrokeMotor>();
    EXPECT_EQ(m.IsInit(), 1);
    EXPECT_EQ(m.Init(0), 0);
    EXPECT_EQ(m.GetPosition(), 1.0);
    EXPECT_EQ(m.MoveTo(0), 0);
    EXPECT_EQ(m.GetPosition(), 0.0);
    EXPECT_EQ(m.MoveTo(0.5), 0); // any position above 0 means up
    EXPECT_EQ(m.GetPosition(), 1.0);
    EXPECT_EQ(m.MoveTo(-1), 0);
    EXPECT_EQ(m.GetPosition(), 0.0);
    EXPECT_EQ(line().sim().stroke(), 0);
    EXPECT_EQ(m.Stop(), 0);
    m.pGetDriver()->StrokeUp();
    EXPECT_EQ(m.GetPosition(), -1.0); // between the end positions
}

TEST_F(PaseMotorTest, TheStrokeCylinderReportsItsInterlockAndItsTimeOut) {
    config.strokeSeconds = 1000;
    TPaseStrokeMotor& m = axis<TPaseStrokeMotor>();
    // The rotating axis is not referenced: the controller refuses to lower the cylinder.
    EXPECT_THAT(thrownMessage([&] { m.MoveTo(0); }, lx::kErrDevice + 14), HasSubstr("nicht referenziert"));
    config.a.referenced = true;
    vRestart();
    TPaseStrokeMotor& slow = axis<TPaseStrokeMotor>();
    const unsigned long start = clock.ticks();
    EXPECT_EQ(testsupport::thrownCode([&] { slow.MoveTo(0); }), lx::kErrDevice + 200);
    EXPECT_GE(clock.ticks() - start, TPaseStrokeMotor::kStrokeTimeoutMs);
}

class PaseIK220MotorTest : public PaseMotorTest {
protected:
    ik220test::TCard card;
};

TEST_F(PaseIK220MotorTest, PositionsComeFromTheCardAndInitEndsAtTheNormPosition) {
    config.a.referenceSwitch = -500;
    TPaseIK220Motor& m = axis<TPaseIK220Motor>({{"ENCODER-DEVICE", "3"},
                                                {"ENCODER-TRANSLATION", "1000"},
                                                {"ENCODER-RESET-AT-INITPOSITION", "1"},
                                                {"MoveToNormPosAfterInit", "0"},
                                                {"NORMPOSITION", "4"}});
    EXPECT_STREQ(m.cpGetClassName(), "TPaseIK220Motor");
    card.setScale(3, 2500);
    EXPECT_NEAR(m.GetPosition(), 2.5, 1e-9);
    const int resets = card.calls("IK220Reset");
    EXPECT_EQ(m.Init(0), 0);
    EXPECT_EQ(card.calls("IK220Reset"), resets + 1);
    // The move to the norm position goes out although MoveToNormPosAfterInit is 0.
    EXPECT_THAT(line().commands(), testing::Contains("q+400;"));
    EXPECT_EQ(m.IsInit(), 1);
}

TEST_F(PaseIK220MotorTest, ACardAxisThatIsMissingFailsTheConfiguration) {
    card.setPresent(0x3);
    line();
    const std::string file =
        dir.write("axis.ini", pasetest::axisKeys(1, {{"ENCODER-DEVICE", "3"}}) + pasetest::driverKeys(1));
    TPaseIK220Motor m;
    EXPECT_EQ(thrownMessage([&] { m.InitInstance(const_cast<char*>(file.c_str()), 1); }, 0x9100000),
              "IK220: card 3 not available");
    EXPECT_EQ(m.MoveTo(1), 3);
}

} // namespace
