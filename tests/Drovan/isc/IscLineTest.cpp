/*
 * Checks the text layer of the serial protocol: building frames with their check sum, taking
 * numbers and error codes out of replies, and telling a command's own answer from that of another
 * command. These parts are called on literal strings, with no line behind them. The last test
 * feeds isc::readReply from a scripted byte source and checks how each reading ends. A driver
 * reports an error code either by returning it or by throwing 0x9000000 plus the code, as
 * SetShowMessage decides, so the tests of error texts set that switch first.
 */
#include "Drovan/isc/IscLine.h"
#include "Drovan/isc/IscReplyReader.h"
#include "Drovan/isc/Iscnet.h"
#include "services/LxTime.h"
#include "tests/support/ByteBursts.h"
#include "tests/support/ExpectError.h"
#include "tests/support/ManualClock.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(IscLine, FramesTheCommandsByteForByte) {
    char frame[isc::kLineSize];
    EXPECT_EQ(isc::iBuildFrame(frame, "", "!"), 3);
    EXPECT_EQ(std::string(frame), "\x21\x21\x0D");
    // The check sum is the low seven bits of the sum of the characters, raised by 0x20 where that
    // would give a control character. "!F" gives 0x21 + 0x46 = 0x67, while "FA100" gives 0x118,
    // which is cut to 0x18 and sent as 0x38.
    isc::iBuildFrame(frame, "", "!F");
    EXPECT_EQ(std::string(frame), "\x21\x46\x67\x0D");
    isc::iBuildFrame(frame, "", "FA100");
    EXPECT_EQ(std::string(frame), "FA100\x38\x0D");
    // The address prefix is covered by the check sum: 0x24 + 0x33 + 0x21 = 0x78.
    isc::iBuildFrame(frame, "$3", "!");
    EXPECT_EQ(std::string(frame), "$3!x\r");
    // 254 characters plus check sum, carriage return and terminating zero need 257 bytes. A frame
    // that does not fit is refused as a whole and leaves an empty string, so no cut command stays
    // in the buffer.
    EXPECT_EQ(isc::iBuildFrame(frame, "", std::string(254, 'A').c_str()), -1);
    EXPECT_STREQ(frame, "");
}

TEST(IscLine, ScansTheNumbersOfReplies) {
    TIscNetDriver driver;
    struct Case {
        const char* reply;
        bool ok;
        long value;
    };
    // The character before the carriage return is the check sum and no part of the number, so
    // "33\r" has the value 3. Without a carriage return nothing is taken off and "12" stays 12.
    const Case single[] = {
        {"3\x33\r", true, 3}, {"0,\r", true, 0},    {"-45x\r", true, -45},
        {" 12 \r", true, 12}, {"12", true, 12},     {"RA?\r", false, 0},
        {"?5t\r", false, 0},  {"", false, 0},       {"x\r", false, 0},
        {"-\r", false, 0},    {"1 2x\r", false, 0}, {"99999999999999999999x\r", false, 0},
        {"1,2x\r", false, 0},
    };
    for (const Case& c : single) {
        // No case expects -7, so a scan that reports success without storing a value is noticed.
        long value = -7;
        char text[isc::kLineSize];
        std::snprintf(text, sizeof text, "%s", c.reply);
        EXPECT_EQ(driver.StringScan(text, &value), c.ok ? 0 : 1) << c.reply;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.reply;
        }
    }
    long a = 0, b = 0;
    char pair[] = "120,-45c\r";
    ASSERT_EQ(driver.StringScan(pair, &a, &b), 0);
    EXPECT_EQ(a, 120);
    EXPECT_EQ(b, -45);
    // The count of numbers must match the count of targets: one too few, one too many or an empty
    // place beside the comma all fail.
    for (const char* bad : {"120\r", "1,2,3x\r", ",5x\r", "5,x\r", "3BYFA\r"}) {
        char text[isc::kLineSize];
        std::snprintf(text, sizeof text, "%s", bad);
        EXPECT_EQ(driver.StringScan(text, &a, &b), 1) << bad;
    }
    // 4294967296 is 2 to the power of 32 and would become 0 if it were cut to a 32-bit int, so the
    // scan has to refuse it.
    int small = 0;
    char big[] = "4294967296x\r";
    EXPECT_EQ(driver.StringScan(big, &small), 1);
    char fits[] = "-17x\r";
    EXPECT_EQ(driver.StringScan(fits, &small), 0);
    EXPECT_EQ(small, -17);
}

TEST(IscLine, ErrorCodesOfRepliesAndErrorReplies) {
    TIscNetDriver driver;
    char e7[] = "E7x\r";
    char xia[] = "XIA\r";
    char empty[] = "";
    // A number too long for an integer type is reported as 999999 instead of overflowing.
    char huge[] = "?99999999999999999999";
    EXPECT_EQ(driver.GetErrorCode(e7), 7);
    EXPECT_EQ(driver.GetErrorCode(xia), 1);
    EXPECT_EQ(driver.GetErrorCode(empty), 1);
    EXPECT_EQ(driver.GetErrorCode(huge), 999999);
    EXPECT_EQ(isc::ulErrorReplyNumber("?5t\r"), 5u);
    EXPECT_EQ(isc::ulErrorReplyNumber("?21\"\r"), 21u);
    // "?99" carries the check sum '1'; it is not part of the number.
    EXPECT_EQ(isc::cCheckSum("?99"), '1');
    EXPECT_EQ(isc::ulErrorReplyNumber("?991\r"), 99u);
    EXPECT_EQ(isc::ulErrorReplyNumber("??\r"), 0u);
}

TEST(IscLine, RepliesOfOtherCommandsAreRecognisedByFormAndLetters) {
    struct Case {
        const char* reply;
        const char* command;
        const char* check;
        bool other;
    };
    // The expected form depends on the command: "!" wants one number, "!F" wants two, and "FA7"
    // wants the letters "YFA". Error replies and the completion message "RA3" are not taken for
    // another command's answer, and with an empty check text "YMA" passes too.
    const Case cases[] = {
        {"YFA8\r", "FA7", "YFA", false}, {"YIA0\r", "FA7", "YFA", true}, {"0x\r", "FA7", "YFA", true},
        {"?3t\r", "FA7", "YFA", false},  {"XFA\r", "FA7", "YFA", false}, {"E7x\r", "IA2", "YIA", false},
        {"GAh\r", "GA0", "GA", false},   {"YK+\r", "GA0", "GA", true},   {"0x\r", "!", "!", false},
        {"7,0x\r", "!", "!", true},      {"YFA8\r", "!", "!", true},     {"7,0x\r", "!F", "!", false},
        {"0x\r", "!F", "!", true},       {"RA3\r", "!", "!", false},     {"YMA\r", "MA0", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isc::bAnswersAnother(c.reply, c.command, c.check), c.other)
            << c.reply << " to " << c.command;
}

TEST(IscLine, TimeOutsStayErrorsHoweverOftenTheyOccur) {
    TIscNetDriver net;
    TIscStepDriver base;
    net.SetShowMessage(0);
    base.SetShowMessage(0);
    // The code must stay 200 on each repetition; a driver that gave up reporting after some number
    // of time-outs would fail here.
    for (int call = 1; call <= 12; ++call) {
        EXPECT_EQ(net.GetErrorString(200), 200u) << call;
        EXPECT_STREQ(net.cpGetErrorText(), "Vexa-timeout, 1000ms");
        EXPECT_EQ(base.GetErrorString(200), 200u) << call;
    }
    net.SetShowMessage(1);
    const std::string message =
        testsupport::thrownMessage([&] { net.GetErrorString(200); }, 0x9000000ul + 200);
    EXPECT_NE(message.find("'Vexa-timeout, 1000ms'\nOut: 'No OutCommand'\nIn: 'No InCommand'"),
              std::string::npos)
        << message;
}

TEST(IscLine, BothErrorTablesGiveTheirTexts) {
    TIscNetDriver net;
    TIscStepDriver base;
    net.SetShowMessage(0);
    base.SetShowMessage(0);
    struct Case {
        unsigned long code;
        const char* baseText;
        const char* netText;
    };
    // One code can have different meanings in the two drivers, as 10 has, so the texts are
    // compared per driver. A code missing from a table gives "unbekannter Fehler" with its number,
    // and GetErrorString still returns the code itself.
    const Case cases[] = {
        {0, "Kein Fehler", "Kein Fehler"},
        {5, "ISC-timeout, cmdMAXNUMBERms", "ISC-timeout, 100ms"},
        {10, "Referenz fuer Achse A nicht gefunden", "Achse A lief noch, kein Start"},
        {11, "Referenz fuer Achse B nicht gefunden",
         "Startbedingung für Achse A nicht erfüllt\n(Endlage, Endstufe oder keine ISC-Freigabe)"},
        {21, "unbekannter Fehler: 21",
         "Startbedingung für Achse B nicht erfüllt\n(Endlage, Endstufe oder keine ISC-Freigabe)"},
        {100, "unbekannter Fehler: 100", "Fehler in der Netzwerkzuweisung"},
        {201, "Kommunikation durch Fertigmeldung\ngestört", "Kommunikation durch Fertigmeldung\ngestört"},
        {202, "Parameter kann nicht extrahiert werden", "unbekannter Fehler: 202"},
        {999, "unbekannter Fehler: 999", "unbekannter Fehler: 999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base.GetErrorString(c.code), c.code);
        EXPECT_STREQ(base.cpGetErrorText(), c.baseText);
        EXPECT_EQ(net.GetErrorString(c.code), c.code);
        EXPECT_STREQ(net.cpGetErrorText(), c.netText);
    }
}

using BurstSource = testsupport::BurstSource<isc::TByteSource>;

TEST(IscReplyReader, EndsEachKindOfReplyInItsResult) {
    testsupport::ManualClock clock;
    struct Case {
        std::deque<std::string> bursts;
        // With 5 exactly five bytes are expected, as for an echo. With -1 the reading goes up to
        // the carriage return and silence is a time-out; with 0 silence is the normal result None,
        // but a reply that has begun must still be completed.
        int n;
        isc::EReply result;
        unsigned long number;
    };
    const Case cases[] = {
        {{"YIAK\r"}, -1, isc::EReply::Ok, 0},
        {{}, 0, isc::EReply::None, 0},
        {{}, -1, isc::EReply::TimedOut, 0},
        {{"YI"}, -1, isc::EReply::TimedOut, 0}, // cut: no carriage return within the period
        {{"YI"}, 0, isc::EReply::TimedOut, 0},
        {{"Y", "IAK\r"}, -1, isc::EReply::Ok, 0}, // the rest a little later
        {{"YIAK\rRA3\r"}, -1, isc::EReply::Completion, 0},
        {{"?5t\r"}, 0, isc::EReply::ErrorReply, 5},
        {{"$3!x\r"}, 5, isc::EReply::Ok, 0},
        {{"$3\r"}, 5, isc::EReply::Short, 0},
        {{"$3!x"}, 5, isc::EReply::TimedOut, 0},
        {{"$3\rRA"}, 5, isc::EReply::Completion, 0},
        {{std::string(400, '7')}, -1, isc::EReply::TimedOut, 0}, // never more than the buffer
    };
    for (const Case& c : cases) {
        BurstSource source(testsupport::ByteBursts(c.bursts));
        char in[isc::kLineSize];
        const unsigned long start = lx::timeGetTime();
        const isc::TReply reply = isc::readReply(source, in, c.n);
        EXPECT_EQ(reply.eResult, c.result) << (c.bursts.empty() ? "" : c.bursts.front());
        EXPECT_EQ(reply.ulNumber, c.number);
        // The count stays strictly below the buffer size to leave room for the terminating zero,
        // which the next check finds right behind the last counted byte.
        EXPECT_LT(reply.iBytes, isc::kLineSize);
        EXPECT_EQ(std::strlen(in), static_cast<std::size_t>(reply.iBytes));
        EXPECT_LE(lx::timeGetTime() - start, 2100u) << "deadline";
    }
}

} // namespace
