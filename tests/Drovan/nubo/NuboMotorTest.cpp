#include "Drovan/nubo/NuboMotor.h"
#include "Drovan/core/GonioMotorControl.h"
#include "services/LxIniFile.h"
#include "services/lxexception.h"
#include "tests/Drovan/nubo/NuboTestSupport.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

using ::testing::HasSubstr;
using testsupport::thrownMessage;

constexpr const char* kNotInitialised = "API from DLL 'NuboHalvexAPI.dll' not initialised";

// Rebuilds the message of a failed library call in full, line break included, so tests compare the
// whole text.
std::string failedCall(const std::string& function, unsigned long number, const std::string& text) {
    return "Error on call Nubo-API-function '" + function + "():\n(errorcode " + std::to_string(number) +
           ", errtext '" + text + "')";
}

class NuboAxis : public ::testing::Test {
protected:
    // Many of these tests provoke errors on purpose; none of that may carry over into the next
    // test.
    void TearDown() override { lx::deleteError(); }

    // An empty file name means the fixture's current config, so a test that rewrites config must
    // do so before calling this. The name is copied because InitInstance wants a writable buffer,
    // and that copy ends with this function. Devices count from 1: device 1 is theta, device 2 is
    // phi.
    std::unique_ptr<TNuboMotor> axis(int device = 1, const std::string& file = "") {
        auto motor = std::make_unique<TNuboMotor>();
        std::string name = file.empty() ? config : file;
        motor->InitInstance(name.data(), device);
        return motor;
    }
    // Adds the initialisation export, which has no place in the table, to the counts of all table
    // entries.
    unsigned long allCalls() {
        unsigned long sum = standIn.calls(kNubosimInitExport);
        for (int entry = 0; entry < kNuboApiEntries; ++entry)
            sum += standIn.calls(entry);
        return sum;
    }

    testsupport::ManualClock clock;
    nubotest::LibraryFolder folder{LX_NUBO_LIBRARY_DIR};
    testsupport::TempDir dir;
    nubotest::StandIn standIn;
    std::string config = dir.write("goniometer.ini", nubotest::twoAxes());
};

TEST_F(NuboAxis, EveryLibraryOperationBeforeInitialisationThrowsAndCallsNothing) {
    TNuboMotor m;
    std::string text;
    double pos = 0, time = 0;
    // A new operation that goes through the library belongs in this list, with arguments that
    // would be accepted on an initialised axis.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"Init", [&] { m.Init(0); }},
        {"vGetName", [&] { m.vGetName(text); }},
        {"vGetUnit", [&] { m.vGetUnit(text); }},
        {"MoveTo", [&] { m.MoveTo(1); }},
        {"MoveToAndWait", [&] { m.MoveToAndWait(1); }},
        {"Move", [&] { m.Move(1); }},
        {"MoveAndWait", [&] { m.MoveAndWait(1); }},
        {"SetSpeed", [&] { m.SetSpeed(50); }},
        {"GetSpeed", [&] { m.GetSpeed(); }},
        {"IsMotorOn", [&] { m.IsMotorOn(); }},
        {"GetToleranz", [&] { m.GetToleranz(); }},
        {"Stop", [&] { m.Stop(); }},
        {"GetMaxToMove", [&] { m.GetMaxToMove(); }},
        {"GetMinToMove", [&] { m.GetMinToMove(); }},
        {"GetPosition", [&] { m.GetPosition(); }},
        {"GetNextScanPosition", [&] { m.GetNextScanPosition(pos, time); }},
        {"SelectSensor", [&] { m.SelectSensor(0); }},
        {"GetSensorIndex", [&] { m.GetSensorIndex(); }},
        {"GetSensorCount", [&] { m.GetSensorCount(); }},
        {"GetSensorOffset", [&] { m.GetSensorOffset(0); }},
        {"GetSensorName", [&] { m.GetSensorName(0, text); }},
        {"SetSensorOffset", [&] { m.SetSensorOffset(0, 0); }},
        {"dGetMinSpeed", [&] { m.dGetMinSpeed(); }},
        {"dGetMaxSpeed", [&] { m.dGetMaxSpeed(); }},
        {"dGetNormSpeed", [&] { m.dGetNormSpeed(); }},
        {"dGetNormPosition", [&] { m.dGetNormPosition(); }},
        {"dCalculateTime", [&] { m.dCalculateTime(0, 1, 1); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(thrownMessage(operation, 0), kNotInitialised);
    }
    // The check comes before the library is touched, not after a failed attempt.
    EXPECT_EQ(allCalls(), 0u);
    EXPECT_EQ(m.IsInit(), 0);
}

TEST_F(NuboAxis, WaitPositionIsNeverACallOfThisAxis) {
    TNuboMotor fresh;
    auto ready = axis();
    // The fresh motor gets this message rather than the one about the missing initialisation, so
    // the call is refused before the state of the axis is looked at.
    for (TNuboMotor* m : {&fresh, ready.get()}) {
        EXPECT_EQ(thrownMessage([&] { m->WaitPosition(1); }, 0),
                  "Invalid call of 'TNuboMotor::WaitPosition()'");
    }
}

TEST_F(NuboAxis, TheMotorSetAddressesLibraryAxisDeviceMinusOne) {
    // Overwrites the fixture's file with a third axis. It shares a folder with motors.ini, which
    // names it without a path.
    dir.write("goniometer.ini", nubotest::twoAxes({{"AXES", "3"},
                                                   {"AXIS2-NAME", "chi"},
                                                   {"AXIS2-UNIT", "deg"},
                                                   {"AXIS2-MINPOSITION", "-45"},
                                                   {"AXIS2-MAXPOSITION", "45"},
                                                   {"AXIS2-MAXSPEED", "5"}}));
    const std::string setFile =
        dir.write("motors.ini", "[Number]\nNumber=3\n"
                                "[Motor0]\nClass=TNuboMotor\nIniFile=goniometer.ini\nDevice=1\n"
                                "[Motor1]\nClass=TNuboMotor\nIniFile=goniometer.ini\nDevice=3\n"
                                "[Motor2]\nClass=TNuboMotor\nIniFile=goniometer.ini\nDevice=0\n");
    LxStdIniFile ini(setFile);
    TGonioMotorControl set;
    // The exception leaves the motors opened before it in the set; they are used below, and only
    // slot 2 stays empty.
    EXPECT_EQ(thrownMessage([&] { set.openMotoren(ini); }, lx::kErrConfig),
              "TNuboMotor: Device 0 is no axis of the goniometer API (axes count from 1)");

    std::string name;
    ASSERT_NE(set.GetMotor(0), nullptr);
    set.GetMotor(0)->vGetName(name);
    EXPECT_EQ(name, "theta");
    ASSERT_NE(set.GetMotor(1), nullptr);
    set.GetMotor(1)->vGetName(name);
    EXPECT_EQ(name, "chi") << "Device 3 is library axis 2";
    EXPECT_EQ(set.GetMotor(1)->GetMaxToMove(), 45);
    EXPECT_EQ(set.GetMotor(2), nullptr);
    EXPECT_STREQ(set.GetMotor(1)->cpGetClassName(), "TNuboMotor");
    EXPECT_EQ(standIn.calls(kNubosimInitExport), 2u)
        << "each axis initialises the library; Device 0 loads nothing";
    // Entry 0 is ulControl_Initialize, called once for each of the two axes that loaded.
    EXPECT_EQ(standIn.calls(0), 2u);
}

TEST_F(NuboAxis, AxesShareTheLibraryEachWithItsOwnInitialisation) {
    auto theta = axis(1);
    // Moves away from the start position so that a reset of the library by the second axis would
    // show.
    EXPECT_EQ(theta->MoveToAndWait(40), 0);
    {
        auto phi = axis(2);
        std::string name;
        phi->vGetName(name);
        EXPECT_EQ(name, "phi");
        EXPECT_EQ(theta->GetPosition(), 40) << "the same file again keeps the library's state";
        EXPECT_EQ(standIn.calls(kNubosimInitExport), 2u);
        EXPECT_EQ(standIn.calls(0), 2u);
    }
    EXPECT_EQ(theta->GetPosition(), 40) << "freeing one axis leaves the library to the other";

    // Switches the same object to the other device. The library counts stay at 2, so only the axis
    // number and what hangs on it are renewed.
    theta->InitInstance(config.data(), 2);
    std::string name;
    theta->vGetName(name);
    EXPECT_EQ(name, "phi");
    EXPECT_EQ(standIn.calls(kNubosimInitExport), 2u) << "a second InitInstance initialises nothing again";
}

TEST_F(NuboAxis, SpeedsAreSetAndReadInPercentOfTheLibraryMaximum) {
    auto theta = axis();
    const TNuboApiFunctions table = standIn.table();
    EXPECT_EQ(theta->SetSpeed(50), 0);
    double speed = 0;
    // Reads past the motor to see the value in the library's own unit. Index 0 is device 1.
    ASSERT_EQ(table.ulAxis_GetSpeed(0, &speed), 0u);
    EXPECT_DOUBLE_EQ(speed, 10) << "50 % of 20 deg/s";
    EXPECT_DOUBLE_EQ(theta->GetSpeed(), 50);
    EXPECT_EQ(theta->dGetMinSpeed(), 0.5);
    EXPECT_EQ(theta->dGetMaxSpeed(), 20);
    EXPECT_EQ(theta->dGetNormSpeed(), 10);

    // 150 % of 20 deg/s is 30, which goes to the library unchanged.
    EXPECT_EQ(thrownMessage([&] { theta->SetSpeed(150); }, 0),
              failedCall("ulAxis_SetSpeed", 5, "speed 30 outside 0.5 .. 20 deg/s of axis 'theta'"))
        << "not clamped: the library refuses";
    // The refused value must not replace the speed set before.
    EXPECT_DOUBLE_EQ(theta->GetSpeed(), 50);

    const unsigned long setCalls = standIn.calls(17);
    // Values that are no finite number come back as return code 1, unlike the exception for a
    // number out of range.
    EXPECT_EQ(theta->SetSpeed(std::nan("")), 1);
    EXPECT_EQ(theta->SetSpeed(INFINITY), 1);
    EXPECT_EQ(standIn.calls(17), setCalls) << "no number never reaches the library";
}

TEST_F(NuboAxis, AnAxisWithoutMaximumSpeedRefusesPercentSpeeds) {
    // A maximum of 0 is a valid configuration. AXIS1 is device 2.
    config = dir.write("goniometer.ini", nubotest::twoAxes({{"AXIS1-MAXSPEED", "0"}}));
    auto phi = axis(2);
    EXPECT_EQ(phi->dGetMaxSpeed(), 0);
    // With a maximum of 0 each percentage would come out as speed 0, so the request is refused
    // before entry 17 is called.
    EXPECT_EQ(phi->SetSpeed(50), 1);
    EXPECT_EQ(standIn.calls(17), 0u);
    EXPECT_EQ(phi->GetSpeed(), 0) << "no division by zero";
}

TEST_F(NuboAxis, StopCallsTheLibraryOnlyForAMovingAxis) {
    auto theta = axis();
    // Return code 1 says that there was nothing to stop; entry 21 is the library's stop.
    EXPECT_EQ(theta->Stop(), 1);
    EXPECT_EQ(standIn.calls(21), 0u);
    ASSERT_EQ(theta->MoveTo(80), 0);
    // After 1 s at 10 deg/s with 40 deg/s² ramps the axis is about 8.75 deg on its way, well short
    // of 80.
    clock.advance(1);
    EXPECT_EQ(theta->IsMotorOn(), 1);
    EXPECT_EQ(theta->Stop(), 0);
    EXPECT_EQ(standIn.calls(21), 1u);
    // Braking from 10 deg/s takes 0.25 s, so 5 s are ample for the axis to come to rest.
    clock.advance(5);
    EXPECT_EQ(theta->IsMotorOn(), 0);
    const double stoppedAt = theta->GetPosition();
    EXPECT_GT(stoppedAt, -10);
    EXPECT_LT(stoppedAt, 80) << "ramped down short of the target";
}

TEST_F(NuboAxis, SensorOffsetsBelongToTheLibrary) {
    auto theta = axis();
    EXPECT_EQ(theta->GetSensorCount(), 2);
    std::string name;
    theta->GetSensorName(1, name);
    EXPECT_EQ(name, "Laser");
    theta->SelectSensor(1);
    EXPECT_EQ(theta->GetSensorIndex(), 1);
    EXPECT_EQ(theta->GetSensorOffset(1), 0.25);

    // A change of 0.0005 is tolerated but not stored: the offset still reads 0.25 at the end.
    EXPECT_NO_THROW(theta->SetSensorOffset(1, theta->GetSensorOffset(1) + 0.0005));
    // The tolerance lies between 0.0005 and 0.002 in both directions. NaN compares false with
    // everything, so the check has to be written such that it is refused too.
    for (double change : {0.002, -0.002, std::nan("")}) {
        EXPECT_EQ(thrownMessage([&] { theta->SetSensorOffset(1, 0.25 + change); }, 0),
                  "Inadmissible attempt to change parameter 'SensorOffset' of TNuboMotor");
    }
    EXPECT_EQ(theta->GetSensorOffset(1), 0.25);

    // Two sensors are configured, so 2 is the first index beyond them. The selection made before
    // must survive the refusal.
    EXPECT_EQ(thrownMessage([&] { theta->SelectSensor(2); }, 0),
              failedCall("ulAxis_SelectCs", 4, "sensor index 2 is not configured for axis 'theta' (0 to 1)"));
    EXPECT_EQ(theta->GetSensorIndex(), 1);
}

TEST_F(NuboAxis, InitRunsTheLibraryInitialisationWhateverTheMode) {
    auto theta = axis();
    for (int mode : {0, 1}) {
        // Leaves a known distance of 35 deg to the normal position at 5.
        ASSERT_EQ(theta->MoveToAndWait(-30), 0);
        // Clears the flag so that IsInit() below shows the effect of Init() and not of the earlier
        // state.
        theta->SetInitOk(0);
        const double before = clock.seconds();
        EXPECT_EQ(theta->Init(mode), 0);
        EXPECT_EQ(theta->IsInit(), 1);
        EXPECT_EQ(theta->GetPosition(), 5) << "the reference run ends at the normal position";
        // 35 / 20 = 1.75 s even without ramps, so 1.5 s tells a real motion from a jump.
        EXPECT_GT(clock.seconds(), before + 1.5) << "35 deg at 20 deg/s takes its time";
    }
    // Entry 13 is ulAxis_Init. Both modes call it, so mode 1 does not skip the reference run here.
    EXPECT_EQ(standIn.calls(13), 2u);
}

TEST_F(NuboAxis, MovesRunOverTimeOnTheServicesClock) {
    auto theta = axis();
    EXPECT_EQ(theta->GetPosition(), -10);
    const double travel = theta->dCalculateTime(-10, 30, 10);
    // The constant speed alone gives 40 / 10 = 4 s, and the ramps add 10 / 40 = 0.25 s.
    EXPECT_DOUBLE_EQ(travel, 4.25) << "40 deg at 10 deg/s with 40 deg/s² ramps";
    ASSERT_EQ(theta->MoveTo(30), 0);
    EXPECT_EQ(theta->IsMotorOn(), 1);
    clock.advance(2);
    EXPECT_GT(theta->GetPosition(), -10);
    EXPECT_LT(theta->GetPosition(), 30);
    // A second target during a motion is refused by the library, and the motion under way goes on
    // to 30.
    EXPECT_THAT(thrownMessage([&] { theta->MoveTo(0); }, 0), HasSubstr("is moving"));
    // The rest of the travel time plus a millisecond, to be past the end in spite of rounding.
    clock.advance(travel - 2 + 0.001);
    EXPECT_EQ(theta->IsMotorOn(), 0);
    EXPECT_EQ(theta->GetPosition(), 30);

    // Relative to the position reached: 30 - 5 = 25.
    EXPECT_EQ(theta->Move(-5), 0);
    clock.advance(10);
    EXPECT_EQ(theta->GetPosition(), 25);

    const double before = clock.seconds();
    // Nothing in the test advances the clock here, so the wait itself has to do it; otherwise the
    // call would not return.
    EXPECT_EQ(theta->MoveToAndWait(0), 0);
    EXPECT_EQ(theta->IsMotorOn(), 0);
    EXPECT_EQ(theta->GetPosition(), 0);
    // 25 deg take 2.5 + 0.25 = 2.75 s. The 11 ms leave room for the steps in which the wait looks
    // at the axis.
    EXPECT_NEAR(clock.seconds() - before, theta->dCalculateTime(25, 0, 10), 0.011);
    EXPECT_EQ(theta->MoveAndWait(10), 0);
    EXPECT_EQ(theta->GetPosition(), 10);

    EXPECT_EQ(thrownMessage([&] { theta->MoveTo(120); }, 0),
              failedCall("ulAxis_MoveTo", 5, "target 120 outside the limits -90 .. 90 of axis 'theta'"));
    // The waiting form must report the refused target and not wait for a motion that never began.
    EXPECT_EQ(thrownMessage([&] { theta->MoveToAndWait(-120); }, 0),
              failedCall("ulAxis_MoveTo", 5, "target -120 outside the limits -90 .. 90 of axis 'theta'"));
    const unsigned long moveCalls = standIn.calls(19);
    EXPECT_EQ(theta->MoveTo(std::nan("")), 1);
    // Move adds the distance to the current position, which stays infinite, so this too ends
    // before entry 19.
    EXPECT_EQ(theta->Move(INFINITY), 1);
    EXPECT_EQ(standIn.calls(19), moveCalls);
    EXPECT_EQ(theta->GetMinToMove(), -90);
    EXPECT_EQ(theta->GetMaxToMove(), 90);
    EXPECT_EQ(theta->dGetNormPosition(), 5);
    EXPECT_EQ(theta->GetToleranz(), 0.02);
}

TEST_F(NuboAxis, TimeStampsOfTheLibraryBecomeTheSystemsDateTime) {
    auto theta = axis();
    clock.advance(12.5);
    theta->GetPosition();
    const double read = theta->dGetTimeOfGetPosition();
    // Times are counted in days, so 1e-9 is roughly 0.09 ms.
    EXPECT_NEAR(read, TExactDateTime::CurrentDateTime(), 1e-9);

    double pos = 0, time = 0;
    EXPECT_EQ(theta->GetNextScanPosition(pos, time), 0) << "no scan running";
    ASSERT_EQ(theta->MoveTo(30), 0);
    const double start = TExactDateTime::CurrentDateTime();
    // The first scan position is the start point itself, due at the moment the motion begins.
    EXPECT_EQ(theta->GetNextScanPosition(pos, time), 1);
    EXPECT_EQ(pos, -10);
    EXPECT_NEAR(time, start, 1e-9);
    EXPECT_EQ(theta->GetNextScanPosition(pos, time), 0) << "the next position is not due yet";

    // Positions fall due every 0.1 s, so 0.35 s release those at 0.1, 0.2 and 0.3 s and no fourth
    // one.
    clock.advance(0.35);
    double previous = -10;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(theta->GetNextScanPosition(pos, time), 1) << i;
        EXPECT_GT(pos, previous);
        // 86400 seconds make a day; the stamp is the time at which the position was due and not
        // the time of the query.
        EXPECT_NEAR(time, start + i * 0.1 / 86400, 1e-9);
        previous = pos;
    }
    EXPECT_EQ(theta->GetNextScanPosition(pos, time), 0);
    // Only GetPosition() sets the reading time, although a scan query also delivers a position.
    EXPECT_EQ(theta->dGetTimeOfGetPosition(), read) << "scan positions leave the reading time alone";
}

TEST_F(NuboAxis, EveryFailedCallCarriesTheLibrarysNumberAndText) {
    auto theta = axis();
    std::string text;
    double pos = 0, time = 0;
    struct Case {
        int entry;
        const char* function;
        std::function<void()> call;
    };
    // The entry is the first library call the operation depends on, not always the one it is named
    // after. Move needs the position before it can form a target, SetSpeed needs the speed limits
    // to turn percent into deg/s, and Stop first asks whether the axis is moving. SetSpeed is
    // listed twice, once for each of its two calls.
    const std::vector<Case> cases = {
        {13, "ulAxis_Init", [&] { theta->Init(0); }},
        {4, "ulAxis_GetName", [&] { theta->vGetName(text); }},
        {5, "ulAxis_GetUnit", [&] { theta->vGetUnit(text); }},
        {19, "ulAxis_MoveTo", [&] { theta->MoveTo(1); }},
        {19, "ulAxis_MoveTo", [&] { theta->MoveToAndWait(1); }},
        {18, "ulAxis_GetPosition", [&] { theta->Move(1); }},
        {19, "ulAxis_MoveTo", [&] { theta->MoveAndWait(1); }},
        {11, "ulAxis_GetSpeedLimits", [&] { theta->SetSpeed(50); }},
        {17, "ulAxis_SetSpeed", [&] { theta->SetSpeed(50); }},
        {16, "ulAxis_GetSpeed", [&] { theta->GetSpeed(); }},
        {20, "ulAxis_IsMoving", [&] { theta->IsMotorOn(); }},
        {20, "ulAxis_IsMoving", [&] { theta->Stop(); }},
        {10, "ulAxis_GetPositionLimits", [&] { theta->GetToleranz(); }},
        {10, "ulAxis_GetPositionLimits", [&] { theta->GetMaxToMove(); }},
        {10, "ulAxis_GetPositionLimits", [&] { theta->GetMinToMove(); }},
        {10, "ulAxis_GetPositionLimits", [&] { theta->dGetNormPosition(); }},
        {23, "ulAxis_GetNextScanPosition", [&] { theta->GetNextScanPosition(pos, time); }},
        {15, "ulAxis_SelectCs", [&] { theta->SelectSensor(0); }},
        {9, "ulAxis_GetCsSelected", [&] { theta->GetSensorIndex(); }},
        {6, "ulAxis_GetNumberCs", [&] { theta->GetSensorCount(); }},
        {8, "ulAxis_GetCsOffset", [&] { theta->GetSensorOffset(0); }},
        {8, "ulAxis_GetCsOffset", [&] { theta->SetSensorOffset(0, 0); }},
        {7, "ulAxis_GetCsName", [&] { theta->GetSensorName(0, text); }},
        {11, "ulAxis_GetSpeedLimits", [&] { theta->dGetMinSpeed(); }},
        {11, "ulAxis_GetSpeedLimits", [&] { theta->dGetMaxSpeed(); }},
        {11, "ulAxis_GetSpeedLimits", [&] { theta->dGetNormSpeed(); }},
        {22, "ulAxis_GetMoveTime", [&] { theta->dCalculateTime(0, 1, 1); }},
    };
    for (const auto& c : cases) {
        // A number and a text of its own for each entry, so a message left from an earlier case
        // cannot pass.
        const unsigned long number = 1000 + static_cast<unsigned long>(c.entry);
        const std::string fault = "simulated fault of entry " + std::to_string(c.entry);
        standIn.fail(c.entry, number, fault);
        SCOPED_TRACE(c.function);
        EXPECT_EQ(thrownMessage(c.call, 0), failedCall(c.function, number, fault));
        // Without this the entry would go on failing and spoil later cases that pass through it.
        standIn.lift(c.entry);
    }

    // The stop entry is reached only while the axis moves, which is why this case is not in the
    // table above.
    ASSERT_EQ(theta->MoveTo(60), 0);
    standIn.fail(21, 77, "brake engaged");
    EXPECT_EQ(thrownMessage([&] { theta->Stop(); }, 0), failedCall("ulAxis_Stop", 77, "brake engaged"));
    standIn.lift(21);

    theta->GetPosition();
    const double read = theta->dGetTimeOfGetPosition();
    // Moves the time on, so that a reading time set by the failed call would differ from the old
    // one.
    clock.advance(1);
    standIn.fail(18, 5, "encoder lost");
    EXPECT_EQ(thrownMessage([&] { theta->GetPosition(); }, 0),
              failedCall("ulAxis_GetPosition", 5, "encoder lost"));
    EXPECT_EQ(theta->dGetTimeOfGetPosition(), read) << "a failed reading changes nothing of the axis";
}

TEST_F(NuboAxis, AFailedInitialisationLeavesTheAxisUninitialisedAndReleased) {
    const std::string file = config;
    struct Case {
        const char* what;
        std::function<void()> request;
        unsigned long code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"initialisation export fails", [&] { standIn.fail(kNubosimInitExport, 12, "licence expired"); }, 0,
         "Error on call Nubo-API-function 'ulNuboHalvexAPIInitialize():\n(errorcode 12, errtext 'licence "
         "expired')"},
        {"initialisation export fails without an error text entry",
         [&] {
             standIn.fail(kNubosimInitExport, 12, "licence expired");
             // Entry 1 delivers the error texts. If it is empty, the message keeps the number and
             // says why the text is absent, instead of calling a null pointer.
             standIn.leaveEmpty(1);
         },
         0,
         "Error on call Nubo-API-function 'ulNuboHalvexAPIInitialize():\n(errorcode 12, errtext 'no error "
         "text: "
         "the library left entry 1 of its table empty')"},
        {"an entry the axis calls is empty", [&] { standIn.leaveEmpty(18); }, lx::kErrLibraryVersion,
         "Library 'NuboHalvexAPI.dll': entry 18 (ulAxis_GetPosition) of the API table is empty after "
         "ulNuboHalvexAPIInitialize()"},
        {"entry 0 fails", [&] { standIn.fail(0, 33, "no goniometer connected"); }, 0,
         "API from Dll 'NuboHalvexAPI.dll', function ulControl_Initialize('" + file +
             "') failed \n(errorcode 33, errtext 'no goniometer connected')"},
        {"the library cannot give the name", [&] { standIn.fail(4, 34, "axis offline"); }, 0,
         failedCall("ulAxis_GetName", 34, "axis offline")},
    };
    for (const auto& c : cases) {
        // The request must come before InitInstance, which is where the prepared failure takes
        // effect.
        c.request();
        TNuboMotor m;
        std::string name = file;
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thrownMessage([&] { m.InitInstance(name.data(), 1); }, c.code), c.message);
        // Even when the failure came late, with the library loaded and configured, the axis must
        // count as not initialised.
        EXPECT_EQ(thrownMessage([&] { m.GetPosition(); }, 0), kNotInitialised);

        // Undoes whatever the case prepared, whichever it was: error number 0 and an empty text
        // let the export succeed again, and -1 leaves no entry empty.
        standIn.fail(kNubosimInitExport, 0, "");
        for (int entry : {0, 4})
            standIn.lift(entry);
        standIn.leaveEmpty(-1);
        // The same object is initialised again, so nothing from the failed attempt may stand in
        // its way.
        EXPECT_NO_THROW(m.InitInstance(name.data(), 1)) << "a later try works";
        EXPECT_EQ(m.GetPosition(), -10);
    }
}

TEST_F(NuboAxis, LibraryTextsWithoutTerminatorAreCutAtTheBuffer) {
    // Longer than the 256 characters the axis takes, so the library fills the buffer without a
    // closing zero. The text must then be limited by the buffer's length and not by a search for
    // its end.
    const std::string longName(300, 'n');
    config = dir.write("goniometer.ini", nubotest::twoAxes({{"AXIS0-NAME", longName}}));
    auto theta = axis();
    std::string name;
    theta->vGetName(name);
    EXPECT_EQ(name, longName.substr(0, 256));

    const std::string longText(300, 'e');
    // Error texts pass through the same limit as names: 256 of the 300 characters arrive in the
    // message.
    standIn.fail(16, 9, longText);
    EXPECT_EQ(thrownMessage([&] { theta->GetSpeed(); }, 0),
              failedCall("ulAxis_GetSpeed", 9, longText.substr(0, 256)));
}

} // namespace
