// The Isel axis against the simulated controller: units, initialisation, motions of axes that
// share one controller, and the virtual Isel station.
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/isel/IselDrv.h"
#include "Drovan/isel/IselMot.h"
#include "services/LxIniFile.h"
#include "tests/Drovan/isel/IselTestSupport.h"
#include "tests/support/ExpectError.h"

#include <gtest/gtest.h>

namespace {

// Tests that alter the simulated controller set config before their first axis() call, because
// axis() asks for the line before it does anything else.
class IselMotorTest : public iseltest::IselLineTest {
protected:
    // Asks for the line first so that the simulated controller is in place when InitInstance opens
    // the driver. Each id gets its own key file, so two axes can be configured side by side in one
    // test. The motor is handed to the fixture, and the reference returned is good only until
    // vFreeObjects() runs.
    TIselMotor& axis(int id, int axisBit, const std::map<std::string, std::string>& changes = {}) {
        line();
        const std::string file =
            dir.write("axis" + std::to_string(id) + ".ini", iseltest::axisFile(id, axisBit, changes));
        auto motor = std::make_unique<TIselMotor>();
        motor->InitInstance(const_cast<char*>(file.c_str()), id);
        return adopt(std::move(motor));
    }
    // Matches a piece anywhere in a command, so a test can pin the target and leave the speed
    // open, as "@3M200," does.
    static bool sentWith(const std::vector<std::string>& sent, const std::string& piece) {
        for (const auto& command : sent)
            if (command.find(piece) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(IselMotorTest, SpeedsAreKeptInStepsAndReportedInUnits) {
    TIselMotor& x = axis(1, 1);
    EXPECT_DOUBLE_EQ(x.dGetMaxSpeed(), 20);
    EXPECT_DOUBLE_EQ(x.dGetNormSpeed(), 10);
    EXPECT_DOUBLE_EQ(x.dGetMinSpeed(), 1);
    // At 10 units/s and 50 units/s^2 each ramp lasts 0.2 s and covers 1 unit. The 8 units between
    // them take 0.8 s, which makes 1.2 s.
    EXPECT_NEAR(x.dCalculateTime(0, 10, 10), 1.2, 1e-9) << "0.2 s ramps at 50 units/s^2";
    x.SetInitOk(1);
    // Drops what opening the axis sent, so that the check below sees only the commands of the
    // motion.
    line().commands();
    ASSERT_EQ(x.MoveToAndWait(5), 0);
    // With TRANSLATION 100, 5 units become 500 steps and 10 units/s become 1000 steps/s.
    EXPECT_TRUE(sentWith(line().commands(), "@3M500,1000")) << "5 units at 10 units/s as steps";
    EXPECT_NEAR(x.GetPosition(), 5, 1e-9);
}

TEST_F(IselMotorTest, InitWithoutReferenceRunStillMovesToTheNormalPosition) {
    TIselMotor& x = axis(1, 1, {{"NORMPOSITION", "2"}, {"AskForInit", "1"}});
    EXPECT_EQ(x.iAskForInit, 0);
    line().commands();
    // Mode 1 leaves out the reference run, but the move to NORMPOSITION still follows: 2 units are
    // 200 steps.
    EXPECT_EQ(x.Init(1), 0);
    const auto sent = line().commands();
    EXPECT_FALSE(sentWith(sent, "R1"));
    EXPECT_TRUE(sentWith(sent, "@3M200,"));
    EXPECT_EQ(x.IsInit(), 1);
}

TEST_F(IselMotorTest, AFailedReferenceRunLeavesTheAxisUninitialisedWhereItIs) {
    // Has to precede axis(), which brings the line into use.
    config.referenceSwitch[0] = -300;
    TIselMotor& x = axis(1, 1, {{"NORMPOSITION", "2"}});
    iselsim::IselMisbehaviour limit;
    limit.kind = iselsim::IselMisbehaviourKind::LimitSwitch;
    // Only one motion is disturbed, so the second Init(0) below succeeds without the simulator
    // being reset.
    limit.count = 1;
    line().sim().setMisbehaviour(limit);
    EXPECT_NE(testsupport::thrownMessage([&] { x.Init(0); }, lx::kErrConfig).find("Endlagenschalter"),
              std::string::npos);
    EXPECT_EQ(x.IsInit(), 0);
    EXPECT_FALSE(sentWith(line().commands(), "@3M")) << "no move to the normal position";
    EXPECT_EQ(x.Init(0), 0);
    EXPECT_EQ(x.IsInit(), 1);
    // The normal position of 2 units at 100 steps per unit.
    EXPECT_EQ(line().sim().axis(0).position, 200);
}

TEST_F(IselMotorTest, AnAxisThatIsNotEnabledThrowsBeforeAnythingIsSent) {
    TIselMotor& x = axis(1, 1, {{"INIT_CONDITION_PORTMASK", "1"}, {"INIT_CONDITION_VALUE", "1"}});
    // Marks the axis as initialised so that the refusal below can only come from the enable
    // condition.
    x.SetInitOk(1);
    line().commands();
    EXPECT_EQ(testsupport::thrownMessage([&] { x.MoveTo(3); }, lx::kErrConfig),
              "Axis axis1 is not enabled! Please check your configuration.");
    EXPECT_TRUE(line().commands().empty());
}

TEST_F(IselMotorTest, AxesOfOneControllerMoveOneAfterTheOther) {
    TIselMotor& x = axis(1, 1);
    TIselMotor& y = axis(2, 2);
    x.SetInitOk(1);
    y.SetInitOk(1);
    ASSERT_EQ(x.MoveTo(10), 0);
    // Returns only when x is at rest, which is why x can be checked at 10 * 100 = 1000 steps
    // without a wait of its own.
    ASSERT_EQ(y.MoveTo(-10), 0) << "waits for the controller to finish x";
    EXPECT_EQ(line().sim().axis(0).position, 1000);
    // Repeats the same target in order to wait for it: the MoveTo above returned with y possibly
    // still on its way.
    ASSERT_EQ(y.MoveToAndWait(-10), 0);
    EXPECT_EQ(line().sim().axis(1).position, -1000);
    EXPECT_EQ(line().sim().axis(0).position, 1000) << "x kept its place in y's motion";
    // Both axes name device 3, so they count as one controller.
    EXPECT_EQ(TIselCNC5Driver::countController, 1);
}

TEST_F(IselMotorTest, TheAxisOwnsItsDriverAndDeletingItLogsOff) {
    axis(1, 1);
    // Destroys the adopted motor, and with it the driver. The simulated line outlives both, so the
    // last command can still be read.
    vFreeObjects();
    EXPECT_EQ(line().commands().back(), "@3G0");
    EXPECT_EQ(TIselCNC5Driver::countController, 0);
}

TEST_F(IselMotorTest, TranslationZeroIsAConfigurationError) {
    line();
    // The "DRIVER:" prefix puts the key into the MOTORDRIVER section of the file instead of the
    // axis's own keys.
    const std::string file = dir.write("axis1.ini", iseltest::axisFile(1, 1, {{"DRIVER:TRANSLATION", "0"}}));
    TIselMotor x;
    EXPECT_NE(testsupport::thrownMessage([&] { x.InitInstance(const_cast<char*>(file.c_str()), 1); },
                                         lx::kErrConfig)
                  .find("TRANSLATION"),
              std::string::npos);
    // The throw must not leave a half-configured driver attached to the motor.
    EXPECT_EQ(x.pGetDriver(), nullptr);
}

TEST_F(IselMotorTest, TheVirtualIselStationRunsItsThreeAxes) {
    line();
    LxStdIniFile ini(std::string(LX_EXAMPLES_DIR) + "/virtual-isel-station/motors.ini");
    TGonioMotorControl set;
    set.openMotoren(ini);
    ASSERT_EQ(set.iGetNumber(), 3);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(set.GetMotor(i), nullptr) << i;
    set.SetInitOk();
    // Three different targets with mixed signs, so that positions returned in the wrong order
    // would show.
    const double targets[3] = {10, -20, 5};
    set.vMoveAllPositions(targets);
    for (int i = 0; i < 3; ++i)
        set.GetMotor(i)->WaitPosition(targets[i]);
    while (set.bIsMotorOn()) {
    }
    double positions[3] = {};
    double time = 0;
    set.vGetAllPositionsAndTime(positions, time);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(positions[i], targets[i], 1e-6) << i;
    // The controller count is static and outlives the set, so it must be back at 0 for the tests
    // that follow.
    set.freeMotoren();
    EXPECT_EQ(TIselCNC5Driver::countController, 0);
}

} // namespace
