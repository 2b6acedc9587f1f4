/*
 * Exercises TMotor through a small derived axis whose reported position the test sets by hand. The
 * usual path writes an axis configuration into a temporary folder, loads it with InitInstance,
 * calls a method and compares its return code and the fields the test axis makes public. Errors
 * are thrown as a bare code, while their text and locations stay in a shared record until
 * lx::deleteError clears it, so loops that provoke errors clear it in each round. The swing-out
 * tests put up a ManualClock first, so their pauses cost no real time.
 */
#include "Drovan/core/Mechanic.h"
#include "Drovan/core/Encoder.h"
#include "TestSupport.h"
#include "services/lxexception.h"

#include <gtest/gtest.h>

#include <climits>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using testsupport::axisKeys;
using testsupport::TempDir;
using testsupport::thrownCode;

// An axis of the base class alone. Without an encoder it reports the position it is told, as a
// derived class that reads positions without an encoder does; with one it reads the encoder.
class TTestAxis : public TMotor {
public:
    // The axis owns its encoder, whichever setter installed it. Deleting a null pointer does
    // nothing, so an axis without one needs no check.
    ~TTestAxis() override { delete pEncoder; }
    const char* cpGetClassName() override { return "TTestAxis"; }
    // No hardware has to come to rest, so the status drops to 0 at once; 1 or -1 would mean a move
    // in that direction.
    int Stop() override {
        iStatus = 0;
        return 0;
    }
    // Choosing by pEncoder lets one class stand for both kinds of axis. Tests that need the base
    // reading in either case call axis.TMotor::GetPosition(), which bypasses this override.
    double GetPosition() override {
        if (pEncoder)
            return TMotor::GetPosition();
        dPosition = actual;
        return actual;
    }
    // A driver-less step encoder with 1000 steps per unit.
    void vUseEncoder(double offset) {
        // A reading is the offset plus steps / 1000, so with offset 2 a counter at 0 reads 2.0.
        auto* encoder = new TStepEncoder(nullptr, offset, 1000);
        encoder->SetCode(new TStepCode(1000));
        pEncoder = encoder;
    }
    // Takes ownership of the new encoder and frees the one held before.
    void vSetEncoder(TEncoder* encoder) {
        delete pEncoder;
        pEncoder = encoder;
    }
    // Fakes the state of a move without starting one, and also puts the axis back to rest after an
    // accepted move.
    void vSetStatus(int status) { iStatus = status; }

    // The reading while there is no encoder. MoveTo and Move do not change it, so an accepted move
    // leaves the axis where the test put it.
    double actual = 0;
    using TMotor::bMoveToNormPosAfterInit;
    using TMotor::dInitPosition;
    using TMotor::dSensorDelta;
    using TMotor::dSpeed;
    using TMotor::iAxis;
    using TMotor::iDevice;
    using TMotor::iDirection;
    using TMotor::iStatus;
    using TMotor::iSwingOutTime;
    using TMotor::ulInitConditionPortMask;
    using TMotor::ulInitConditionValue;
};

// The folder is a member and so outlives the axes, which are locals of the test bodies.
class MechanicTest : public ::testing::Test {
protected:
    // A registered error outlives the exception that announced it; without this a test could read
    // the text left by the one before.
    void TearDown() override { lx::deleteError(); }

    // Loads the default keys with the changes applied, as section MOTOR3 for the default id. An
    // empty value makes the key count as absent, which is how tests reach defaults and missing-key
    // errors. What InitInstance throws passes through to the caller.
    void configure(TTestAxis& axis, const std::map<std::string, std::string>& changes = {}, int id = 3) {
        std::string file = dir.write("axis.cfg", axisKeys(id, changes));
        axis.InitInstance(file.data(), id);
    }

    TempDir dir;
};

TEST_F(MechanicTest, MissingAndUnreadableFilesThrowTheSystemTexts) {
    TTestAxis axis;
    std::string missing = dir.file("nothing.cfg");
    EXPECT_EQ(thrownCode([&] { axis.InitInstance(missing.data(), 1); }), lx::kErrConfig);
    EXPECT_EQ(lx::errorMessage(), "Configurationfile '" + missing + "' not found");
    // Stops the test when no location was stored, because front() of an empty container is
    // undefined.
    ASSERT_FALSE(lx::errorLocations().empty());
    EXPECT_EQ(lx::errorLocations().front().file, "Mechanic");

    // A folder of that name cannot be read (and stays unreadable even for root, unlike mode 000).
    std::string folder = dir.file("folder.cfg");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(thrownCode([&] { axis.InitInstance(folder.data(), 1); }), lx::kErrConfig);
    EXPECT_EQ(lx::errorMessage(), "Configurationfile '" + folder + "': kein Lesezugriff");
}

TEST_F(MechanicTest, EveryMandatoryKeyIsReportedWithItsFullKey) {
    // One key is blanked per round, so the message must name that very key and not just the first
    // one the loader looks for.
    for (const char* key : {"NAME", "Dimension", "MINSPEED", "MAXSPEED", "NORMSPEED", "MINPOSITION",
                            "MAXPOSITION", "NORMPOSITION", "TOLERANZ"}) {
        SCOPED_TRACE(key);
        TTestAxis axis;
        std::string file = dir.write("axis.cfg", axisKeys(3, {{key, ""}}));
        EXPECT_EQ(thrownCode([&] { axis.InitInstance(file.data(), 3); }), lx::kErrConfig);
        EXPECT_EQ(lx::errorMessage(),
                  "Configurationfile '" + file + "', entry 'MOTOR3-" + std::string(key) + "' not found");
        // TearDown runs once per test and not once per round, so the loop clears the record
        // itself.
        lx::deleteError();
    }
}

TEST_F(MechanicTest, OptionalKeysKeepTheirDefaults) {
    TTestAxis axis;
    configure(axis, {{"NORMACCELERATION", ""}, {"PositionNoise", ""}});
    EXPECT_EQ(axis.iDevice, 3) << "the device is the identifier";
    EXPECT_EQ(axis.iAxis, -1);
    EXPECT_TRUE(axis.bMoveToNormPosAfterInit);
    EXPECT_EQ(axis.iAskForInit, 0);
    EXPECT_EQ(axis.iSwingOutTime, 0);
    EXPECT_EQ(axis.dSpeed, 2.0) << "the speed starts at the normal speed";
    std::string name, unit;
    axis.vGetName(name);
    axis.vGetUnit(unit);
    EXPECT_EQ(name, "theta");
    EXPECT_EQ(unit, "deg");

    TTestAxis other;
    // The two port values are hexadecimal with or without the prefix: 1F is 31 and 0x0a is 10.
    configure(other, {{"Device", "7"},
                      {"MoveToNormPosAfterInit", "0"},
                      {"SWINGOUTTIME", "2.9"},
                      {"INIT_CONDITION_PORTMASK", "1F"},
                      {"INIT_CONDITION_VALUE", "0x0a"}});
    EXPECT_EQ(other.iDevice, 7);
    EXPECT_FALSE(other.bMoveToNormPosAfterInit);
    EXPECT_EQ(other.iSwingOutTime, 2) << "truncated";
    EXPECT_EQ(other.ulInitConditionPortMask, 0x1fu);
    EXPECT_EQ(other.ulInitConditionValue, 0xau);
}

// The implied sensor takes INITPOSITION as its offset. The delta is measured from sensor 0, so for
// sensor 0 itself it is 0.
TEST_F(MechanicTest, WithoutSensorCountThereIsOneStandardSensorAtTheInitPosition) {
    TTestAxis axis;
    configure(axis, {{"INITPOSITION", "4.5"}});
    ASSERT_EQ(axis.GetSensorCount(), 1);
    std::string name;
    axis.GetSensorName(0, name);
    EXPECT_EQ(name, "STANDARD");
    EXPECT_EQ(axis.GetSensorOffset(0), 4.5);
    axis.SelectSensor(0);
    EXPECT_EQ(axis.dSensorDelta, 0.0);
}

TEST_F(MechanicTest, SensorsTakeTheirNamesAndOffsets) {
    TTestAxis axis;
    // Sensor 1 is a gap between two configured sensors: a missing entry takes its default and does
    // not end the reading of the later ones.
    configure(axis, {{"SENSORCOUNT", "3"},
                     {"SENSORNAME0", "left"},
                     {"SENSOROFFSET0", "1.5"},
                     {"SENSORNAME2", "right"},
                     {"SENSOROFFSET2", "-2"}});
    ASSERT_EQ(axis.GetSensorCount(), 3);
    std::string name = "unchanged";
    axis.GetSensorName(1, name);
    EXPECT_EQ(name, "1") << "a missing name is the index";
    EXPECT_EQ(axis.GetSensorOffset(1), 0.0);
    axis.GetSensorName(3, name);
    EXPECT_EQ(name, "1") << "an index outside leaves the name unchanged";
    EXPECT_EQ(axis.GetSensorOffset(-1), 0.0);

    // The delta is the offset of the chosen sensor minus that of sensor 0: -2 - 1.5 = -3.5.
    axis.SelectSensor(2);
    EXPECT_EQ(axis.GetSensorIndex(), 2);
    EXPECT_EQ(axis.dSensorDelta, -3.5);
    axis.SelectSensor(3);
    EXPECT_EQ(axis.GetSensorIndex(), 2) << "a wrong index keeps the sensor";
    axis.SetSensorOffset(1, 9);
    // Index 5 lies past the three sensors; the call must leave the 9 just stored for sensor 1
    // alone.
    axis.SetSensorOffset(5, 9);
    EXPECT_EQ(axis.GetSensorOffset(1), 9.0);
}

TEST_F(MechanicTest, ANegativeSensorCountIsAConfigurationError) {
    TTestAxis axis;
    EXPECT_EQ(thrownCode([&] { configure(axis, {{"SENSORCOUNT", "-2"}}); }), lx::kErrConfig);
    EXPECT_NE(lx::errorMessage().find("MOTOR3-SENSORCOUNT"), std::string::npos);
}

TEST_F(MechanicTest, TheConfigurationReportAndWrongSensorIndexAreLogged) {
    // Set before the axis exists, so that it is in place whenever the axis opens its log.
    setenv("LX_LOG_DIR", dir.path().c_str(), 1);
    {
        // The inner block destroys the axis before the log is read, so nothing is still held back
        // in its buffer.
        TTestAxis axis;
        configure(axis, {{"DEBUGLEVEL", "1"}});
        axis.SelectSensor(4);
    }
    // The variable belongs to the whole process; left set, it would point later tests at a folder
    // that is gone.
    unsetenv("LX_LOG_DIR");
    std::ifstream in(dir.file("TTestAxis3.log"));
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    EXPECT_NE(log.find("TMotor3::InitInstance(ConfigFileName: '"), std::string::npos);
    EXPECT_NE(log.find("TTestAxis3::vReportConfiguration()"), std::string::npos);
    EXPECT_NE(log.find("  Name: 'theta', Dim.: 'deg'"), std::string::npos) << "indented under the header";
    EXPECT_NE(log.find("Sensor0: Name: 'STANDARD', Offset: 0.000000"), std::string::npos);
    EXPECT_NE(log.find("TMotor3::SelectSensor(4) Wrong sensor index!"), std::string::npos);
    EXPECT_NE(log.find("TMotor3::InitInstance() Ende"), std::string::npos);
}

// SetSpeed takes a percentage of MAXSPEED while dSpeed holds units per second; with a maximum of
// 100 both numbers are equal. A value below MINSPEED is raised to it and accepted with 0, but one
// above 100 percent is refused with 1.
TEST_F(MechanicTest, SetSpeedBounds) {
    TTestAxis axis;
    configure(axis, {{"MINSPEED", "1"}, {"MAXSPEED", "100"}});
    EXPECT_EQ(axis.SetSpeed(100), 0);
    EXPECT_EQ(axis.dSpeed, 100.0);
    EXPECT_EQ(axis.SetSpeed(0.5), 0);
    EXPECT_EQ(axis.dSpeed, 1.0) << "below the minimum the minimum speed";
    EXPECT_EQ(axis.SetSpeed(50), 0);
    EXPECT_EQ(axis.GetSpeed(), 50.0);
    EXPECT_EQ(axis.SetSpeed(100.0001), 1);
    // Comparisons with NaN are false, so a plain check against the upper bound would let it
    // through.
    EXPECT_EQ(axis.SetSpeed(std::nan("")), 1);
    EXPECT_EQ(axis.dSpeed, 50.0) << "a refused speed is kept";

    TTestAxis still;
    // A percentage of a zero maximum is undefined, so SetSpeed and Init refuse with 1 and GetSpeed
    // falls back to the speed itself.
    configure(still, {{"MINSPEED", "0"}, {"MAXSPEED", "0"}, {"NORMSPEED", "0"}});
    EXPECT_EQ(still.SetSpeed(10), 1);
    EXPECT_EQ(still.GetSpeed(), 0.0) << "without a maximum the speed itself";
    EXPECT_EQ(still.Init(0), 1) << "Init refuses the undefined percentage instead of passing infinity";
    EXPECT_TRUE(std::isfinite(still.dSpeed));
}

TEST_F(MechanicTest, InitSelectsTheFirstSensorAndReportsInit) {
    TTestAxis axis;
    configure(axis,
              {{"SENSORCOUNT", "2"}, {"SENSOROFFSET0", "1"}, {"SENSOROFFSET1", "3"}, {"NORMSPEED", "5"}});
    // Sensor 1 and direction -1 give Init something to undo. The speed ends at NORMSPEED as a
    // percentage of the maximum: 5 of 10 is 50.
    axis.SelectSensor(1);
    axis.SetDirection(-1);
    EXPECT_EQ(axis.IsInit(), 0);
    EXPECT_EQ(axis.Init(0), 0);
    EXPECT_EQ(axis.IsInit(), 1);
    EXPECT_EQ(axis.GetSensorIndex(), 0);
    EXPECT_EQ(axis.GetDirection(), 1);
    EXPECT_EQ(axis.GetSpeed(), 50.0);
}

TEST_F(MechanicTest, AnAxisThatIsNotEnabledThrowsOnInitAndMoves) {
    TTestAxis axis;
    // A condition on the inputs is configured, but without a driver their status is -1, so the
    // condition cannot be met.
    configure(axis, {{"INIT_CONDITION_PORTMASK", "1"}, {"INIT_CONDITION_VALUE", "1"}});
    EXPECT_EQ(axis.CheckInitCondition(), -1) << "no driver, no input status";
    // The unary plus turns each captureless lambda into a function pointer; otherwise the three
    // would have different types and the list could not be deduced.
    for (auto move : {+[](TTestAxis& a) { a.Init(0); }, +[](TTestAxis& a) { a.MoveTo(1); },
                      +[](TTestAxis& a) { a.Move(1); }}) {
        EXPECT_EQ(thrownCode([&] { move(axis); }), lx::kErrConfig);
        EXPECT_EQ(lx::errorMessage(), "Axis theta is not enabled! Please check your configuration.");
        lx::deleteError();
    }
}

TEST_F(MechanicTest, MoveToTheCurrentPositionChangesNothing) {
    TTestAxis axis;
    configure(axis);
    axis.actual = 10;
    // Direction -1 is the opposite of what an upward move sets, so it shows whether MoveTo touched
    // the axis: it survives target 10 and turns to 1 for target 20.
    axis.SetDirection(-1);
    EXPECT_EQ(axis.MoveTo(10), 0);
    EXPECT_EQ(axis.iDirection, -1);
    EXPECT_EQ(axis.iStatus, 0);
    EXPECT_EQ(axis.MoveTo(20), 0);
    EXPECT_EQ(axis.iDirection, 1);
    EXPECT_EQ(axis.iStatus, 1) << "the accepted move marks the axis as moving";
}

// One row of the range table. value is an absolute target for MoveTo or, when relative is set, a
// step for Move; expected is the return value, 0 for accepted and 1 for refused.
struct MoveCase {
    const char* what;
    double actual;
    bool relative;
    double value;
    int expected;
};

// Range 0 to 100, tolerance 0.1, no encoder, init position 0.
const MoveCase kMoveCases[] = {
    {"inside to inside", 50, false, 80, 0},
    {"target within twice the tolerance above the maximum", 50, false, 100.19, 0},
    {"target beyond twice the tolerance above the maximum", 50, false, 100.21, 1},
    {"zero minimum: target within the tolerance below zero", 50, false, -0.05, 1},
    {"zero minimum: relative move within the tolerance below zero", 50, true, -50.05, 0},
    {"relative move beyond twice the tolerance", 50, true, 50.3, 1},
    {"on the maximum: absolute up to twice the tolerance", 100, false, 100.19, 0},
    {"on the maximum: absolute beyond twice the tolerance", 100, false, 101, 1},
    {"on the maximum: relative beyond twice the tolerance", 100, true, 5, 1},
    {"on the maximum: relative back", 100, true, -5, 0},
    {"above the maximum: further up", 101, false, 102, 1},
    {"above the maximum: back into the range", 101, false, 50, 0},
    {"above the maximum: back, but past the minimum", 101, false, -5, 1},
    {"far above the maximum: back, still above it", 110, false, 105, 0},
    {"far above the maximum: relative back, still above it", 110, true, -5, 0},
    {"above the maximum: relative further up", 101, true, 1, 1},
    {"above the maximum: relative back into the range", 101, true, -10, 0},
    {"above the maximum: relative back, but past the minimum", 101, true, -110, 1},
    {"below the minimum: further down", -1, false, -2, 1},
    {"below the minimum: back up", -1, false, 10, 0},
    {"below the minimum: relative back up", -1, true, 3, 0},
    {"not a number", 50, false, std::nan(""), 1},
    {"infinite step", 50, true, INFINITY, 1},
};

// Twice the tolerance, 0.2 here, is allowed above the maximum: 100.19 passes, 100.21 does not.
// With a zero minimum the absolute target -0.05 is refused, yet a step of -50.05 from 50 to the
// same place passes. From outside the range a move must lead back towards it. It may end short of
// the range (110 to 105) but not beyond the opposite limit (101 to -5).
TEST_F(MechanicTest, MoveToAndMoveRangeAndToleranceRules) {
    for (const auto& c : kMoveCases) {
        SCOPED_TRACE(c.what);
        // A fresh axis per row, because an accepted move leaves the status non-zero and the next
        // row would be refused as already moving.
        TTestAxis axis;
        configure(axis, {{"MINPOSITION", "0"}, {"TOLERANZ", "0.1"}});
        axis.actual = c.actual;
        const int result = c.relative ? axis.Move(c.value) : axis.MoveTo(c.value);
        EXPECT_EQ(result, c.expected);
        // An accepted move marks the axis with its direction, 1 or -1; a refused one must leave
        // the status at 0.
        EXPECT_EQ(axis.iStatus, c.expected == 0 ? axis.iDirection : 0);
    }
}

TEST_F(MechanicTest, TheSensorDeltaShiftsOnlyAbsoluteTargets) {
    TTestAxis axis;
    configure(axis, {{"SENSORCOUNT", "2"}, {"SENSOROFFSET1", "5"}});
    axis.SelectSensor(1);
    axis.actual = 90;
    EXPECT_EQ(axis.MoveTo(104), 0) << "raw target 104 - 5 = 99";
    // The accepted MoveTo left the axis marked as moving, and Move answers that with 1 as well.
    // Without the reset the next check could pass for the wrong reason.
    axis.vSetStatus(0);
    EXPECT_EQ(axis.Move(14), 1) << "raw target 104 without the sensor delta";
    EXPECT_EQ(axis.GetMaxToMove(), 105.0);
}

TEST_F(MechanicTest, AMovingAxisRefusesMoveToWithTwoAndMoveWithOne) {
    TTestAxis axis;
    configure(axis);
    // Status -1 is a downward move and counts as moving just as 1 does.
    axis.vSetStatus(-1);
    EXPECT_TRUE(axis.IsMotorOn());
    EXPECT_EQ(axis.MoveTo(5), 2);
    EXPECT_EQ(axis.Move(5), 1);
}

TEST_F(MechanicTest, LimitsInUserCoordinatesWithAndWithoutEncoder) {
    TTestAxis axis;
    // Without an encoder the init position shifts the limits: 100 + 3 = 103 and -100 + 3 = -97.
    // The norm position goes the other way: 10 - 3 = 7.
    configure(axis, {{"INITPOSITION", "3"}, {"NORMPOSITION", "10"}});
    EXPECT_EQ(axis.GetMaxToMove(), 103.0);
    EXPECT_EQ(axis.GetMinToMove(), -97.0);
    EXPECT_EQ(axis.dGetNormPosition(), 7.0) << "the norm position subtracts the init position";

    // The encoder offset now replaces the init position in the limits: 100 + 20 and -100 + 20. The
    // norm position uses both: 10 - 3 + 20 = 27.
    axis.vUseEncoder(20);
    EXPECT_EQ(axis.GetMaxToMove(), 120.0);
    EXPECT_EQ(axis.GetMinToMove(), -80.0);
    EXPECT_EQ(axis.dGetNormPosition(), 27.0);
}

TEST_F(MechanicTest, PositionsThroughTheEncoder) {
    TTestAxis axis;
    configure(axis);
    axis.vUseEncoder(2);
    EXPECT_EQ(axis.SetPosition(12.5), 0.0);
    EXPECT_DOUBLE_EQ(axis.TMotor::GetPosition(), 12.5);
    double pos = 0, time = 0;
    EXPECT_EQ(axis.GetNextScanPosition(pos, time), 1);
    EXPECT_DOUBLE_EQ(pos, 12.5);
    EXPECT_EQ(time, axis.dGetTimeOfGetPosition());
    EXPECT_GT(time, 40000.0) << "a date-time in days";
    EXPECT_EQ(axis.ResetPosition(), 0);
    EXPECT_DOUBLE_EQ(axis.TMotor::GetPosition(), 2.0) << "a reset reads the offset";
}

TEST_F(MechanicTest, ReadingWithoutEncoderThrows) {
    TTestAxis axis;
    configure(axis);
    // The qualified call is needed: the override would return actual and never reach the base code
    // that requires an encoder.
    EXPECT_EQ(thrownCode([&] { axis.TMotor::GetPosition(); }), lx::kErrConfig);
    EXPECT_EQ(lx::errorMessage(), "Aufruf von GetPosition() ohne Encoder!");
}

TEST_F(MechanicTest, CalculateTimeTrapezoidTriangleAndUndefinedInputs) {
    TTestAxis axis;
    configure(axis);
    // The acceleration is 1, so each ramp to or from speed 2 takes 2 s and covers 2 units. The
    // other 6 units take 3 s, 7 s in all, in either direction.
    EXPECT_DOUBLE_EQ(axis.dCalculateTime(0, 10, 2), 7.0);
    EXPECT_DOUBLE_EQ(axis.dCalculateTime(10, 0, 2), 7.0);
    // Reaching speed 2 and braking again needs 4 units. Over 2 units the axis turns from speeding
    // up to braking half way, which takes 2 * sqrt(2 / 1) s.
    EXPECT_DOUBLE_EQ(axis.dCalculateTime(0, 2, 2), 2 * std::sqrt(2.0));
    EXPECT_EQ(axis.dCalculateTime(0, 10, 0), 0.0) << "no speed: no estimate";
    EXPECT_EQ(axis.dCalculateTime(5, 5, 2), 0.0);
    EXPECT_EQ(axis.dCalculateTime(0, std::nan(""), 2), 0.0);

    TTestAxis withoutAcceleration;
    configure(withoutAcceleration, {{"NORMACCELERATION", ""}});
    EXPECT_DOUBLE_EQ(withoutAcceleration.dCalculateTime(0, 10, 2), 5.0) << "ramps neglected";
}

TEST_F(MechanicTest, DirectionToleranceAndFixedResults) {
    TTestAxis axis;
    configure(axis);
    EXPECT_EQ(axis.SetDirection(0), 1);
    EXPECT_EQ(axis.SetDirection(2), 1);
    EXPECT_EQ(axis.SetDirection(-1), 0);
    EXPECT_EQ(axis.GetDirection(), -1);
    // Zero and negative tolerances are ignored, so the configured 0.01 remains.
    axis.SetToleranz(0);
    axis.SetToleranz(-1);
    EXPECT_EQ(axis.GetToleranz(), 0.01);
    axis.SetToleranz(0.5);
    EXPECT_EQ(axis.GetToleranz(), 0.5);
    // On this axis without a driver the following calls give fixed answers: 1 from the waiting
    // moves, 0 for the outputs and -1 for the input status.
    EXPECT_EQ(axis.MoveToAndWait(1), 1);
    EXPECT_EQ(axis.MoveAndWait(1), 1);
    EXPECT_EQ(axis.SetReferenceOk(), 0);
    EXPECT_EQ(axis.iGetDelay(), 0);
    EXPECT_EQ(axis.ulGetMinCommTimePeriod(), 500u);
    EXPECT_EQ(axis.GetNumberOfOutputs(), 0);
    EXPECT_EQ(axis.GetOutputValue(1), 0);
    EXPECT_EQ(axis.SetOutput(1, 1), 0);
    EXPECT_EQ(axis.GetInputStatus(), -1);
    // Sets the mark that IsInit reports without running Init.
    axis.SetInitOk(1);
    EXPECT_EQ(axis.IsInit(), 1);
    axis.SetInitOk(0);
    EXPECT_EQ(axis.IsInit(), 0);
}

TEST_F(MechanicTest, WaitPositionAndSwingOutEndOnTheManualClock) {
    testsupport::ManualClock clock;
    TTestAxis axis;
    configure(axis, {{"SWINGOUTTIME", "1"}});
    axis.actual = 5;
    axis.SetDirection(1);
    // The axis stands at 5 and never gets to 10, so the 0 says that the wait is over, not that the
    // target was reached.
    EXPECT_EQ(axis.WaitPosition(10), 0) << "an axis that does not move ends the wait";
    const double before = clock.seconds();
    EXPECT_EQ(axis.SwingOut(), 0);
    EXPECT_DOUBLE_EQ(clock.seconds() - before, 1.0) << "one pause of SWINGOUTTIME between two equal readings";
}

// A step counter of 1000 steps per unit that jitters round a rest position: each reading lies
// `amplitude` steps off, on alternating sides; the amplitude shrinks by `decay` per reading.
class TJitterEncoder : public TStepEncoder {
public:
    TJitterEncoder(long amplitude, double decay)
        : TStepEncoder(nullptr, 0, 1000), amplitude_(amplitude), decay_(decay) {
        SetCode(new TStepCode(1000));
    }
    long ReadCodeIndex() override {
        // The side flips before use, so the first reading lies below the rest position: amplitude
        // 40 with decay 0.5 gives 4960, 5020, 4990. The cast below drops fractions (5 becomes 2),
        // so a halving amplitude ends at exactly 0.
        side_ = -side_;
        const long steps = 5000 + side_ * amplitude_;
        amplitude_ = static_cast<long>(amplitude_ * decay_);
        return steps;
    }

private:
    long amplitude_;
    double decay_;
    long side_ = 1;
};

TEST_F(MechanicTest, AHugeSwingOutTimeSleepsAsLongAsASleepCanTake) {
    testsupport::ManualClock clock;
    TTestAxis axis;
    // 3000000 s are 3000000000 ms, more than an int holds, so the pause is cut to INT_MAX ms,
    // about 2147483.6 s. Amplitude 0 gives equal readings, so one pause is enough.
    configure(axis, {{"SWINGOUTTIME", "3000000"}});
    axis.vSetEncoder(new TJitterEncoder(0, 1));
    EXPECT_EQ(axis.SwingOut(), 0);
    EXPECT_NEAR(clock.seconds(), INT_MAX / 1000.0, 1e-3) << "one round of the longest sleep, no overflow";
}

TEST_F(MechanicTest, SwingOutGivesUpAfterItsTimeoutWithAClearError) {
    // error 0 stands for a normal return. seconds is the time spent on the manual clock and, after
    // a timeout, also the number in the message.
    struct Case {
        std::map<std::string, std::string> keys;
        long amplitude;
        double decay;
        double seconds; // until SwingOut returns or throws
        unsigned long error;
    };
    // Without SWINGOUTTIMEOUT the limit is the larger of 120 s and ten times SWINGOUTTIME, so 1
    // gives 120 and 30 gives 300. A constant amplitude of 20 steps keeps neighbouring readings
    // 0.04 apart, above the tolerance of 0.01.
    const Case cases[] = {
        {{{"SWINGOUTTIME", "1"}}, 0, 1, 1, 0},                              // at rest: one round
        {{{"SWINGOUTTIME", "1"}}, 40, 0.5, 3, 0},                           // settles in the third round
        {{{"SWINGOUTTIME", "1"}, {"SWINGOUTTIMEOUT", "5"}}, 40, 0.5, 3, 0}, // within its timeout
        {{{"SWINGOUTTIME", "1"}}, 20, 1, 120, lx::kErrDevice},              // noisy: the default
        {{{"SWINGOUTTIME", "1"}, {"SWINGOUTTIMEOUT", "5"}}, 20, 1, 5, lx::kErrDevice},
        {{{"SWINGOUTTIME", "30"}}, 20, 1, 300, lx::kErrDevice}, // ten rounds when longer than the default
    };
    for (const auto& c : cases) {
        testsupport::ManualClock clock;
        TTestAxis axis;
        configure(axis, c.keys);
        axis.vSetEncoder(new TJitterEncoder(c.amplitude, c.decay));
        const double before = clock.seconds();
        // Stays -1 when SwingOut throws, so the 0 checked below proves a normal return.
        int result = -1;
        EXPECT_EQ(thrownCode([&] { result = axis.SwingOut(); }), c.error) << c.seconds;
        if (c.error == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(clock.seconds() - before, c.seconds);
        } else {
            EXPECT_EQ(clock.seconds() - before, c.seconds);
            // rfind from position 0 can match at the start alone, which makes this a prefix test
            // and leaves the two readings open. The cast makes the number print as 5 and not
            // 5.000000.
            EXPECT_EQ(lx::errorMessage().rfind("Axis theta did not settle within " +
                                                   std::to_string(static_cast<int>(c.seconds)) +
                                                   " s: two readings ",
                                               0),
                      0u)
                << lx::errorMessage();
        }
        lx::deleteError();
    }
}

TEST_F(MechanicTest, ASwingOutTimeoutMustBePositive) {
    // The last value is not a number and must be reported in the same way as the two that are not
    // positive.
    for (const char* value : {"0", "-3", "none"}) {
        TTestAxis axis;
        EXPECT_EQ(thrownCode([&] {
                      configure(axis, {{"SWINGOUTTIMEOUT", value}});
                  }),
                  lx::kErrConfig)
            << value;
        EXPECT_NE(lx::errorMessage().find("entry 'MOTOR3-SWINGOUTTIMEOUT': invalid value"), std::string::npos)
            << lx::errorMessage();
        lx::deleteError();
    }
}

TEST_F(MechanicTest, CallDepthObserverIndentsOnlyAnActiveLog) {
    TReportFile log;
    {
        TRFFctnCallDepthObserver inactive(log);
        EXPECT_EQ(log.iGetFctnCallDepth(), 0);
    }
    log.vSetName(dir.file("depth.log"));
    log.vLogActivate(true);
    {
        TRFFctnCallDepthObserver outer(log);
        TRFFctnCallDepthObserver inner(log);
        EXPECT_EQ(log.iGetFctnCallDepth(), 2);
        // The log goes off while both guards are open. They must give back the depth they took at
        // construction and not ask whether the log is active now, or the depth would stay at 2.
        log.vLogActivate(false);
    }
    EXPECT_EQ(log.iGetFctnCallDepth(), 0) << "a guard that indented gives the depth back";
}

TEST_F(MechanicTest, ARethrownErrorCarriesTheChainOfLocations) {
    TTestAxis axis;
    std::string file = dir.write("axis.cfg", axisKeys(3, {{"TOLERANZ", ""}}));
    EXPECT_EQ(thrownCode([&] {
                  try {
                      axis.InitInstance(file.data(), 3);
                  } catch (unsigned long) {
                      // trace adds a location to the registered error and yields its code, so the
                      // rethrown value is still kErrConfig. The 42 is an arbitrary line number
                      // that must come back in the chain.
                      throw lx::trace("caller", 42, "while opening %s", "theta");
                  }
              }),
              lx::kErrConfig);
    // The chain runs from the innermost place outwards.
    const auto locations = lx::errorLocations();
    ASSERT_EQ(locations.size(), 3u);
    EXPECT_EQ(locations[0].file, "Mechanic") << "where the error was registered";
    EXPECT_EQ(locations[1].file, "Mechanic") << "the guard of InitInstance";
    EXPECT_EQ(locations[2].file, "caller");
    EXPECT_EQ(locations[2].line, 42);
    EXPECT_EQ(locations[2].text, "while opening theta");
    EXPECT_NE(lx::errorReport().find("at Mechanic("), std::string::npos);
}

} // namespace
