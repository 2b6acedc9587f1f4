#include "sim/isc/IscCheckSum.h"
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

} // namespace
