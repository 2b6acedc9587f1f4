/*
 * Drives the stepper axis against a simulated controller and compares the frames on the line, the
 * simulated channel state and the axis' own readings. The tests fill in config first and then call
 * axis(), which writes an ini file, creates the axis from it and clears the recorded frames. From
 * then on line().frames() hands out what was sent since its last call, so a bare call serves to
 * discard frames. The later tests run a whole motor set and two drivers in parallel on one shared
 * line.
 */
#include "Drovan/isc/IscMotor.h"
#include "Drovan/core/Encoder.h"
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/isc/Iscnet.h"
#include "services/LxIniFile.h"
#include "services/lxexception.h"
#include "tests/Drovan/core/TestSupport.h"
#include "tests/Drovan/isc/IscTestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

using StringList = std::vector<std::string>;

// Exposes the unit-based fields the axis hands to the controller.
class TProbedIscMotor : public TIscMotor {
public:
    double maxSpeedField() const { return dMaxSpeed; }
    double normSpeedField() const { return dNormSpeed; }
    double normAccelerationField() const { return dNormAcceleration; }
    TEncoder* encoder() const { return pEncoder; }
};

// Polls up to 200 times with 10 ms between, so about two seconds of real time. The simulator
// notices a closed line some time after the driver has closed it, and a single check right away
// could come too early.
bool bEventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class IscMotorTest : public isctest::IscLineTest {
protected:
    // A configured axis on the simulated line; it replaces the previous one.
    TProbedIscMotor& axis(const std::map<std::string, std::string>& axisChanges = {},
                          const std::map<std::string, std::string>& driverChanges = {}) {
        line();
        // The previous axis goes first, so that its driver has released the line before the new
        // one opens it. References returned by earlier calls are invalid from here on.
        vFreeObjects();
        std::string file =
            dir.write("axis.ini", isctest::axisKeys(1, axisChanges) + isctest::driverKeys(1, driverChanges));
        // The local pointer owns the axis until InitInstance has succeeded. If that throws, as it
        // does for a zero TRANSLATION, the axis is deleted on the way out and adopt() is not
        // reached.
        auto created = std::make_unique<TProbedIscMotor>();
        created->InitInstance(file.data(), 1);
        TProbedIscMotor& m = adopt(std::move(created));
        line().frames();
        return m;
    }
};

TEST_F(IscMotorTest, SpeedsAndAccelerationsGoToTheControllerInItsUnits) {
    // A negative translation reverses the direction, which the encoder keeps as its sign, but
    // speeds and accelerations stay positive. At 200 steps per unit the controller's speed value
    // is 20 times the user's: 10 becomes 200 and 5 becomes 100.
    for (const char* translation : {"200", "-200"}) {
        TProbedIscMotor& m = axis({}, {{"TRANSLATION", translation}});
        EXPECT_DOUBLE_EQ(m.maxSpeedField(), 200);
        EXPECT_DOUBLE_EQ(m.normSpeedField(), 100);
        EXPECT_DOUBLE_EQ(m.normAccelerationField(), 100);
        EXPECT_DOUBLE_EQ(m.dGetMaxSpeed(), 10);
        EXPECT_DOUBLE_EQ(m.dGetNormSpeed(), 5);
        EXPECT_DOUBLE_EQ(m.dGetMinSpeed(), 1);
        EXPECT_DOUBLE_EQ(m.encoder()->GetSensitivity(), std::atof(translation));
    }
}

TEST_F(IscMotorTest, MoveToCommandsCurrentRecordAndStartAndTheFirstStandingPollRestoresTheHoldCurrent) {
    // Without a reference the controller refuses an absolute move with error 13.
    config.controllers[0].a.referenced = true;
    TProbedIscMotor& m = axis();
    EXPECT_EQ(m.MoveTo(10.0), 0);
    // Status and positions are read first, then the move current is set, the record is written and
    // started. The last number of the record is the step count: 10.0 units * 200 = 2000.
    EXPECT_EQ(line().frames(), (StringList{"!", "!F", "IA8", "DS0,20,100,100,2000", "GA0"}));
    EXPECT_EQ(m.WaitPosition(10.0), 0);
    EXPECT_NEAR(m.GetPosition(), 10.0, 0.01);
    clock.advance(1.0); // the ramp down ends
    // The axis stands, but the current is still 8: lowering it is left to the next status poll, so
    // a caller that stops polling keeps the higher current.
    EXPECT_EQ(line().sim().channelState(0, 'A').current, 8);
    line().frames();
    EXPECT_EQ(m.IsMotorOn(), 0);
    // The status query may meet the completion message of the move and repeat.
    StringList frames = line().frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), "IA2");
    frames.pop_back();
    EXPECT_EQ(frames, StringList(frames.size(), "!"));
    // A second poll must not send the hold current again.
    EXPECT_EQ(m.IsMotorOn(), 0);
    EXPECT_EQ(line().frames(), StringList{"!"});
}

TEST_F(IscMotorTest, StepCountsRoundHalfAwayFromZero) {
    // 0.0025 * 200 is half a step and must become a whole one in either direction, where a plain
    // cast would give 0. NaN gives 0, because converting it to an integer is undefined.
    EXPECT_EQ(TSMotor::lRoundSteps(0.0025 * 200), 1);
    EXPECT_EQ(TSMotor::lRoundSteps(-0.0025 * 200), -1);
    EXPECT_EQ(TSMotor::lRoundSteps(0.4), 0);
    EXPECT_EQ(TSMotor::lRoundSteps(NAN), 0);
    TProbedIscMotor& m = axis();
    // A relative move is accepted on an axis without reference, unlike MoveTo.
    EXPECT_EQ(m.Move(-0.0025), 0);
    const StringList frames = line().frames();
    EXPECT_NE(std::find(frames.begin(), frames.end(), "DS0,20,100,100,-1"), frames.end());
}

TEST_F(IscMotorTest, AMoveTheControllerRefusesIsNotReportedAsDone) {
    TProbedIscMotor& m = axis();
    m.pGetDriver()->SetShowMessage(0);
    // The axis returns 1 and not the controller's number; that number appears in the exception
    // once messages are switched on.
    EXPECT_EQ(m.MoveTo(10.0), 1); // "?13": not referenced
    EXPECT_EQ(m.IsMotorOn(), 0);
    m.pGetDriver()->SetShowMessage(1);
    testsupport::thrownMessage([&] { m.MoveTo(10.0); }, 0x9000000ul + 13);
    StringList files;
    for (const auto& location : lx::errorLocations())
        files.push_back(location.file);
    ASSERT_FALSE(files.empty());
    // Each level appends its location as the error passes up, so the axis, being the outermost,
    // comes last.
    EXPECT_EQ(files.back(), "IscMotor");
}

TEST_F(IscMotorTest, SetSpeedSendsNothingForTheSameIntegerPercentAndStopsARunningAxisOtherwise) {
    TProbedIscMotor& m = axis();
    const double percent = m.GetSpeed();
    // Adding 0.4 leaves the integer percent as it was, so there is nothing to tell the controller.
    EXPECT_EQ(m.SetSpeed(percent + 0.4), 0);
    EXPECT_EQ(line().frames(), StringList{});
    m.Move(50);
    line().frames();
    EXPECT_EQ(m.SetSpeed(80), 0);
    const StringList frames = line().frames();
    // The stop may be surrounded by status queries, so the frame is searched for instead of
    // comparing the whole list.
    EXPECT_NE(std::find(frames.begin(), frames.end(), "ZA"), frames.end());
    EXPECT_FALSE(line().sim().channelState(0, 'A').running);
}

TEST_F(IscMotorTest, AnAxisOfAnotherDeviceNeverRuns) {
    // Devices 1 and 2 stand for channels A and B; 3 belongs to neither.
    TProbedIscMotor& m = axis({{"Device", "3"}});
    EXPECT_EQ(m.IsMotorOn(), 0);
}

TEST_F(IscMotorTest, TravelTimeInUserUnits) {
    TProbedIscMotor& m = axis({{"NORMACCELERATION", "10"}});
    // 10 units at speed 5 take 2 s, and speeding up and braking at 10 add 5 / 10 = 0.5 s. At speed
    // 20 the ramps alone would need 20 * 20 / 10 = 40 units, so the time is 2 * sqrt(10 / 10) = 2
    // s. Speed 0 gives 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(m.dCalculateTime(0, 10, 5), 2.5);
    EXPECT_DOUBLE_EQ(m.dCalculateTime(0, 10, 20), 2.0);
    EXPECT_DOUBLE_EQ(m.dCalculateTime(0, 10, 0), 0.0);
}

TEST_F(IscMotorTest, InitRunsTheReferenceAndMovesToTheNormPosition) {
    config.controllers[0].a.referenceSwitch = -2000;
    TProbedIscMotor& m = axis({{"NORMPOSITION", "5"}});
    EXPECT_EQ(m.Init(1), 0);
    StringList frames = line().frames();
    // rfind with position 0 matches only at the start of the frame. Init(1) must not send a frame
    // beginning with HA or MA; the reference run is left to Init(0).
    for (const std::string& f : frames)
        EXPECT_TRUE(f.rfind("HA", 0) != 0 && f.rfind("MA", 0) != 0) << f;
    EXPECT_EQ(m.Init(0), 0);
    EXPECT_TRUE(line().sim().channelState(0, 'A').referenceOk);
    EXPECT_NEAR(m.GetPosition(), 5.0, 0.01);
    EXPECT_EQ(m.IsInit(), 1);
}

// The reference switch lies beyond the travel limit of the run: the controller ends it with its
// reference error, which the axis must report instead of counting as referenced.
TEST_F(IscMotorTest, AReferenceRunThatMissesItsSwitchFailsAndLeavesTheAxisUninitialised) {
    struct Case {
        int device;
        int showMessage;
        unsigned long code;
        const char* text;
    };
    const Case cases[] = {
        {1, 1, 12, "Referenz der Achse A wurde nicht im vorgegebenen Weg gefunden"},
        {2, 1, 22, "Referenz der Achse B wurde nicht im vorgegebenen Weg gefunden"},
        {1, 0, 12, "Referenz der Achse A wurde nicht im vorgegebenen Weg gefunden"},
        {2, 0, 22, "Referenz der Achse B wurde nicht im vorgegebenen Weg gefunden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.device << ", ShowMessage " << c.showMessage);
        // Clears the error the previous round left behind, so that its text cannot satisfy this
        // one.
        lx::deleteError();
        config.controllers[0].a.referenceSwitch = 2000; // the run goes towards -800 at most
        // Each switch lies on the side its channel does not search, so the run is bound to miss
        // it.
        config.controllers[0].b.referenceSwitch = -2000;
        // Channel A searches towards negative counts, channel B towards positive ones.
        TProbedIscMotor& m = axis({{"Device", std::to_string(c.device)},
                                   {"MINPOSITION", "-1"},
                                   {"MAXPOSITION", "1"},
                                   {"INITDIRECTION", c.device == 1 ? "-1" : "1"}});
        const char channel = c.device == 1 ? 'A' : 'B';
        m.pGetDriver()->SetShowMessage(c.showMessage);
        if (c.showMessage) {
            const std::string message = testsupport::thrownMessage([&] { m.Init(0); }, 0x9000000ul + c.code);
            EXPECT_NE(message.find(c.text), std::string::npos) << message;
        } else {
            EXPECT_EQ(m.Init(0), static_cast<int>(c.code));
            EXPECT_STREQ(m.pGetDriver()->cpGetErrorText(), c.text);
        }
        EXPECT_FALSE(line().sim().channelState(0, channel).referenceOk);
        // The driver's own flag is checked besides the simulator's, since a driver that kept it
        // would let later moves trust a wrong zero.
        EXPECT_EQ(m.pGetDriver()->ulGetReferenceOk(), 0u);
        EXPECT_EQ(m.IsInit(), 0);
        vRestart();
    }
}

TEST_F(IscMotorTest, AFailingReferenceRunTakesBackAnEarlierReference) {
    config.controllers[0].a.referenceSwitch = -400;
    TProbedIscMotor& m = axis({{"MINPOSITION", "-1"}, {"MAXPOSITION", "1"}});
    EXPECT_EQ(m.Init(1), 0);
    TIscNetDriver& d = *m.pGetDriver();
    EXPECT_EQ(d.RefA(-800, 100, 10, 100), 0);
    EXPECT_EQ(d.ulGetReferenceOk(), 1u);
    // The move ends 200 steps beyond the switch, and waiting for its end gives the failing run a
    // fixed starting point.
    EXPECT_EQ(d.MoveA(200, 100, 10, 100), 0);
    d.WaitUntilEnd();
    d.SetShowMessage(0);
    EXPECT_EQ(d.RefA(800, 100, 10, 100), 12); // the switch now lies behind the axis
    EXPECT_EQ(d.ulGetReferenceOk(), 0u);
    // The failed run went 800 steps on from 200, which makes the 1000 steps; the limit of 2000 is
    // enough to reach the switch again.
    EXPECT_EQ(d.RefA(-2000, 100, 10, 100), 0); // 1000 steps back to the switch
    EXPECT_EQ(d.ulGetReferenceOk(), 1u);
}

TEST_F(IscMotorTest, TheAxisDeletesItsDriverAndSoClosesTheLine) {
    axis();
    EXPECT_TRUE(line().sim().clientConnected());
    vFreeObjects();
    // The registry of open ports empties at once, while the simulator sees the disconnection a
    // little later.
    EXPECT_TRUE(bEventually([&] { return !line().sim().clientConnected(); }));
    EXPECT_TRUE(TMotorDriver::SerialPorts.empty());
}

TEST_F(IscMotorTest, AZeroTranslationIsAConfigurationErrorAndReleasesTheLine) {
    EXPECT_THROW(axis({}, {{"TRANSLATION", "0"}}), unsigned long);
    EXPECT_NE(lx::errorMessage().find("TRANSLATION"), std::string::npos) << lx::errorMessage();
    EXPECT_TRUE(TMotorDriver::SerialPorts.empty());
}

TEST_F(IscMotorTest, WithoutDriverTheAxisRefuses) {
    TIscMotor m;
    // No InitInstance has run, so the axis has no driver: commands return 3, and the query answers
    // that nothing is running.
    EXPECT_EQ(m.Stop(), 3);
    EXPECT_EQ(m.IsMotorOn(), 0);
}

// The virtual station: two axes of one controller, channels A and B.
TEST_F(IscMotorTest, TheVirtualStationInitialisesMovesReadsAndFreesItsMotorSet) {
    config.controllers[0].a.referenceSwitch = -2000;
    config.controllers[0].b.referenceSwitch = 1500;
    // Declared before the motor set, so the simulated line outlives the drivers that use it.
    isctest::TSimLine simLine(config);
    {
        TGonioMotorControl set;
        LxStdIniFile ini(std::string(LX_EXAMPLES_DIR) + "/virtual-isc-station/motors.ini");
        set.openMotoren(ini);
        ASSERT_EQ(set.iGetNumber(), 2);
        ASSERT_NE(set.GetMotor(0), nullptr);
        ASSERT_NE(set.GetMotor(1), nullptr);
        set.Init();
        EXPECT_TRUE(set.bCheckMotorInit());
        const double targets[2] = {10.0, 20.0};
        set.vMoveAllPositions(targets);
        while (set.bIsMotorOn())
            SleepMS(20);
        double positions[2] = {0, 0};
        double time = 0;
        set.vGetAllPositionsAndTime(positions, time);
        EXPECT_NEAR(positions[0], 10.0, 0.01);
        EXPECT_NEAR(positions[1], 20.0, 0.01);
        EXPECT_GT(time, 0);
        EXPECT_TRUE(simLine.sim().clientConnected());
        // The set itself still exists here, so the ports must be released by freeMotoren and not
        // by the destructor.
        set.freeMotoren();
        EXPECT_TRUE(TMotorDriver::SerialPorts.empty());
    }
    EXPECT_TRUE(bEventually([&] { return !simLine.sim().clientConnected(); }));
}

// Two threads drive the two channels of one controller through one shared line at the same time.
TEST(IscTwoDrivers, NeverInterleaveTheirFramesOnTheLine) {
    testsupport::TempDir dir;
    isctest::TSimLine simLine;
    constexpr int kRounds = 40;
    std::vector<std::unique_ptr<TIscNetDriver>> drivers;
    for (int channel : {1, 2}) {
        std::string file =
            dir.write("driver" + std::to_string(channel) + ".ini", isctest::driverKeys(channel));
        drivers.push_back(std::make_unique<TIscNetDriver>());
        drivers.back()->InitInstance(file.data(), channel);
        drivers.back()->vSetDevice(channel);
    }
    // Both ini files name the same port, and the second driver joins the open one instead of
    // opening another.
    EXPECT_EQ(TMotorDriver::SerialPorts.size(), 1u);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int channel : {1, 2})
        threads.emplace_back([&, channel] {
            TIscNetDriver& d = *drivers[static_cast<std::size_t>(channel - 1)];
            try {
                d.Init();
                for (int i = 0; i < kRounds; ++i) {
                    d.GetStatusFlag();
                    channel == 2 ? d.GetPosB() : d.GetPosA();
                    // The level alternates between 3 and 4, so that each round asks for a real
                    // change of current.
                    const int level = 3 + i % 2;
                    if ((channel == 2 ? d.SetCurrentB(level) : d.SetCurrentA(level)) != 0)
                        ++failures;
                }
            } catch (unsigned long) {
                ++failures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0) << lx::errorReport();
    const auto records = simLine.records();
    // Two drivers with 40 rounds of three exchanges give at least 240 frames; initialisation and
    // repeated queries come on top.
    EXPECT_GE(records.size(), 2u * kRounds * 3);
    int fromA = 0, fromB = 0;
    for (const auto& r : records) {
        EXPECT_FALSE(r.overlapped) << r.frame;
        EXPECT_TRUE(r.checkSumOk) << r.frame;
        // These drivers use no network address, so the command letters stand at the very start of
        // the frame.
        fromA += r.frame.rfind("IA", 0) == 0;
        fromB += r.frame.rfind("IB", 0) == 0;
    }
    EXPECT_GE(fromA, kRounds);
    EXPECT_GE(fromB, kRounds);
    drivers.clear();
    EXPECT_TRUE(TMotorDriver::SerialPorts.empty());
}

} // namespace

namespace {

// A mirrored axis reads 360 minus its raw position: a relative move must go the way its reading
// says, as an absolute move does, so that the limit checks hold for where it really goes.
TEST_F(IscMotorTest, AMirroredAxisMovesByADeltaTheWayItsReadingGoes) {
    config.controllers[0].a.referenced = true;
    TProbedIscMotor& m =
        axis({{"Invers", "1"}, {"MINPOSITION", "200"}, {"MAXPOSITION", "400"}, {"NORMPOSITION", "360"}});
    // Marks the axis as initialised without a reference run, which leaves the counter where it is.
    m.SetInitOk(1);
    const double start = m.GetPosition();
    ASSERT_EQ(m.MoveAndWait(5), 0);
    EXPECT_NEAR(m.GetPosition(), start + 5, 0.01);
    // The simulated time has to be moved on by hand until the axis stands, and wake() lets the
    // simulator act on it. The bound of 100 steps, 5 s in all, keeps a hanging axis from blocking
    // the test.
    for (int i = 0; i < 100 && m.IsMotorOn(); ++i) {
        clock.advance(0.05);
        line().sim().wake();
    }
    ASSERT_EQ(m.MoveToAndWait(start - 5), 0);
    EXPECT_NEAR(m.GetPosition(), start - 5, 0.01);
    // The reading start - 5 is 355, and 360 - 355 = 5 raw units * 200 gives the 1000 steps.
    EXPECT_NEAR(line().sim().channelState(0, 'A').counter, 1000, 2) << "raw 5 units of 200 steps";
}

} // namespace
