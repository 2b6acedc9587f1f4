// The Trinamic axis on a simulated module.
#include "Drovan/trinamic/TrinamicMotor.h"
#include "Drovan/trinamic/TmclProtocol.h"
#include "Drovan/trinamic/TrinamicDrvTMCL.h"
#include "tests/Drovan/trinamic/TrinamicTestSupport.h"

namespace {

using testsupport::thrownMessage;
using trinamictest::Keys;

// Fixture on the simulated node 1 of the base class, which starts at user position 10 with
// switches at -20 and +200, so the expected positions below follow from those values.
class TrinamicMotorTest : public trinamictest::TrinamicTest {
protected:
    // Builds a key file from the default keys plus the given changes and initialises axis 1 from
    // it. The motor changes come first here, although keyFile takes the driver changes first. An
    // empty value removes a key from the file.
    std::unique_ptr<TTrinamicMotor> axis(const Keys& motorChanges = {}, const Keys& driverChanges = {}) {
        const Keys motor = trinamictest::motorKeys();
        std::string file = keyFile(driverChanges, &motor, motorChanges);
        auto m = std::make_unique<TTrinamicMotor>();
        m->InitInstance(file.data(), 1);
        return m;
    }
    // Searches the instruction log backwards, so moves sent earlier, for example during
    // initialisation, do not count. Returns 0 when no move was sent, which looks the same as a
    // move to 0.
    long lastMoveValue() {
        const auto all = node->instructions();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->instruction == tmcl::kMVP)
                return it->value;
        return 0;
    }
};

TEST_F(TrinamicMotorTest, AnAxisWithoutCanInterfaceIsRefused) {
    for (const char* type : {"", "COM"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(thrownMessage(
                      [&] {
                          // keyFile leaves out keys with empty values, so the first pass tests a
                          // missing Interface key and the second an unsupported one. Both must end
                          // in the same error text.
                          axis({}, {{"Interface", type}, {"COMMNUMBER", "1"}});
                      },
                      lx::kErrConfig),
                  std::string("Unknown interface type (") + type + ")");
        // The list of transfers is static and outlives the axis, so a refused axis must leave no
        // entry behind.
        EXPECT_TRUE(TMotorDriver::CANTransfers.empty());
    }
}

// Offset 5, mirrored: MoveTo(30) sends 360 - 25 = 335 units, and the position reads 30 again.
TEST_F(TrinamicMotorTest, SensorOffsetAndMirrorApplyToMovesAndPositions) {
    auto m = axis({{"Invers", "1"},
                   {"SENSORCOUNT", "1"},
                   {"SENSOROFFSET0", "5"},
                   {"MAXPOSITION", "400"},
                   {"MINPOSITION", "-400"}},
                  {});
    m->SelectSensor(0);
    node->presetParameter(tmcl::kActualPosition, 355 * 640); // user position 360 - 355 + 5 = 10
    EXPECT_DOUBLE_EQ(m->GetPosition(), 10);
    EXPECT_EQ(m->MoveToAndWait(30), 0);
    EXPECT_EQ(lastMoveValue(), 335 * 640);
    EXPECT_DOUBLE_EQ(m->GetPosition(), 30);
    EXPECT_EQ(m->IsMotorOn(), 0);
}

TEST_F(TrinamicMotorTest, InitHomesAndAlwaysMovesToTheNormPosition) {
    // The norm position 12.5 differs from the power-on position 10, so reading 12.5 after Init
    // proves a move even though the key for it is 0.
    auto m = axis({{"MoveToNormPosAfterInit", "0"}, {"NORMPOSITION", "12.5"}});
    EXPECT_EQ(m->Init(0), 0);
    EXPECT_TRUE(node->isReferenced());
    EXPECT_NEAR(m->GetPosition(), 12.5, 1e-9);
    EXPECT_EQ(m->IsInit(), 1);

    // Marks the end of the log so that the reference search of the first Init is not counted
    // against the second.
    const size_t before = node->instructions().size();
    EXPECT_EQ(m->Init(1), 0); // no homing, no move
    for (size_t i = before; i < node->instructions().size(); ++i)
        EXPECT_NE(node->instructions()[i].instruction, tmcl::kRFS);
}

TEST_F(TrinamicMotorTest, AFailedReferenceSearchLeavesTheAxisUninitialised) {
    auto m = axis();
    // Set after axis(), so the axis itself is set up on a module that behaves normally and only
    // the homing fails.
    misbehave([](auto& b) { b.stallReferenceSearch = true; });
    EXPECT_EQ(thrownMessage([&] { m->Init(0); }, lx::kErrConfig), "Homing timeout");
    EXPECT_EQ(m->IsInit(), 0);
}

TEST_F(TrinamicMotorTest, PositionsCarryTheTimeOfTheirReading) {
    auto m = axis();
    clock.advance(1.0);
    double position = 0, time = 0;
    m->GetNextScanPosition(position, time);
    EXPECT_DOUBLE_EQ(position, 10);
    EXPECT_GT(time, 0);
    // The times are in days, so 1e-3 / 86400 allows one millisecond.
    EXPECT_NEAR(time, TExactDateTime::CurrentDateTime(), 1e-3 / 86400);
}

TEST_F(TrinamicMotorTest, WaitPositionTellsWhetherTheTargetWasReached) {
    auto m = axis();
    EXPECT_EQ(m->MoveTo(40), 0);
    EXPECT_EQ(m->WaitPosition(40), 0);
    EXPECT_NEAR(m->GetPosition(), 40, 0.01);

    // 320 microsteps at 640 per unit are 0.5. Coming down from 40 the axis stops at 20.5, far
    // outside the tolerance of 0.01, so WaitPosition returns 1 while MoveTo, which only starts the
    // motion, still returns 0.
    misbehave([](auto& b) { b.stopShortSteps = 320; }); // half a unit short
    EXPECT_EQ(m->MoveTo(20), 0);
    EXPECT_EQ(m->WaitPosition(20), 1);
    EXPECT_NEAR(m->GetPosition(), 20.5, 1e-9);
    EXPECT_EQ(m->IsMotorOn(), 0);
}

TEST_F(TrinamicMotorTest, StopEndsAtStandstillAwayFromTheTarget) {
    auto m = axis();
    EXPECT_EQ(m->MoveTo(150), 0);
    // The sleep advances the simulated clock and ends long before the 140 units from 10 to 150 are
    // covered.
    SleepMS(300);
    EXPECT_EQ(m->IsMotorOn(), 1);
    EXPECT_EQ(m->MoveTo(100), 2); // still moving
    EXPECT_EQ(m->Stop(), 0);
    EXPECT_EQ(m->IsMotorOn(), 0);
    EXPECT_LT(m->GetPosition(), 150);
    // Once at standstill the axis accepts a new move again, so the 2 above was only due to the
    // motion.
    EXPECT_EQ(m->MoveAndWait(-5), 0);
}

TEST_F(TrinamicMotorTest, AnAxisWithoutDriverRefusesWithThree) {
    // Without InitInstance the axis has no driver. Commands report this as 3, IsMotorOn answers 0,
    // and GetPosition has no return code to spare and throws.
    TTrinamicMotor m;
    EXPECT_EQ(m.MoveTo(1), 3);
    EXPECT_EQ(m.MoveToAndWait(1), 3);
    EXPECT_EQ(m.Move(1), 3);
    EXPECT_EQ(m.MoveAndWait(1), 3);
    EXPECT_EQ(m.Stop(), 3);
    EXPECT_EQ(m.WaitPosition(1), 3);
    EXPECT_EQ(m.Init(0), 3);
    EXPECT_EQ(m.IsMotorOn(), 0);
    EXPECT_EQ(thrownMessage([&] { m.GetPosition(); }, lx::kErrConfig),
              "Aufruf von GetPosition() ohne Encoder!");
}

} // namespace
