// The Ecostep axis: its transport from the Interface key, initialisation with and without homing,
// mirrored axes, waits and the results of refusals and faults.
#include "Drovan/ecostep/EcostepMotor.h"
#include "Drovan/ecostep/EcostepDrv.h"
#include "Drovan/ecostep/EcostepDrvCAN.h"
#include "tests/Drovan/ecostep/EcostepTestSupport.h"
#include "tests/support/ExpectError.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using ecosteptest::signedObject;
using testsupport::thrownMessage;

// About 11.38 increments per degree. Its reciprocal, about 0.088 degrees, is one increment and
// serves below as the tolerance for positions that had to be rounded to whole increments.
constexpr double kIncPerDegree = 4096.0 / 360;

class EcostepAxis : public ecosteptest::EcostepSerialTest {
protected:
    // Writes the axis keys and the driver keys into one file, both under number 1, and sets the
    // axis up from it without calling Init. Changes to config have to come before the call, since
    // line() starts the drive.
    TEcostepMotor& axis(const std::map<std::string, std::string>& axisChanges = {},
                        const std::map<std::string, std::string>& driverChanges = {}) {
        line();
        const std::string file = dir.write("axis.cfg", ecosteptest::axisKeys(1, axisChanges) +
                                                           ecosteptest::serialDriverKeys(1, driverChanges));
        auto& m = adopt(std::make_unique<TEcostepMotor>());
        m.InitInstance(const_cast<char*>(file.c_str()), 1);
        return m;
    }
    ecostepsim::Drive& drive() { return line().drive(); }
};

TEST_F(EcostepAxis, TheInterfaceKeyChoosesTheTransport) {
    EXPECT_NE(dynamic_cast<TEcostepDriver*>(axis().pGetDriver()), nullptr);
    vRestart();
    const std::string file = dir.write(
        "axis.cfg", ecosteptest::axisKeys(1) + ecosteptest::serialDriverKeys(1, {{"Interface", "USB"}}));
    TEcostepMotor usb;
    EXPECT_EQ(thrownMessage([&] { usb.InitInstance(const_cast<char*>(file.c_str()), 1); }, lx::kErrConfig),
              "Unknown interface type (USB)");
    // A refused interface type leaves the axis without a driver, not with a half-built one.
    EXPECT_EQ(usb.pGetDriver(), nullptr);
    EXPECT_STREQ(usb.cpGetClassName(), "TEcostepMotor");
}

TEST_F(EcostepAxis, AReferencedDriveIsInitialisedWithoutHoming) {
    config.drives[0].referenced = true;
    config.drives[0].startPosition = 1000;
    TEcostepMotor& m = axis();
    EXPECT_EQ(m.IsInit(), 1);
    EXPECT_EQ(drive().object(0x6098, 0), 0u) << "no homing method written";
    // 1000 increments are 87.89 degrees. The start position is a whole number of increments, so no
    // rounding allowance is needed.
    EXPECT_NEAR(m.GetPosition(), 1000 / kIncPerDegree, 1e-9);
}

TEST_F(EcostepAxis, HomingThenTheNormPosition) {
    config.drives[0].referenceSwitch = -200;
    TEcostepMotor& m = axis({{"MoveToNormPosAfterInit", "1"}, {"NORMPOSITION", "10"}});
    EXPECT_EQ(m.IsInit(), 0);
    EXPECT_EQ(m.Init(0), 0);
    EXPECT_EQ(m.IsInit(), 1);
    // Bit 0x8000 of the status word tells that the drive is referenced.
    EXPECT_TRUE(drive().state().statusWord & 0x8000);
    // 10 degrees are 113.8 increments. The drive goes to 114, which reads back as 10.02.
    EXPECT_NEAR(m.GetPosition(), 10, 1 / kIncPerDegree);
    // Init returns after the move to the norm position has ended, not just after the homing.
    EXPECT_EQ(m.IsMotorOn(), 0);
}

TEST_F(EcostepAxis, AFailedHomingLeavesTheAxisUninitialised) {
    config.drives[0].referenceSwitch = -2000;
    TEcostepMotor& m = axis();
    // Set between axis() and Init, because the homing runs inside Init.
    drive().setMisbehaviour({.faultDuringHoming = true});
    EXPECT_EQ(thrownMessage([&] { m.Init(0); }, lx::kErrDevice),
              "ErrorStatus: 0x2000: Schleppfehler zu hoch; ");
    EXPECT_EQ(m.IsInit(), 0);
}

// The mirrored axis reads 365 minus the drive's position: 0 reads as 365, and 30 is sent as 335.
// The refused 450 would be -85 at the drive, inside -400 to 400, so the refusal shows that the
// limits are checked on the axis position and not on the mirrored one.
TEST_F(EcostepAxis, AMirroredAxisReadsThePositionItCommanded) {
    config.drives[0].referenced = true;
    TEcostepMotor& m = axis({{"Invers", "1"}, {"SENSORCOUNT", "1"}, {"SENSOROFFSET0", "5"}});
    EXPECT_NEAR(m.GetPosition(), 365, 1e-9);
    EXPECT_EQ(m.MoveToAndWait(30), 0);
    // 335 degrees are 3811.6 increments, rounded to 3812.
    EXPECT_EQ(signedObject(drive(), 0x607A, 0), std::lround(335 * kIncPerDegree)) << "the value on the wire";
    EXPECT_NEAR(m.GetPosition(), 30, 1 / kIncPerDegree);
    // The limits apply to the same positions: 400 is the upper one.
    EXPECT_EQ(m.MoveTo(450), 1);
}

TEST_F(EcostepAxis, MoveIsRelativeToThePresentPosition) {
    config.drives[0].referenced = true;
    TEcostepMotor& m = axis();
    ASSERT_EQ(m.MoveToAndWait(10), 0);
    EXPECT_EQ(m.Move(2), 0);
    // The target register holds the absolute target, 12 degrees or 137 increments, and not the
    // step of 2.
    EXPECT_EQ(signedObject(drive(), 0x607A, 0), std::lround(12 * kIncPerDegree));
    EXPECT_EQ(m.WaitPosition(12), 0);
    // A move is refused while another is running, so the drive has to come to rest before the next
    // one starts.
    while (m.IsMotorOn())
        SleepMS(20);
    EXPECT_EQ(m.MoveAndWait(-4), 0);
    EXPECT_NEAR(m.GetPosition(), 8, 1 / kIncPerDegree);
}

TEST_F(EcostepAxis, WaitPositionTellsAStopOutsideTheToleranceAndFaults) {
    config.drives[0].referenced = true;
    TEcostepMotor& m = axis();
    ASSERT_EQ(m.MoveToAndWait(40), 0);
    // The axis stands at 40 and nothing is moving, so the wait ends with a result code instead of
    // waiting for 50.
    EXPECT_EQ(m.WaitPosition(50), TEcostepMotor::kNotReached);

    EXPECT_EQ(m.MoveTo(300), 0);
    // Lets the long move get under way, so that the fault strikes in the middle of it.
    SleepMS(200);
    drive().injectFault(0x4000, 0x8400);
    // A fault is thrown as an error with the drive's text, unlike the missed position above, which
    // is a return value.
    EXPECT_EQ(thrownMessage([&] { m.WaitPosition(300); }, lx::kErrDevice),
              "ErrorStatus: 0x4000: Drehzahl zu hoch, Regler kann Encoder nicht mehr auslesen; ");
}

// A drive that reports "target reached" wherever its moves end (window control off) and stands a
// little off its targets: the axis tolerance tells a finished move.
TEST_F(EcostepAxis, WithoutADriveWindowTheToleranceTellsAMoveThatEndedAtOnce) {
    config.drives[0].referenced = true;
    config.drives[0].positionWindow = 0xFFFFFFFF;
    config.drives[0].settle = 20;
    TEcostepMotor& m = axis({{"TOLERANZ", "2"}});
    // With a tolerance of 2 the first two targets count as reached almost from the start: 1.0 is 1
    // degree from the start and -0.5 is 1.5 degrees from 1.0. The step to 15 needs real travel, so
    // the wait must not end at once there.
    for (const double target : {1.0, -0.5, 15.0}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(m.MoveToAndWait(target), 0);
        EXPECT_EQ(m.WaitPosition(target), 0);
        EXPECT_NEAR(m.GetPosition(), target, 2);
    }
}

TEST_F(EcostepAxis, MoveToAndWaitEndsWithTheFaultOfTheMove) {
    config.drives[0].referenced = true;
    TEcostepMotor& m = axis();
    line().drive().setMisbehaviour({.faultDuringHoming = false});
    ASSERT_EQ(m.MoveTo(100), 0);
    EXPECT_EQ(m.MoveTo(50), 2) << "still moving";
    drive().injectFault(0x100, 0x3220);
    // The fault takes precedence over the refusal: the call throws it and does not return 2 for
    // the move still in progress.
    EXPECT_EQ(thrownMessage([&] { m.MoveToAndWait(100); }, lx::kErrDevice),
              "ErrorStatus: 0x100: Unterspannung X10 < 24V; ");
}

// Without InitInstance the axis has no driver. Calls that return a status give kNoDriver,
// IsMotorOn answers 0, and GetPosition throws because its return value is a position and leaves no
// room for a code.
TEST(EcostepAxisWithoutDriver, RefusesWithoutTouchingADriver) {
    TEcostepMotor m;
    EXPECT_EQ(m.MoveTo(1), TEcostepMotor::kNoDriver);
    EXPECT_EQ(m.MoveToAndWait(1), TEcostepMotor::kNoDriver);
    EXPECT_EQ(m.Move(1), TEcostepMotor::kNoDriver);
    EXPECT_EQ(m.MoveAndWait(1), TEcostepMotor::kNoDriver);
    EXPECT_EQ(m.Stop(), TEcostepMotor::kNoDriver);
    EXPECT_EQ(m.WaitPosition(1), TEcostepMotor::kNoDriver);
    EXPECT_EQ(m.Init(0), TEcostepMotor::kNoDriver);
    EXPECT_EQ(m.IsMotorOn(), 0);
    EXPECT_EQ(thrownMessage([&] { m.GetPosition(); }, lx::kErrConfig),
              "Aufruf von GetPosition() ohne Treiber!");
    lx::deleteError();
}

class EcostepCanAxis : public ecosteptest::EcostepCanTest {};

TEST_F(EcostepCanAxis, LowerCaseCanCreatesTheCanTransport) {
    // No referenced setting here, so Init has to home over CAN before the move.
    config.drive.referenceSwitch = -300;
    line();
    const std::string file = dir.write("axis.cfg", ecosteptest::axisKeys(1) +
                                                       ecosteptest::canDriverKeys(1, {{"Interface", "can"}}));
    auto& m = adopt(std::make_unique<TEcostepMotor>());
    m.InitInstance(const_cast<char*>(file.c_str()), 1);
    EXPECT_NE(dynamic_cast<TEcostepDriverCAN*>(m.pGetDriver()), nullptr);
    EXPECT_EQ(m.Init(0), 0);
    EXPECT_EQ(m.MoveToAndWait(-20), 0);
    EXPECT_NEAR(m.GetPosition(), -20, 1 / kIncPerDegree);
}

} // namespace
