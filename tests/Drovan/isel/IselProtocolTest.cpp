// The pure pieces of the Isel protocol: hexadecimal counters, the position reply, the motion
// commands, status characters and texts, and the reply reading with its deadlines.
#include "Drovan/isel/IselProtocol.h"
#include "Drovan/isel/IselReplyReader.h"
#include "tests/support/ByteBursts.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(IselHex, SignExtendedCountersAndRefusedTexts) {
    // The sign comes from the top bit of the text as long as it is, not from a fixed width: FFFF38
    // is 24 bits wide and gives 0xFFFF38 - 0x1000000 = -200, "ff" is 8 bits wide and gives -1,
    // while "7" has its top bit clear and stays 7.
    const std::vector<std::pair<const char*, long>> good = {
        {"FFFF38", -200},      {"0000C8", 200},     {"000000", 0},
        {"800000", -8388608},  {"7FFFFF", 8388607}, {"FFFFFFFF", -1},
        {"80000000", INT_MIN}, {"ff", -1},          {"7", 7}};
    for (const auto& [text, expected] : good) {
        // A value that no case expects, so an output left unwritten is noticed.
        long value = 12345;
        EXPECT_TRUE(isel::bHexToLong(text, value)) << text;
        EXPECT_EQ(value, expected) << text;
    }
    // A leading blank and a minus sign are refused although strtol would take them, and nine
    // digits no longer fit 32 bits. The output must keep its old value in each case.
    for (const char* bad : {"", "12G", " 12", "123456789", "-1"}) {
        long value = 12345;
        EXPECT_FALSE(isel::bHexToLong(bad, value)) << bad;
        EXPECT_EQ(value, 12345) << bad;
    }
}

TEST(IselPositionReply, ThreeSignedCountersAfterTheStatusDigit) {
    isel::TPositions p;
    // The 19 characters split into the status 0 and the counters 0003E8, FFFF38 and 000000, which
    // are 1000, -200 and 0.
    ASSERT_TRUE(isel::bParsePositionReply("00003E8FFFF38000000", p));
    EXPECT_EQ(p.ulStatus, 0u);
    EXPECT_EQ(p.lX, 1000);
    EXPECT_EQ(p.lY, -200);
    EXPECT_EQ(p.lZ, 0);
    // In order: empty, status only, one character short, a status that is no digit, and a G inside
    // the second counter.
    for (const char* bad : {"", "0", "00003E8FFFF3800000", "X0003E8FFFF38000000", "00003E8FFFG38000000"})
        EXPECT_FALSE(isel::bParsePositionReply(bad, p)) << bad;
}

TEST(IselCommands, MotionPairsForEveryAxisInUse) {
    isel::TMotionRequest request;
    request.iDevice = 0;
    request.uAxesInUse = isel::kAxisX | isel::kAxisY;
    request.iAxis = isel::kAxisY;
    request.lValue = 1000;
    request.lSpeed = 500;
    // Each axis in use gets a pair of value and speed, so X is listed with 0 although only Y
    // moves.
    EXPECT_EQ(isel::sMotionCommand(request), "@0A0,500,1000,500");

    request.cCommand = 'M';
    request.iDevice = 3;
    request.uAxesInUse = 7;
    request.lCached[0] = 11;
    request.lCached[1] = 22;
    request.lCached[2] = 33;
    // With 'M' the axes at rest repeat their cached values 11 and 33. With three axes in use the
    // command has four pairs, the Z pair being sent twice.
    EXPECT_EQ(isel::sMotionCommand(request), "@3M11,500,1000,500,33,500,33,500");
    request.iAxis = isel::kAxisZ;
    // When Z itself moves, 'M' carries the new target in both Z pairs.
    EXPECT_EQ(isel::sMotionCommand(request), "@3M11,500,22,500,1000,500,1000,500");
    request.cCommand = 'A';
    // With 'A' the axes at rest get 0 instead of their cached values, and so does the second Z
    // pair, which therefore differs from the first.
    EXPECT_EQ(isel::sMotionCommand(request), "@3A0,500,0,500,1000,500,0,500");

    const long speeds[3] = {30, 40, 50};
    EXPECT_EQ(isel::sReferenceSpeedCommand(3, 7, speeds), "@3d30,40,50");
    // Mask 1 selects X alone, so only the first of the three speeds is sent.
    EXPECT_EQ(isel::sReferenceSpeedCommand(0, 1, speeds), "@0d30");
}

TEST(IselStatus, StatusCharactersAndTheirTexts) {
    EXPECT_EQ(isel::ulStatusOfReply(""), 0u);
    EXPECT_EQ(isel::ulStatusOfReply("0"), 0u);
    // The status is kept as the character code, 50 for '2', and not as the number 2. Only "0" and
    // an empty reply become 0.
    EXPECT_EQ(isel::ulStatusOfReply("2"), static_cast<unsigned long>('2'));
    EXPECT_EQ(isel::ulStatusOfReply("F"), static_cast<unsigned long>('F'));
    EXPECT_EQ(isel::sErrorText(0), "Kein Fehler");
    EXPECT_EQ(isel::sErrorText('0'), "Kein Fehler");
    EXPECT_EQ(isel::sErrorText('B'), "Kein Fehler");
    // Number 2 and character '2' are different errors here. Passing a digit's value where its
    // character code is meant would report a timeout instead of a limit switch.
    EXPECT_EQ(isel::sErrorText(2), "TimeOut im Empfang");
    EXPECT_EQ(isel::sErrorText(3), "TimeOut in Reaktionszeit der Steuerung");
    EXPECT_EQ(isel::sErrorText('2'), "Endlagenschalter erreicht");
    EXPECT_EQ(isel::sErrorText('='), "CR Fehler");
    EXPECT_EQ(isel::sErrorText(201), "Empfangsstörung");
    EXPECT_EQ(isel::sErrorText(999), "unbekannter Fehler: 999");
}

using Source = testsupport::BurstSource<isel::TByteSource>;

TEST(IselReplyReader, DeadlinesOfTheReplyForms) {
    testsupport::ManualClock clock;
    struct Case {
        std::deque<std::string> bursts;
        int n;
        unsigned long code;
        const char* text;
        unsigned long ms; // time the reading took
    };
    // A positive n asks for that many characters, -1 reads until the line falls silent, and 0
    // waits just 50 ms and accepts silence. Each burst costs 1 ms and the 500 ms wait starts
    // afresh after it: "0" and "12" with n = -1 take 2 + 500 = 502 ms. Silence is an error only
    // when characters were asked for.
    const std::vector<Case> cases = {
        {{"0"}, 1, 0, "0", 1},
        {{}, 1, isel::kNoReply, "", 500},
        {{}, 0, 0, "", 50},
        {{}, -1, 0, "", 500},
        {{"00003E8", "FFFF38000000"}, 19, 0, "00003E8FFFF38000000", 2},
        {{"00003E8"}, 19, isel::kReplyIncomplete, "00003E8", 501},
        {{"0", "12"}, -1, 0, "012", 502},
        {{std::string(300, '7')}, -1, isel::kLineDisturbed, nullptr, 0},
    };
    // The clock runs on from case to case, so each duration is measured from its own start.
    for (const auto& c : cases) {
        Source source(testsupport::ByteBursts(c.bursts));
        const unsigned long start = clock.ticks();
        const isel::TReadResult r = isel::readReply(source, c.n);
        EXPECT_EQ(r.ulCode, c.code) << c.n;
        if (c.text) {
            EXPECT_EQ(r.sText, c.text);
            EXPECT_EQ(clock.ticks() - start, c.ms) << c.text;
        } else {
            // 300 characters exceed the limit: the text is cut at kMaxReply and the reading ends
            // as disturbed. The duration of this case is not compared.
            EXPECT_EQ(r.sText.size(), static_cast<size_t>(isel::kMaxReply));
        }
    }
}

} // namespace
