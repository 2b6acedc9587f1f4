#include "sim/isc/IscCheckSum.h"
#include "sim/isc/IscMotionProfile.h"
#include "sim/isc/IscNumberScan.h"

#include <gtest/gtest.h>

namespace {

using namespace iscsim;

TEST(IscCheckSum, FramesTheLineExamplesByteForByte) {
    EXPECT_EQ(sIscFrame("!"), std::string("\x21\x21\x0D"));
    EXPECT_EQ(sIscFrame("!F"), std::string("\x21\x46\x67\x0D"));
    EXPECT_EQ(sIscFrame("FA100"), std::string("FA100\x38\x0D"));
    // The address prefix of a network frame counts: 0x24 + 0x33 + 0x21 = 0x78.
    EXPECT_EQ(sIscFrame("$3!"), std::string("$3!x\r"));
    // Sums beyond 127 wrap, and bit 0x20 keeps the character printable.
    EXPECT_EQ(cIscCheckSum("YFA"), '`');
    EXPECT_EQ(cIscCheckSum(""), ' ');
    EXPECT_EQ(cIscCheckSum(std::string(1, '\x60')), '\x60');
    EXPECT_EQ(cIscCheckSum(std::string(1, '\x40')), '\x60');
}

TEST(IscCheckSum, ChecksTheLastCharacterOfABody) {
    EXPECT_TRUE(bIscCheckSumOk("!!"));
    EXPECT_TRUE(bIscCheckSumOk("FA1008"));
    EXPECT_FALSE(bIscCheckSumOk("FA1009"));
    EXPECT_FALSE(bIscCheckSumOk(""));
    EXPECT_TRUE(bIscCheckSumOk(" ")); // empty command with its check sum
}

TEST(IscNumberScan, ScansNumbersStrictly) {
    struct Case {
        const char* text;
        std::optional<long> value;
    };
    const Case cases[] = {
        {"0", 0L},
        {"100", 100L},
        {"-45", -45L},
        {"+7", 7L},
        {"2147483647", 2147483647L},
        {"-2147483648", -2147483648L},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"12a", std::nullopt},
        {" 1", std::nullopt},
        {"1,2", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(optScanIscNumber(c.text), c.value) << c.text;
}

TEST(IscNumberScan, ScansReplyValues) {
    EXPECT_EQ(optScanIscNumbers("120,-45"), (std::vector<long>{120, -45}));
    EXPECT_EQ(optScanIscNumbers("0,1,2,3,4"), (std::vector<long>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(optScanIscNumbers("120,"));
    EXPECT_FALSE(optScanIscNumbers(",1"));
    EXPECT_FALSE(optScanIscNumbers("YFA"));
    EXPECT_EQ(sIscReplyText("120,-45r\r"), "120,-45");
    EXPECT_EQ(sIscReplyText("00\r"), "0");
    EXPECT_EQ(sIscReplyText("\r"), "");
    EXPECT_EQ(sIscReplyText("cut"), "cut");
}

TEST(IscMotionProfile, RampsRunsAndStopsAtTheTarget) {
    // 0 to 1000 steps/s at 1000 steps/s^2 needs 500 steps each way; 2000 steps leave 1000 at full speed.
    const TIscMotionProfile p(10.0, 100.0, 2000.0, 0.0, 1000.0, 1000.0);
    EXPECT_DOUBLE_EQ(p.dEnd(), 10.0 + 1.0 + 1.0 + 1.0);
    EXPECT_DOUBLE_EQ(p.dPosition(9.0), 100.0);
    EXPECT_DOUBLE_EQ(p.dPosition(11.0), 600.0);
    EXPECT_DOUBLE_EQ(p.dSpeed(11.5), 1000.0);
    EXPECT_DOUBLE_EQ(p.dPosition(12.0), 1600.0);
    EXPECT_DOUBLE_EQ(p.dPosition(20.0), 2100.0);
    EXPECT_FALSE(p.bRunning(13.0));

    // Too short for full speed: a triangle with its peak at sqrt(a * d).
    const TIscMotionProfile t(0.0, 0.0, -1000.0, 0.0, 10000.0, 1000.0);
    EXPECT_NEAR(t.dEnd(), 2.0, 1e-9);
    EXPECT_NEAR(t.dPosition(1.0), -500.0, 1e-9);

    // A start/stop speed at or above the speed runs at constant speed.
    const TIscMotionProfile c(0.0, 0.0, 300.0, 500.0, 100.0, 1000.0);
    EXPECT_DOUBLE_EQ(c.dEnd(), 3.0);
    EXPECT_DOUBLE_EQ(c.dPosition(1.5), 150.0);
}

TEST(IscMotionProfile, RampsDownFromTheSpeedItHas) {
    const TIscMotionProfile p(0.0, 0.0, 10000.0, 100.0, 1000.0, 1000.0);
    const TIscMotionProfile down = p.rampDown(5.0); // at full speed, position 500.5 + 4.5 * 1000 - ...
    EXPECT_NEAR(down.dEnd(), 5.0 + 0.9, 1e-9);
    EXPECT_NEAR(down.dTarget() - p.dPosition(5.0), 1000.0 * 0.9 - 0.5 * 1000.0 * 0.81, 1e-6);
    // Near the end the ramp down keeps the planned target.
    EXPECT_NEAR(p.rampDown(p.dEnd() - 0.01).dTarget(), 10000.0, 1e-6);
}

} // namespace
