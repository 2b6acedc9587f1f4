// The Ecostep driver against the simulated drive: the enabling sequence, moves, homing, stops,
// faults, outputs, the configured objects, the triggered reading and the last write.
#include "Drovan/ecostep/EcostepDrv.h"
#include "Drovan/ecostep/EcostepDrvCAN.h"
#include "platform/Loader.h"
#include "platform/SerialDevice.h"
#include "tests/Drovan/ecostep/EcostepTestSupport.h"
#include "tests/Interfac/can/CanTestSupport.h"
#include "tests/Interfac/serial/PseudoTerminal.h"
#include "tests/support/ExpectError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using ecosteptest::signedObject;
using testsupport::thrownMessage;

// Runs the Ecostep driver over a serial line, and further down over CAN, and compares what it
// reports with the objects, state and position of the simulated drive. A test first changes the
// drive's configuration, then calls driver(), which writes the key file, creates the driver and
// initialises it; faults and other misbehaviour are injected into the running simulation.
// vRestart() separates several set-ups within one test. Expected values are in increments, with
// 4096 to 360 degrees, so about 11.378 per degree.
constexpr double kIncPerDegree = 4096.0 / 360;

class EcostepDriver : public ecosteptest::EcostepSerialTest {
protected:
    // With init false it stops after InitInstance, which shows that an error comes from reading
    // the keys and not from talking to the drive. The fixture takes over the driver and the caller
    // gets a reference, so a test that calls vRestart() fetches a new one afterwards.
    TEcostepDriver& driver(const std::map<std::string, std::string>& changes = {}, bool init = true) {
        line();
        const std::string file = dir.write("drive.cfg", ecosteptest::serialDriverKeys(1, changes));
        // The values 20, 100 and 200 come back as speed, acceleration and deceleration in the
        // objects checked by the first test.
        auto& d = adopt(std::make_unique<TEcostepDriver>(1, 20, 100, 200));
        d.InitInstance(const_cast<char*>(file.c_str()), 1);
        if (init)
            d.Init();
        return d;
    }
    ecostepsim::Drive& drive() { return line().drive(); }
    ecostepsim::DriveConfig& driveConfig() { return config.drives[0]; }
    // The difference of two readings shows how many telegrams a call caused, or that it caused
    // none.
    unsigned long requests() { return drive().state().requests; }
};

TEST_F(EcostepDriver, InitEnablesTheDriveInProfilePositionMode) {
    TEcostepDriver& d = driver();
    const auto s = drive().state();
    // The mask covers the CiA 402 bits for ready, switched on, operation enabled, voltage and
    // quick stop not active. The fault bit 0x08 lies outside it.
    EXPECT_EQ(s.statusWord & 0x37, 0x37) << std::hex << s.statusWord;
    // 0x0F enables operation; 0x10 announces a new target and 0x20 makes the drive take it at
    // once.
    EXPECT_EQ(s.controlWord, 0x3F);
    EXPECT_EQ(s.mode, 1);
    EXPECT_TRUE(s.statusWord & 0x4000) << "commutation found";
    EXPECT_NEAR(d.dGetIncPerUnit(), kIncPerDegree, 1e-9);
    // The speed limit is 1 percent above the 20 degrees per second and the fraction is cut off:
    // 20.2 * 11.378 * 64 = 14709.19 gives 14709.
    EXPECT_EQ(signedObject(drive(), 0x607F, 0), static_cast<long>(1.01 * 20 * kIncPerDegree * 64));
    // Accelerations are scaled by 1/16: 100 * 11.378 / 16 = 71.1 gives 71, and the 200 below gives
    // 142.
    EXPECT_EQ(signedObject(drive(), 0x6083, 0), static_cast<long>(100 * kIncPerDegree * 0.0625));
    EXPECT_EQ(signedObject(drive(), 0x6085, 0), static_cast<long>(200 * kIncPerDegree * 0.0625));
    EXPECT_EQ(d.ulGetReferenceOk(), 0u);
    EXPECT_FALSE(d.bIsMoving());
}

TEST_F(EcostepDriver, NegativeTranslationReversesThePolarityOnce) {
    TEcostepDriver& d = driver({{"TRANSLATION", "-2"}});
    // The factor loses its sign, 2 * 11.3778 = 22.7556, and the polarity object carries it
    // instead. With the sign in both places the two would cancel out.
    EXPECT_NEAR(d.dGetIncPerUnit(), 22.7556, 1e-4);
    EXPECT_EQ(drive().object(0x607E, 0), 0x80u);
    d.MoveTo(10, 5);
    d.WaitUntilEnd();
    EXPECT_NEAR(d.GetPos(), 10, 0.05);
    // 10 units are 227.6 increments, which the drive counts as about -227.6 while GetPos() still
    // reports 10.
    EXPECT_NEAR(drive().state().position, -10 * 22.7556, 1) << "the drive counts the other way";
}

TEST_F(EcostepDriver, MovesToRoundedTargetsAndWritesTheSpeedOnlyWhenItChanges) {
    TEcostepDriver& d = driver();
    d.MoveTo(-1.7, 5);
    // -1.7 * 11.378 = -19.34 is rounded to -19, which reads back as -1.67. Positions are therefore
    // compared with a tolerance of one increment.
    EXPECT_EQ(signedObject(drive(), 0x607A, 0), std::lround(-1.7 * kIncPerDegree));
    d.WaitUntilEnd();
    EXPECT_NEAR(d.GetPos(), -1.7, 1 / kIncPerDegree);
    EXPECT_EQ(signedObject(drive(), 0x6081, 0), static_cast<long>(5 * kIncPerDegree * 64));

    // Taken after WaitUntilEnd(), so that its polling is not counted.
    const unsigned long before = requests();
    d.MoveTo(3, 5); // statusword, target: the speed is written already
    EXPECT_EQ(requests() - before, 2u);
    d.WaitUntilEnd();
    EXPECT_NEAR(d.GetPos(), 3, 1 / kIncPerDegree);
}

TEST_F(EcostepDriver, WaitUntilEndWaitsForAMoveTheDriveTakesLate) {
    TEcostepDriver& d = driver();
    // For 200 ms the drive still reports the old target as reached. A driver that trusted this bit
    // alone would end the wait before the move has begun.
    drive().setMisbehaviour({.setpointLatencyMs = 200});
    d.MoveTo(30, 20);
    EXPECT_TRUE(d.bIsMoving()) << "target reached of the previous move";
    d.WaitUntilEnd();
    EXPECT_NEAR(d.GetPos(), 30, 1 / kIncPerDegree);
}

TEST_F(EcostepDriver, HomingEndsReferencedAtZeroInPositionMode) {
    // The switch lies 800 increments below the start, so the drive really has to travel to find
    // it.
    driveConfig().referenceSwitch = -300;
    driveConfig().startPosition = 500;
    TEcostepDriver& d = driver({{"HOMINGSPEED", "10"}, {"HOMINGMODE", "17"}});
    EXPECT_EQ(d.Ref(), 0);
    const auto s = drive().state();
    // Bit 15 of the status word is the drive's own mark for being referenced.
    EXPECT_TRUE(s.statusWord & 0x8000);
    // Homing runs in another operating mode; unless the driver returns to mode 1, the next
    // MoveTo() is no positioning move.
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(drive().object(0x6098, 0), 17u);
    EXPECT_NEAR(d.GetPos(), 0, 1e-9);
}

TEST_F(EcostepDriver, ReferencedOrAbsoluteDrivesNeedNoHoming) {
    driveConfig().referenced = true;
    driveConfig().startPosition = 1000;
    TEcostepDriver& referenced = driver();
    EXPECT_EQ(referenced.ulGetReferenceOk(), 1u);
    // The target is set to where the axis stands, so that enabling the drive does not move it.
    EXPECT_EQ(signedObject(drive(), 0x607A, 0), 1000) << "holds its position";
    vRestart();

    driveConfig().encoderType = 3;
    TEcostepDriver& absolute = driver();
    EXPECT_EQ(absolute.ulGetReferenceOk(), 1u);
    // Ref() must succeed without a single telegram, so an absolute drive never starts a homing
    // run.
    const unsigned long before = requests();
    EXPECT_EQ(absolute.Ref(), 0);
    EXPECT_EQ(requests(), before);
}

TEST_F(EcostepDriver, StopHoldsThePresentPositionAndKeepsTheSpeed) {
    TEcostepDriver& d = driver();
    d.MoveTo(300, 20);
    // 50 steps of 20 ms make one second, while 300 degrees at 20 degrees per second take about 15,
    // so the stop comes in the middle of the move.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(d.bIsMoving());
        SleepMS(20);
    }
    EXPECT_EQ(d.Stop(), 0);
    const auto s = drive().state();
    EXPECT_EQ(s.velocity, 0);
    EXPECT_LT(s.position, 300 * kIncPerDegree);
    // The old target of 300 degrees is replaced by the position at rest, so nothing is left that
    // the drive could still move to.
    EXPECT_EQ(signedObject(drive(), 0x607A, 0), std::lround(s.position));
    // Stop() leaves the speed object alone. The driver writes the speed only when it changes, so
    // an altered value would go unnoticed by the next move at 20.
    EXPECT_EQ(signedObject(drive(), 0x6081, 0), static_cast<long>(20 * kIncPerDegree * 64));
    EXPECT_FALSE(d.bIsMoving());
}

TEST_F(EcostepDriver, FaultsRaiseTheirRegisterText) {
    TEcostepDriver& d = driver();
    // 0x220 has two bits set, 0x200 and 0x20, and each adds its own text to the message. The error
    // code 0x4210 does not appear in it.
    drive().injectFault(0x220, 0x4210);
    // Asking for movement reports false on a fault and does not throw; the next MoveTo() raises
    // the error.
    EXPECT_FALSE(d.bIsMoving());
    EXPECT_EQ(thrownMessage([&] { d.MoveTo(5, 5); }, lx::kErrDevice),
              "ErrorStatus: 0x220: Reglertemperatur > 80°C; Kurzschluß Phase A; ");
}

TEST_F(EcostepDriver, FaultWithoutRegisterBitsIsStillAFault) {
    TEcostepDriver& d = driver();
    // With an empty error register there is no bit to translate, so the message falls back on the
    // error code and the device id.
    drive().injectFault(0, 0x7500);
    EXPECT_EQ(thrownMessage([&] { d.vCheckForError(); }, lx::kErrDevice),
              "ErrorStatus: 0x0: Fehler ohne Fehlerregister, Fehlercode 0x7500 (DeviceID 1); ");
}

TEST_F(EcostepDriver, AFaultEndsTheWaitForTheMove) {
    TEcostepDriver& d = driver();
    d.MoveTo(300, 20);
    SleepMS(200);
    // The fault comes 200 ms into a move of about 15 s. The wait has to notice it within 100 ms
    // instead of polling for a target that will not be reached.
    drive().injectFault(0x2000, 0x8611);
    const unsigned long start = clock.ticks();
    EXPECT_EQ(thrownMessage([&] { d.WaitUntilEnd(); }, lx::kErrDevice),
              "ErrorStatus: 0x2000: Schleppfehler zu hoch; ");
    EXPECT_LE(clock.ticks() - start, 100u);
}

TEST_F(EcostepDriver, ExternalEnableBackHighIsResetSilently) {
    TEcostepDriver& d = driver();
    // A missing enable input counts as an error for as long as it lasts.
    drive().setEnableInput(false);
    EXPECT_EQ(thrownMessage([&] { d.vCheckForError(); }, lx::kErrDevice),
              "ErrorStatus: 0x1000: External Enable auf low, obwohl der Regler eingeschaltet ist; ");
    drive().setEnableInput(true);
    // Once the input is back, MoveTo() clears the leftover fault itself and carries out the move,
    // without an exception for the caller.
    EXPECT_EQ(d.MoveTo(5, 5), 0);
    d.WaitUntilEnd();
    EXPECT_NEAR(d.GetPos(), 5, 1 / kIncPerDegree);
}

TEST_F(EcostepDriver, OutputsAndInputs) {
    TEcostepDriver& d = driver();
    EXPECT_EQ(d.GetNumberOfOutputs(), 2);
    EXPECT_EQ(d.SetOutput(1, 1), 0);
    // Output n is bit 16 + n of the object, so output 1 is 0x20000 and output 0 is 0x10000.
    EXPECT_EQ(drive().object(0x60FE, 1), 0x20000u);
    EXPECT_EQ(d.GetOutputValue(1), 1);
    EXPECT_EQ(d.GetOutputValue(0), 0);
    EXPECT_EQ(d.SetOutput(0, 1), 0);
    EXPECT_EQ(d.SetOutput(1, 0), 0);
    // Output 0 stays on while output 1 is switched off: SetOutput() changes one bit and keeps the
    // other.
    EXPECT_EQ(drive().object(0x60FE, 1), 0x10000u);
    // Numbers run from 0 to 1; 2 and -1 are the first values outside on either side.
    EXPECT_EQ(thrownMessage([&] { d.SetOutput(2, 1); }, lx::kErrDevice), "Ungültiger Ausgang: 2");
    EXPECT_EQ(thrownMessage([&] { d.GetOutputValue(-1); }, lx::kErrDevice), "Ungültiger Ausgang: -1");
    EXPECT_EQ(d.GetInputStatus(), 0x200); // the enable input
}

TEST_F(EcostepDriver, CommutationIsAwaitedUnlessTheOutputModeNeedsNone) {
    // The search takes 6 s, longer than the 5 s the driver waits for it.
    driveConfig().commutationMs = 6000;
    EXPECT_EQ(thrownMessage([&] { driver(); }, lx::kErrDevice), "Keine Kommutierung (DeviceID 1)");
    vRestart();
    driveConfig().outputMode = 1;
    const unsigned long start = clock.ticks();
    driver();
    EXPECT_LT(clock.ticks() - start, 100u);
}

TEST_F(EcostepDriver, AFaultDuringTheCommutationSearchEndsItWithTheDrivesError) {
    driveConfig().commutationMs = 1000;
    // Misbehaviour is set on a running simulation, so it has to come after line() and before
    // driver() starts the search.
    line().drive().setMisbehaviour({.noCommutation = true});
    const unsigned long start = clock.ticks();
    EXPECT_EQ(thrownMessage([&] { driver(); }, lx::kErrDevice),
              "ErrorStatus: 0x8000: Kommutierung nicht gefunden; ");
    EXPECT_LT(clock.ticks() - start, 5000u) << "at the fault, not after the 5 s of the wait";
}

// A drive whose position window (0x6067) is wider than the stale check's own margin, and whose
// moves end anywhere inside it: a move that ends at once is seen ending.
TEST_F(EcostepDriver, ADriveWithAWidePositionWindowEndsMovesInsideIt) {
    // The drive may stop 30 increments off its target and still report it as reached, because the
    // window is 40.
    driveConfig().positionWindow = 40;
    driveConfig().settle = 30;
    TEcostepDriver& d = driver();
    EXPECT_EQ(d.ulGetPositionWindow(), 40u);
    // From 30 to 29 is only about 11 increments, less than the window, so the drive can report the
    // target as reached from the start. The driver must not wait for a movement that is never
    // visible.
    for (const double target : {2.0, 0.0, 30.0, 29.0, -1.5}) {
        SCOPED_TRACE(target);
        d.MoveTo(target, 20);
        d.WaitUntilEnd();
        EXPECT_FALSE(d.bIsMoving());
        EXPECT_NEAR(d.GetPos(), target, 31 / kIncPerDegree); // the settling and the rounding
    }
    vRestart();
    driveConfig().positionWindow = 0xFFFFFFFF; // window control off: not a window to go by
    EXPECT_EQ(driver().ulGetPositionWindow(), 0u);
}

TEST_F(EcostepDriver, SegmentedObjectsCannotGoInASerialTelegram) {
    EXPECT_EQ(
        thrownMessage(
            [&] {
                // An entry reads index, subindex, data type and value, with the index in
                // hexadecimal. Object0 is valid, yet it is not sent either, because the whole list
                // is checked first.
                driver({{"ObjectCount", "2"}, {"Object0", "60FB 1 1 7"}, {"Object1", "6067 0 4 40"}}, false);
            },
            lx::kErrConfig),
        "MOTORDRIVER1-Object1: data type 4 (segmented transfer) cannot be sent in a serial telegram "
        "(Interface CAN can)");
    EXPECT_EQ(requests(), 0u) << "refused before anything is sent";
}

TEST_F(EcostepDriver, ConfiguredObjectsAreWrittenAtInitAndCheckedWhenRead) {
    driver({{"ObjectCount", "2"},
            {"Object0", "60FB 1 1 7"},
            {"Object1", "6099 2 3 -5"},
            {"POS_STIFFNESS", "3"}});
    EXPECT_EQ(drive().object(0x60FB, 1), 7u) << "the list comes after the stiffness";
    EXPECT_EQ(signedObject(drive(), 0x6099, 2), -5);
    vRestart();
    // Three values, five values and an index that is no number all end in the same message about
    // the count.
    for (const char* entry : {"6060 0 0", "6060 0 0 1 2", "x 0 0 1", ""}) {
        EXPECT_EQ(thrownMessage(
                      [&] {
                          driver({{"ObjectCount", "1"}, {"Object0", entry}}, false);
                      },
                      lx::kErrConfig),
                  "Invalid parameter count for CANOpject 0")
            << entry;
        vRestart();
    }
    EXPECT_EQ(thrownMessage(
                  [&] {
                      // The count is right here, but hexadecimal 10000 does not fit the 16 bits of
                      // an object index (at most FFFF), so the entry is reported with its text.
                      driver({{"ObjectCount", "1"}, {"Object0", "10000 0 0 1"}}, false);
                  },
                  lx::kErrConfig),
              "Invalid value in CANOpject 0 ('10000 0 0 1')");
}

TEST_F(EcostepDriver, BadSettingsFailWithTheirKeys) {
    EXPECT_EQ(thrownMessage(
                  [&] {
                      // A factor of 0 would turn every position into 0 increments.
                      driver({{"TRANSLATION", "0"}});
                  },
                  lx::kErrConfig),
              "MOTORDRIVER1-TRANSLATION 0.000000 gives no increments per unit");
    vRestart();
    EXPECT_EQ(thrownMessage(
                  [&] {
                      // The run current is scaled by the amplifier's maximum, so a maximum of 0
                      // would mean a division by zero.
                      driver({{"CurrentRun", "3000"}, {"MAX_AMPLIFIER_CURRENT", "0"}}, false);
                  },
                  lx::kErrConfig),
              "MOTORDRIVER1-MAX_AMPLIFIER_CURRENT: 0 A gives no current scale for CurrentRun");
    vRestart();
    EXPECT_EQ(thrownMessage(
                  [&] {
                      driver({{"DeviceId", "0"}}, false);
                  },
                  lx::kErrConfig),
              "MOTORDRIVER1-DeviceId: 0 is no CANopen node id (1 to 127)");
    vRestart();
    driveConfig().encoderResolution = 0;
    driver({{"CurrentRun", "3000"}});
    // Currents are written as a share of 2047, which stands for 12000: 3000 * 2047 / 12000 =
    // 511.75, cut to 511. An encoder resolution of 0 reported by the drive does not prevent this.
    EXPECT_EQ(drive().object(0x6073, 0), 3000u * 2047 / 12000);
}

TEST_F(EcostepDriver, AWriteTheLineDoesNotTakeFails) {
    // This test uses its own terminal on port 9, and hides the fixture's line() because no
    // simulated drive is wanted behind it.
    PseudoTerminal line;
    ASSERT_TRUE(line.ok());
    plat::setSerialDevicePath(9, line.path());
    const std::string file = dir.write("drive.cfg", ecosteptest::serialDriverKeys(1, {{"COMMNUMBER", "9"}}));
    TEcostepDriver d(1, 20, 100, 200);
    // The port has to be opened while the far end still exists; only the first telegram of Init(),
    // 10 bytes long, then meets the broken line.
    d.InitInstance(const_cast<char*>(file.c_str()), 1);
    line.closeFarEnd(); // the line hangs up: nothing written reaches a drive
    EXPECT_EQ(thrownMessage([&] { d.Init(); }, lx::kErrDevice), "Send - Timeout (0 of 10 bytes written)");
    plat::setSerialDevicePath(9, "");
}

TEST_F(EcostepDriver, TheLastWriteSwitchesTheDriveOff) {
    driver();
    ASSERT_EQ(drive().state().controlWord, 0x3F);
    // Releasing the driver sends the last control word. The simulated drive outlives it, so the
    // result can be read afterwards.
    vFreeObjects();
    // 0x06 is the CiA 402 shutdown command: the switch-on and enable-operation bits are cleared.
    EXPECT_EQ(drive().state().controlWord, 0x06);
}

// A trigger on pin 2 of port 2 (bit 0 of register 0x378) through the inpout32.dll stand-in, wired
// to the drive's capture input.
class EcostepTrigger : public EcostepDriver {
protected:
    // The library has to be open before a driver with trigger keys is created, since pinHigh()
    // calls through peek.
    void SetUp() override {
        ASSERT_TRUE(inpout.open("inpout32.dll")) << inpout.lastErrorText();
        peek = inpout.function<std::uint8_t (*)(std::uint16_t)>("inpoutsim_peek");
        inpout.function<void (*)()>("inpoutsim_reset")();
    }
    std::map<std::string, std::string> triggerKeys() {
        return {{"TRIGGER_ACTIVE", "1"},
                {"TRIGGER_LPT_PORT_NR", "2"},
                {"TRIGGER_LPT_PIN", "2"},
                {"TRIGGER_LPT_LIBRARY", "INPOUT32"}};
    }
    bool pinHigh() { return (peek(0x378) & 0x01) != 0; }

    plat::Library inpout;
    std::uint8_t (*peek)(std::uint16_t) = nullptr;
};

TEST_F(EcostepTrigger, TheCapturedPositionIsLatchedByThePin) {
    TEcostepDriver& d = driver(triggerKeys());
    // Connects the pin to the drive: the simulation asks this function for the level of its
    // capture input.
    drive().setTriggerSource([this] { return pinHigh(); });
    d.MoveTo(45, 20);
    d.WaitUntilEnd();
    // With a trigger configured, GetPos() pulses the pin and reads the position the drive latched
    // at that moment. 45 degrees are exactly 512 increments.
    EXPECT_NEAR(d.GetPos(), 45, 1 / kIncPerDegree);
    EXPECT_FALSE(pinHigh());
    EXPECT_EQ(signedObject(drive(), 0x21C0, 3), std::lround(45 * kIncPerDegree));
}

TEST_F(EcostepTrigger, ABrokenTriggerLineFailsAndLeavesThePinIdle) {
    TEcostepDriver& d = driver(triggerKeys());
    d.MoveTo(45, 20);
    d.WaitUntilEnd();
    // No trigger source is connected here, so the pulse never reaches the drive and no position is
    // captured.
    EXPECT_EQ(thrownMessage([&] { d.GetPos(); }, lx::kErrConfig),
              "Trigger signal not working! Please check all cables.");
    EXPECT_FALSE(pinHigh());
    // Now the reading fails for another reason, an unanswered telegram. The pin has to go back to
    // idle on this path too, or the next reading would start with the trigger already active.
    line().sim().setMisbehaviour(ecostepsim::SerialMisbehaviour::Silence);
    EXPECT_EQ(thrownMessage([&] { d.GetPos(); }, lx::kErrDevice), "Receive - Timeout");
    EXPECT_FALSE(pinHigh()) << "idle again after the failed reading";
    // Lets the drive answer again before the driver is released, which sends one more control
    // word.
    line().sim().setMisbehaviour(ecostepsim::SerialMisbehaviour::None);
}

// The same drive over CAN.
class EcostepCanDriver : public ecosteptest::EcostepCanTest {
protected:
    // Unlike the serial helper this one always runs Init(), so an exception may come from the keys
    // or from the drive.
    TEcostepDriverCAN& driver(const std::map<std::string, std::string>& changes = {}) {
        line();
        const std::string file = dir.write("drive.cfg", ecosteptest::canDriverKeys(1, changes));
        auto& d = adopt(std::make_unique<TEcostepDriverCAN>(1, 20, 100, 200));
        d.InitInstance(const_cast<char*>(file.c_str()), 1);
        d.Init();
        return d;
    }
};

TEST_F(EcostepCanDriver, InitMoveAndTheLastWrite) {
    TEcostepDriverCAN& d = driver();
    EXPECT_EQ(line().drive().state().controlWord, 0x3F);
    d.MoveTo(12.5, 10);
    d.WaitUntilEnd();
    EXPECT_NEAR(d.GetPos(), 12.5, 1 / kIncPerDegree);
    vFreeObjects();
    EXPECT_EQ(line().drive().state().controlWord, 0x06);
}

// Prints all eight data bytes whatever the frame's length. The buffer just holds a space, two
// digits and the terminating zero.
std::string hexOf(const pcansim::Frame& frame) {
    std::string text;
    char byte[4];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", frame.data[i]);
        text += byte;
    }
    return text;
}

// The frames on one identifier from the one that starts with prefix on, at most count of them.
std::vector<std::string> framesFrom(const std::vector<pcansim::Frame>& frames, std::uint32_t id,
                                    const std::string& prefix, std::size_t count) {
    std::vector<std::string> found;
    for (const pcansim::Frame& f : frames) {
        if (f.id != id)
            continue;
        const std::string text = hexOf(f);
        // Until the first match only the prefix counts; from then on each frame on this identifier
        // is taken, whatever it contains, until count is reached. This keeps a segment together
        // with the request that opened it.
        if ((found.empty() && text.rfind(prefix, 0) == 0) || (!found.empty() && found.size() < count))
            found.push_back(text);
    }
    return found;
}

TEST_F(EcostepCanDriver, SegmentedObjectsGoAsASegmentedDownloadOfTheirFourBytes) {
    // Starts from 0, so that the 300 read later can only come from the configured object.
    line().drive().setObject(0x6067, 0, 0);
    auto recorder = std::make_shared<cantest::Recorder>();
    // Attached before driver(), because the downloads happen during Init().
    pcansim::Bus::instance().attach(recorder);
    TEcostepDriverCAN& d =
        driver({{"ObjectCount", "2"}, {"Object0", "6067 0 4 300"}, {"Object1", "6081 0 4 -2"}});
    EXPECT_EQ(line().drive().object(0x6067, 0), 300u) << "the drive stores the value";
    EXPECT_EQ(signedObject(line().drive(), 0x6081, 0), -2);
    EXPECT_EQ(d.ulGetPositionWindow(), 300u) << "read back from the drive";
    const auto frames = recorder->frames();
    // 0x601 carries the requests to node 1. 21 opens a segmented download of 04 bytes to object
    // 6067, low byte first. In the segment, 07 marks the last one with three of its seven bytes
    // unused, and 2c 01 is 300 = 0x12C.
    EXPECT_EQ(framesFrom(frames, 0x601, "21 67 60", 2),
              (std::vector<std::string>{"21 67 60 00 04 00 00 00", "07 2c 01 00 00 00 00 00"}));
    // 0x581 carries the drive's answers: 60 confirms the opening request and 20 the segment.
    EXPECT_EQ(framesFrom(frames, 0x581, "60 67 60", 2),
              (std::vector<std::string>{"60 67 60 00 00 00 00 00", "20 00 00 00 00 00 00 00"}));
    // -2 travels as four bytes in two's complement, fe ff ff ff.
    EXPECT_EQ(framesFrom(frames, 0x601, "21 81 60", 2),
              (std::vector<std::string>{"21 81 60 00 04 00 00 00", "07 fe ff ff ff 00 00 00"}));
    // The bus is a single shared instance, so the recorder has to be taken off before the test
    // ends.
    pcansim::Bus::instance().detach(recorder.get());
}

TEST_F(EcostepCanDriver, AConfiguredPositionWindowEndsMovesInsideIt) {
    config.drive.settle = 30;
    // Here the window of 40 comes from the object list. The drive stops up to 30 increments off
    // target, which counts as arrived only with that window in force.
    TEcostepDriverCAN& d = driver({{"ObjectCount", "1"}, {"Object0", "6067 0 4 40"}});
    for (const double target : {2.0, -1.0, 20.0}) {
        SCOPED_TRACE(target);
        d.MoveTo(target, 20);
        d.WaitUntilEnd();
        EXPECT_NEAR(d.GetPos(), target, 31 / kIncPerDegree); // the settling and the rounding
    }
}

TEST_F(EcostepCanDriver, ASegmentedObjectTheDriveRefusesFailsInit) {
    const struct {
        const char* object;
        const char* message;
    } cases[] = {
        {"6060 0 4 1", "CANOpen SDO Abort error: 80 60 60  0 10  0  7  6"}, // a one-byte object
        {"6041 0 4 1", "CANOpen SDO Abort error: 80 41 60  0  2  0  1  6"}, // read only
        {"5FFF 0 4 1", "CANOpen SDO Abort error: 80 ff 5f  0  0  0  2  6"}, // no such object
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        EXPECT_EQ(thrownMessage(
                      [&] {
                          driver({{"ObjectCount", "1"}, {"Object0", c.object}});
                      },
                      lx::kErrConfig),
                  c.message);
        // Init() broke off halfway, so each case starts from a fresh drive and driver.
        vRestart();
    }
}

TEST_F(EcostepCanDriver, WithoutACanChannelThereIsNoCanInterface) {
    // The keys are those of a serial driver, so the CAN class finds no channel and refuses in
    // InitInstance(), before Init() is called.
    const std::string file = dir.write("drive.cfg", ecosteptest::serialDriverKeys(1, {{"Interface", "COM"}}));
    TEcostepDriverCAN d(1, 20, 100, 200);
    EXPECT_EQ(thrownMessage([&] { d.InitInstance(const_cast<char*>(file.c_str()), 1); }, lx::kErrConfig),
              "No CAN interface");
}

} // namespace
