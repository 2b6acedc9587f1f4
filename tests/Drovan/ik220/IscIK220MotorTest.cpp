// The ISC axis measured by an IK 220 card axis: the simulated ISC controller on a pseudo-terminal
// moves the axis, the stand-in card library reports its scale.
#include "Drovan/isc/iscIK220motor.h"
#include "Drovan/isc/Iscnet.h"
#include "tests/Drovan/ik220/Ik220Card.h"
#include "tests/Drovan/isc/IscTestSupport.h"
#include "tests/support/ExpectError.h"

#include <gmock/gmock.h>

#include <cstdlib>

namespace {

using testsupport::thrownMessage;

// Joins two simulations that know nothing of each other: steps sent to the controller do not move
// the card's scale, so each test sets the scale itself to say where the axis stands.
class IscIK220MotorTest : public isctest::IscLineTest {
protected:
    // Builds a configured axis from default keys and the given changes. Axes from earlier calls
    // are destroyed first, so a reference returned before must not be used after the next call.
    TIscIK220Motor& axis(const std::map<std::string, std::string>& axisChanges = {}) {
        line();
        vFreeObjects();
        std::map<std::string, std::string> keys = {{"ENCODER-DEVICE", "1"},
                                                   {"ENCODER-TRANSLATION", "1000"},
                                                   {"INITPOSITION", "5"},
                                                   {"ENCODER-RESET-AT-INITPOSITION", "1"}};
        // Applied after the defaults, so a change replaces a default of the same name and
        // otherwise adds a key.
        for (const auto& [key, value] : axisChanges)
            keys[key] = value;
        const std::string file = dir.write("axis.ini", isctest::axisKeys(1, keys) + isctest::driverKeys(1));
        auto created = std::make_unique<TIscIK220Motor>();
        created->InitInstance(const_cast<char*>(file.c_str()), 1);
        TIscIK220Motor& m = adopt(std::move(created));
        // Takes away the frames sent during configuration, so that later checks see only what the
        // test itself caused.
        line().frames();
        return m;
    }
    // The distance of the last motion record sent.
    long lastDistance() {
        long distance = 0;
        // The distance is the last field of the record: "DS0,0,10,100,3000" gives 3000. Reading
        // the frames also uses them up, and without a motion record since the last reading the
        // result is 0.
        for (const std::string& frame : line().frames())
            if (frame.rfind("DS", 0) == 0)
                distance = std::atol(frame.substr(frame.rfind(',') + 1).c_str());
        return distance;
    }

    ik220test::TCard card;
};

TEST_F(IscIK220MotorTest, PositionsComeFromTheCard) {
    config.controllers[0].a.referenced = true;
    TIscIK220Motor& m = axis({{"ENCODER-RESET-AT-INITPOSITION", "0"}});
    EXPECT_STREQ(m.cpGetClassName(), "TIscIK220Motor");
    EXPECT_EQ(card.armed(1), 1); // reset armed at the reference mark, counter not zeroed
    card.setScale(1, 9500);
    // 9500 counts at 1000 per unit are 9.5, and INITPOSITION adds 5, so the axis reads 14.5.
    EXPECT_NEAR(m.GetPosition(), 9.5 + 5, 1e-9);
}

// After Init the scale value no longer matters, 777 or 1234: the counter is zero there and the
// position is INITPOSITION. The mirrored axis reads 360 - 0 and adds the same 5, hence 365.
TEST_F(IscIK220MotorTest, InitZeroesTheCounterWhereTheAxisStandsInEveryMode) {
    config.controllers[0].a.referenced = true;
    TIscIK220Motor& m = axis();
    card.setScale(1, 777);
    EXPECT_EQ(m.Init(1), 0);
    EXPECT_DOUBLE_EQ(m.GetPosition(), 5);
    TIscIK220Motor& mirrored = axis({{"Invers", "1"}});
    card.setScale(1, 1234);
    EXPECT_EQ(mirrored.Init(1), 0);
    EXPECT_DOUBLE_EQ(mirrored.GetPosition(), 365);
}

TEST_F(IscIK220MotorTest, AnAbsoluteMoveIsARelativeMoveFromTheCardReading) {
    config.controllers[0].a.referenced = true;
    // With INITPOSITION at 0 the reading is the bare card value, which keeps the step arithmetic
    // below simple.
    TIscIK220Motor& m = axis({{"INITPOSITION", "0"}});
    m.Init(1);
    card.setScale(1, 9500); // 9.5 units
    EXPECT_EQ(m.MoveTo(10), 0);
    EXPECT_EQ(lastDistance(), 100); // 0.5 units of 200 steps
    // A mirrored axis reads less as the steps rise: the same target needs steps the other way.
    TIscIK220Motor& mirrored =
        axis({{"INITPOSITION", "0"}, {"Invers", "1"}, {"MINPOSITION", "-400"}, {"MAXPOSITION", "400"}});
    card.setScale(1, 0);
    mirrored.Init(1);
    card.setScale(1, 1000); // reads 360 - 1 = 359
    EXPECT_DOUBLE_EQ(mirrored.GetPosition(), 359);
    EXPECT_EQ(mirrored.MoveTo(359.5), 0);
    // The reading has to rise by 0.5, so the scale has to fall by 0.5: 0.5 * 200 = 100 steps, sent
    // with a minus sign.
    EXPECT_EQ(lastDistance(), -100);
}

TEST_F(IscIK220MotorTest, AFailedIscInitialisationIsReported) {
    config.controllers[0].a.referenceSwitch = 200000; // beyond the search distance
    TIscIK220Motor& m = axis({{"MINPOSITION", "-1"}, {"MAXPOSITION", "1"}});
    // With messages off, a driver error comes back as a return value instead of being thrown,
    // which lets Init report the failure.
    m.pGetDriver()->SetShowMessage(0);
    // Configuring the axis in reset mode 1 may already have reset the card, so only the difference
    // from here counts.
    const int resets = card.calls("IK220Reset");
    EXPECT_NE(m.Init(0), 0);
    EXPECT_EQ(m.IsInit(), 0);
    EXPECT_EQ(card.calls("IK220Reset"), resets + 1); // the axis base's reset only
}

TEST_F(IscIK220MotorTest, ConfigurationErrorsLeaveNoEncoder) {
    // These motors are built without axis(), so the line is brought up here.
    line();
    const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
        {{{"ENCODER-DEVICE", "16"}}, "Device number 16 not valid"},
        {{{"ENCODER-TRANSLATION", "0"}}, "entry 'MOTOR1-ENCODER-TRANSLATION': invalid value"},
    };
    // Each case starts from a valid device and changes one key, so the error can only come from
    // that key. The motor survives the failed InitInstance, but a position read from it is refused
    // with a configuration error.
    for (const auto& [changes, text] : cases) {
        std::map<std::string, std::string> keys = {{"ENCODER-DEVICE", "1"}};
        for (const auto& [key, value] : changes)
            keys[key] = value;
        const std::string file = dir.write("bad.ini", isctest::axisKeys(1, keys) + isctest::driverKeys(1));
        TIscIK220Motor m;
        EXPECT_EQ(testsupport::thrownCode([&] { m.InitInstance(const_cast<char*>(file.c_str()), 1); }) != 0,
                  true);
        EXPECT_THAT(lx::errorMessage(), testing::HasSubstr(text));
        EXPECT_THAT(thrownMessage([&] { m.GetPosition(); }, lx::kErrConfig),
                    testing::HasSubstr("ohne Encoder"))
            << lx::errorReport();
    }
}

TEST_F(IscIK220MotorTest, AnUnusableCardLibraryLeavesNoEncoder) {
    line();
    const char* path = std::getenv("LX_LIBRARY_PATH");
    const std::string saved = path ? path : "";
    setenv("LX_LIBRARY_PATH", LX_IK220_INCOMPLETE_DIR, 1);
    const std::string file = dir.write("axis.ini", isctest::axisKeys(1) + isctest::driverKeys(1));
    {
        // The inner block destroys the motor while the changed library path is still set; the path
        // is restored only afterwards.
        TIscIK220Motor m;
        EXPECT_NE(testsupport::thrownCode([&] { m.InitInstance(const_cast<char*>(file.c_str()), 1); }), 0u);
        EXPECT_THAT(lx::errorMessage(), testing::EndsWith("function IK220Get48 not found"));
        EXPECT_THAT(thrownMessage([&] { m.GetPosition(); }, lx::kErrConfig),
                    testing::HasSubstr("ohne Encoder"));
    } // destroyed once, without a dangling encoder
    setenv("LX_LIBRARY_PATH", saved.c_str(), 1);
}

} // namespace
