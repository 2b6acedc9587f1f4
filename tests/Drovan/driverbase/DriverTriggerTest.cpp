// The trigger output of the driver configuration: its keys with the older fall-back keys, the
// pin on the parallel port (through the inpout32.dll stand-in) and its polarity.
#include "Interfac/lpt/Lptstr.h"
#include "platform/Loader.h"
#include "platform/SerialDevice.h"
#include "services/LxTime.h"
#include "tests/Drovan/driverbase/DriverTestSupport.h"
#include "tests/Interfac/serial/PseudoTerminal.h"

#include <gmock/gmock.h>

#include <cstdint>

namespace {

using drivertest::driverKeys;
using drivertest::TTestStepDriver;
using testsupport::thrownMessage;

// Each test writes a driver key file through configure(), initialises a TTestStepDriver from it
// and looks either at the settings the driver took over or at the register behind the trigger pin.
// The two parameterised suites run from tables: one pairs keys with the expected port, pin and
// polarity, the other a polarity with the expected levels. The serial path and the port registers
// are set outside the fixture object, so SetUp prepares them before a driver is initialised.
constexpr int kCom = 11;

// Drivers on a pseudo-terminal that nobody answers, which is enough here. A register of the
// inpout32.dll stand-in shows the trigger pin.
class Trigger : public ::testing::Test {
protected:
    // The assertions guard the test body: after a fatal failure here GoogleTest skips the body but
    // still runs TearDown.
    void SetUp() override {
        ASSERT_TRUE(line.ok());
        plat::setSerialDevicePath(kCom, line.path());
        ASSERT_TRUE(inpout.open("inpout32.dll")) << inpout.lastErrorText();
        reset = inpout.function<void (*)()>("inpoutsim_reset");
        peek = inpout.function<std::uint8_t (*)(std::uint16_t)>("inpoutsim_peek");
        ASSERT_TRUE(reset && peek);
        // Clears what an earlier test in the same process wrote, so that the levels read later
        // come from this test's driver.
        reset();
    }
    void TearDown() override {
        plat::setSerialDevicePath(kCom, "");
        lx::deleteError();
    }
    // Takes the map by value because it adds the serial port to it. The keys are written for
    // driver 1, so init() must be called with id 1 to find them.
    std::string configure(std::map<std::string, std::string> keys) {
        keys["COMMNUMBER"] = std::to_string(kCom);
        return dir.write("driver.cfg", driverKeys(1, keys));
    }

    testsupport::TempDir dir;
    PseudoTerminal line;
    plat::Library inpout;
    // Both pointers lead into inpout and can be called only while that library stays loaded.
    void (*reset)() = nullptr;
    std::uint8_t (*peek)(std::uint16_t) = nullptr;
};

// The keys go into the file; the four numbers are what the driver must make of them.
struct KeyCase {
    const char* name;
    std::map<std::string, std::string> keys;
    int active;
    int portNr;
    int pin;
    int polarity;
};

// GoogleTest finds this by the argument type and prints the case name in failure messages.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class TriggerKeys : public Trigger, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TriggerKeys, NewerKeysWinOverOlderOnes) {
    auto keys = GetParam().keys;
    // Needed by the cases that switch the trigger on: an active trigger without a supported
    // library makes init() throw, as the last test shows.
    keys["TRIGGER_LPT_LIBRARY"] = "INPOUT32";
    TTestStepDriver driver;
    driver.init(configure(keys), 1);
    EXPECT_EQ(driver.triggerActive(), GetParam().active);
    EXPECT_EQ(driver.triggerPortNr(), GetParam().portNr);
    EXPECT_EQ(driver.triggerPin_(), GetParam().pin);
    EXPECT_EQ(driver.triggerPolarity(), GetParam().polarity);
    EXPECT_EQ(driver.bIsTriggerAvailable(), GetParam().active != 0);
}

// With both keys present the TRIGGER_ one decides: address 378 alone gives port 2, but together
// with TRIGGER_LPT_PORT_NR 1 the port is 1. In the same way TRIGGER_ACTIVE 0 beats POSITIONMODE 1.
const KeyCase kKeyCases[] = {
    {"Defaults", {}, 0, 0, 9, 1},
    {"OldAddress378", {{"TRIGGEROUTLPTADDRESS", "378"}}, 0, 2, 9, 1},
    {"OldAddress278", {{"TRIGGEROUTLPTADDRESS", "278"}}, 0, 1, 9, 1},
    {"OldAddress3BC", {{"TRIGGEROUTLPTADDRESS", "3BC"}}, 0, 0, 9, 1},
    {"NewPortNumber", {{"TRIGGER_LPT_PORT_NR", "1"}, {"TRIGGEROUTLPTADDRESS", "378"}}, 0, 1, 9, 1},
    {"PositionMode", {{"POSITIONMODE", "1"}, {"TRIGGEROUTLPTADDRESS", "378"}}, 1, 2, 9, 1},
    {"PositionModeOff", {{"POSITIONMODE", "0"}}, 0, 0, 9, 1},
    {"NewActive", {{"TRIGGER_ACTIVE", "0"}, {"POSITIONMODE", "1"}}, 0, 0, 9, 1},
    {"OldPinAndPolarity", {{"TRIGGEROUT", "5"}, {"TRIGGEROUTACTIVE", "0"}}, 0, 0, 5, 0},
    {"NewPinAndPolarity",
     {{"TRIGGER_LPT_PIN", "3"}, {"TRIGGEROUT", "5"}, {"TRIGGER_POLARITY", "1"}, {"TRIGGEROUTACTIVE", "0"}},
     0,
     0,
     3,
     1},
};

// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Driver, TriggerKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Trigger, LibraryNamesAndTimeOffset) {
    // Case does not matter in the names. An unknown one such as WinIO gives 0, which is no error
    // while the trigger is inactive.
    const std::pair<const char*, int> names[] = {
        {"inpout32", 1}, {"APCI2016", 2}, {"apci2016-v2", 3}, {"WinIO", 0}, {"", 0}};
    for (const auto& [name, id] : names) {
        SCOPED_TRACE(name);
        TTestStepDriver driver;
        // The offset is kept in days: 43.2 ms / 86,400,000 ms per day = 0.5e-6.
        driver.init(configure({{"TRIGGER_LPT_LIBRARY", name}, {"TRIGGER_TIMEOFFSET_MS", "43.2"}}), 1);
        EXPECT_EQ(driver.triggerLibrary(), id);
        EXPECT_DOUBLE_EQ(driver.triggerTimeOffset(), 0.5e-6);
    }
}

// The polarity says which level of the pin is the active one.
struct LevelCase {
    const char* name;
    const char* polarity; // TRIGGER_POLARITY, none for the default
    int idle;             // bit 0 of register 0x378 before and after the trigger
    int active;           // while the trigger is high
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

class TriggerLevels : public Trigger, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(TriggerLevels, PinRestsAtTheIdleLevelAndTakesTheActiveOne) {
    // Pin 2 of port 2 is bit 0 of register 0x378.
    std::map<std::string, std::string> keys = {{"TRIGGER_ACTIVE", "1"},
                                               {"TRIGGER_LPT_PORT_NR", "2"},
                                               {"TRIGGER_LPT_PIN", "2"},
                                               {"TRIGGER_LPT_LIBRARY", "INPOUT32"}};
    // Without the key the default polarity 1 is under test.
    if (GetParam().polarity)
        keys["TRIGGER_POLARITY"] = GetParam().polarity;
    TTestStepDriver driver;
    driver.init(configure(keys), 1);
    ASSERT_TRUE(driver.bIsTriggerAvailable());
    // Initialising alone must put the pin at its idle level; with polarity 0 the bit is already 1
    // here.
    EXPECT_EQ(peek(0x378) & 0x01, GetParam().idle);
    driver.SetTriggerHigh();
    EXPECT_EQ(peek(0x378) & 0x01, GetParam().active);
    EXPECT_GT(driver.dGetTimeOfTrigger(), 0.0);
    // The driver passes on the time the pin recorded, so the two are compared without a tolerance.
    EXPECT_EQ(driver.dGetTimeOfTrigger(), driver.triggerPin()->dGetTimeOfSet());
    driver.SetTriggerLow();
    EXPECT_EQ(peek(0x378) & 0x01, GetParam().idle);
}

// SetTriggerHigh means active, not a high voltage: with polarity 0 it takes the bit from 1 to 0.
const LevelCase kLevelCases[] = {
    {"ActiveHigh", nullptr, 0, 0x01},
    {"ActiveLow", "0", 0x01, 0},
};

INSTANTIATE_TEST_SUITE_P(Driver, TriggerLevels, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Trigger, WithoutPinOnlyTheTimeIsStamped) {
    TTestStepDriver driver;
    driver.init(configure({}), 1);
    ASSERT_FALSE(driver.bIsTriggerAvailable());
    // The two clock readings enclose the call, so the stamp must lie between them.
    const double before = TExactDateTime::CurrentDateTime();
    driver.SetTriggerHigh();
    const double after = TExactDateTime::CurrentDateTime();
    EXPECT_GE(driver.dGetTimeOfTrigger(), before);
    EXPECT_LE(driver.dGetTimeOfTrigger(), after);
    // Without a pin this call must still return normally.
    driver.SetTriggerLow();
}

// TRIGGER_LPT_LIBRARY is left out, so the library id is 0 and init() itself throws.
TEST_F(Trigger, AnActiveTriggerWithoutPortLibraryFailsWithItsId) {
    TTestStepDriver driver;
    EXPECT_THAT(thrownMessage(
                    [&] {
                        driver.init(configure({{"TRIGGER_ACTIVE", "1"}}), 1);
                    },
                    lx::kErrConfig),
                ::testing::HasSubstr("Not supported library ID 0"));
}

} // namespace
