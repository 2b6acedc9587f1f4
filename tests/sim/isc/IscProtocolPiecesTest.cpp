/*
 * Checks the framing and number parsing rules of the ISC protocol on fixed strings, without a line
 * or a simulator. A frame is its text, one check sum character and a carriage return; the scanners
 * take reply text apart and give no value for malformed input.
 */
#include "sim/isc/IscCheckSum.h"
#include "sim/isc/IscNumberScan.h"

#include <gtest/gtest.h>

namespace {

using namespace iscsim;

TEST(IscCheckSum, FramesTheLineExamplesByteForByte) {
    EXPECT_EQ(iscFrame("!"), std::string("\x21\x21\x0D"));
    EXPECT_EQ(iscFrame("!F"), std::string("\x21\x46\x67\x0D"));
    // 0x46 + 0x41 + 0x31 + 0x30 + 0x30 = 0x118; the low seven bits are 0x18, and with bit 0x20 set
    // that gives 0x38, the character 8.
    EXPECT_EQ(iscFrame("FA100"), std::string("FA100\x38\x0D"));
    // The address prefix of a network frame counts: 0x24 + 0x33 + 0x21 = 0x78.
    EXPECT_EQ(iscFrame("$3!"), std::string("$3!x\r"));
    // Sums beyond 127 wrap, and bit 0x20 keeps the character printable.
    EXPECT_EQ(checkSumCharacter("YFA"), '`');
    EXPECT_EQ(checkSumCharacter(""), ' ');
    EXPECT_EQ(checkSumCharacter(std::string(1, '\x60')), '\x60');
    // Setting bit 0x20 makes 0x40 and 0x60 share one check sum character.
    EXPECT_EQ(checkSumCharacter(std::string(1, '\x40')), '\x60');
}

TEST(IscCheckSum, ChecksTheLastCharacterOfABody) {
    EXPECT_TRUE(checkSumMatches("!!"));
    EXPECT_TRUE(checkSumMatches("FA1008"));
    EXPECT_FALSE(checkSumMatches("FA1009"));
    // There is no last character to compare, so an empty body cannot match.
    EXPECT_FALSE(checkSumMatches(""));
    EXPECT_TRUE(checkSumMatches(" ")); // empty command with its check sum
}

TEST(IscNumberScan, ScansNumbersStrictly) {
    struct Case {
        const char* text;
        std::optional<long> value;
    };
    // Values are held to 32 bits even where long is wider: 2147483648 is one too many.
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
        EXPECT_EQ(scanNumber(c.text), c.value) << c.text;
}

TEST(IscNumberScan, ScansReplyValues) {
    EXPECT_EQ(scanNumbers("120,-45"), (std::vector<long>{120, -45}));
    EXPECT_EQ(scanNumbers("0,1,2,3,4"), (std::vector<long>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(scanNumbers("120,"));
    EXPECT_FALSE(scanNumbers(",1"));
    EXPECT_FALSE(scanNumbers("YFA"));
    // The character before the return is dropped without being checked: the sum of "120,-45" would
    // give u, not r. Text without a return stays whole, as "cut" shows.
    EXPECT_EQ(replyText("120,-45r\r"), "120,-45");
    EXPECT_EQ(replyText("00\r"), "0");
    EXPECT_EQ(replyText("\r"), "");
    EXPECT_EQ(replyText("cut"), "cut");
}

} // namespace
