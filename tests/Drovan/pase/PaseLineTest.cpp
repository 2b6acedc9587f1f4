// The pure pieces of the Pase protocol: reply values, error texts and the reading of a reply from
// bytes that arrive in bursts, on the manual clock.
#include "Drovan/pase/PaseLine.h"
#include "Drovan/pase/PaseReplyReader.h"
#include "tests/support/ByteBursts.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// An accepted reply is one letter, an optional sign, at least one digit and a single ';' as its
// last character. A missing digit, a stray character, a second ';' or a number too large for a
// long makes the scan return false.
TEST(PaseLine, ReplyValues) {
    struct Case {
        const char* reply;
        bool ok;
        long value;
    };
    const Case cases[] = {
        {"d+0012;", true, 12},
        {"d-35;", true, -35},
        {"b8388864;", true, 8388864},
        {"E+8;", true, 8},
        {"d+12A4;", false, 0},
        {"d+12:4;", false, 0}, // characters below '9' that are no digits
        {"d+1 2;", false, 0},
        {"d+12", false, 0}, // no ';'
        {"E;", false, 0},
        {"d+;", false, 0},
        {"d;", false, 0},
        {";", false, 0},
        {"", false, 0},
        {"d+99999999999999999999;", false, 0},
        {"d+1;;", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // No case expects -1, so a scan that reports success without storing a number fails the
        // comparison below.
        long value = -1;
        EXPECT_EQ(pase::bScanReplyValue(c.reply, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(PaseLine, CommandTexts) {
    char out[pase::kLineSize];
    // A value goes out with an explicit sign, '+' included, while the overload without a value
    // writes just the letter and ';'.
    pase::vFormatCommand(out, 'q', 1200);
    EXPECT_STREQ(out, "q+1200;");
    pase::vFormatCommand(out, 'q', -35);
    EXPECT_STREQ(out, "q-35;");
    pase::vFormatCommand(out, 'b');
    EXPECT_STREQ(out, "b;");
}

TEST(PaseLine, ErrorTextsDependOnTheProgramDateForCode13) {
    // Code 13 changes its meaning with the program date: 20080127 gives the security text, one day
    // earlier gives the German text about the cylinder. Only the first 34 characters of the former
    // are compared.
    EXPECT_EQ(pase::sErrorText(13, 20080127).substr(0, 34), "Security protection has been activ");
    EXPECT_EQ(pase::sErrorText(13, 20080126), "Hubzylinder nicht oben (keine Drehbewegung möglich)");
    EXPECT_EQ(pase::sErrorText(4, 0), "Communication error");
    EXPECT_EQ(pase::sErrorText(200, 0), "Communication timeout");
    EXPECT_EQ(pase::sErrorText(42, 0), "Unknown error code: 42");
}

class PaseReplyReading : public testing::Test {
protected:
    // Each call builds a fresh source from its bursts and notes the start tick just before
    // reading. The text lands in the shared buffer, so check it before the next read overwrites
    // it.
    pase::TReply read(std::deque<std::string> bursts, int number) {
        testsupport::BurstSource<pase::TByteSource> source{testsupport::ByteBursts(std::move(bursts))};
        start = clock.ticks();
        return pase::readReply(source, in, number);
    }
    unsigned long took() { return clock.ticks() - start; }

    testsupport::ManualClock clock;
    char in[pase::kLineSize];
    unsigned long start = 0;
};

TEST_F(PaseReplyReading, ARepliesEndsWithItsSemicolon) {
    const pase::TReply reply = read({"d+12", "34;", "b+1;"}, 256);
    EXPECT_EQ(reply.eResult, pase::EReply::Ok);
    EXPECT_STREQ(in, "d+1234;");
}

TEST_F(PaseReplyReading, DeadlinesOfTheFirstAndTheFollowingBytes) {
    // With no byte at all the wait ends after 1000 ticks and reports NoByte; once some bytes have
    // come, the same silence counts as Incomplete and the partial text stays in the buffer.
    EXPECT_EQ(read({}, 256).eResult, pase::EReply::NoByte);
    EXPECT_EQ(took(), 1000u);
    const pase::TReply cut = read({"d+12"}, 256);
    EXPECT_EQ(cut.eResult, pase::EReply::Incomplete);
    EXPECT_STREQ(in, "d+12");
    EXPECT_EQ(took(), 1001u);
    EXPECT_EQ(read({"d+12"}, 30).eResult, pase::EReply::Incomplete);
}

TEST_F(PaseReplyReading, ACountEndsTheReply) {
    EXPECT_EQ(read({"d+1234;"}, 3).eResult, pase::EReply::Ok);
    EXPECT_STREQ(in, "d+1");
    // A count of 0 does not end the reply. 400 sevens without a ';' fill the buffer up to
    // kLineSize - 1 bytes, which leaves room for the terminating zero.
    const pase::TReply longest = read({std::string(400, '7')}, 0);
    EXPECT_EQ(longest.eResult, pase::EReply::Incomplete);
    EXPECT_EQ(longest.iBytes, pase::kLineSize - 1);
}

} // namespace
