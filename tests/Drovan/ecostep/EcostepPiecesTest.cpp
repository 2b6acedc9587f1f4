// The pure pieces of the Ecostep driver: the telegram check byte and reader, the error register
// texts and the unit conversions.
#include "Drovan/ecostep/EcostepDrvBase.h"
#include "Drovan/ecostep/EcostepErrorText.h"
#include "Drovan/ecostep/EcostepTelegram.h"
#include "tests/support/ExpectError.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ecostep::EFeed;
using ecostep::TTelegram;

// Takes the node and up to eight data bytes, fills the rest with zeros, and lets buildTelegram
// append the check byte. The resize comes first because nine bytes are read from the vector; a
// longer list would be cut.
TTelegram telegram(std::vector<unsigned char> nine) {
    nine.resize(9);
    return ecostep::buildTelegram(nine[0], nine.data() + 1);
}

// Feeds bytes and returns what the last one gave.
EFeed feed(ecostep::TTelegramReader& reader, const std::vector<unsigned char>& bytes) {
    EFeed last = EFeed::More;
    for (unsigned char b : bytes)
        last = reader.eFeed(b);
    return last;
}

std::vector<unsigned char> bytesOf(const TTelegram& t) {
    return {t.begin(), t.end()};
}

TEST(EcostepTelegram, CheckByteMakesTheSumZero) {
    const unsigned char status[9] = {0x01, 0x40, 0x41, 0x60, 0, 0, 0, 0, 0};
    // 01 + 40 + 41 + 60 is 0xE2, and 0x1E brings the sum to 0x100, whose low byte is zero.
    EXPECT_EQ(ecostep::ucCheckSum(status), 0x1E);
    const unsigned char zeros[9] = {};
    // A sum of zero needs a check byte of 0, since 0x100 does not fit into one byte.
    EXPECT_EQ(ecostep::ucCheckSum(zeros), 0x00);
    EXPECT_EQ(ecostep::sTelegramHex(telegram({0x01, 0x40, 0x41, 0x60}).data(), 10),
              "01 40 41 60 00 00 00 00 00 1e");
}

TEST(EcostepTelegram, ReaderFindsEchoAndAnswerPastStrayBytesAndForeignTelegrams) {
    const TTelegram request = telegram({0x01, 0x40, 0x41, 0x60});
    // The answer repeats the object 0x6041 low byte first; the bytes after the subindex, 37 06,
    // are the value 0x0637.
    const TTelegram answer = telegram({0x01, 0x4B, 0x41, 0x60, 0x00, 0x37, 0x06});

    ecostep::TTelegramReader plain(request);
    EXPECT_EQ(feed(plain, bytesOf(request)), EFeed::Echo);
    EXPECT_EQ(feed(plain, bytesOf(answer)), EFeed::Answer);
    EXPECT_EQ(plain.window(), answer);

    // A stray byte, the echo, another node's answer, then the answer.
    ecostep::TTelegramReader shifted(request);
    std::vector<unsigned char> stream{0x55};
    const auto add = [&](const TTelegram& t) { stream.insert(stream.end(), t.begin(), t.end()); };
    add(request);
    add(telegram({0x02, 0x4B, 0x41, 0x60, 0x00, 0x37, 0x06}));
    add(answer);
    // The whole stream goes in byte by byte, and the answer is recognised on its last byte,
    // although the stray byte has shifted the telegrams out of step.
    EXPECT_EQ(feed(shifted, stream), EFeed::Answer);
    EXPECT_EQ(shifted.window(), answer);
    EXPECT_TRUE(shifted.bEchoSeen());
    // One stray byte and the ten bytes of node 2's telegram. The echo does not count as discarded.
    EXPECT_EQ(shifted.iDiscarded(), 11);

    // The request once more is never its answer, even when it looks like one.
    const TTelegram answerLike = telegram({0x01, 0x42, 0x41, 0x60});
    // The command byte 0x42 could belong to a read answer, so the reader has to compare whole
    // telegrams with its request to tell the repetition from a reply.
    ecostep::TTelegramReader twice(answerLike);
    EXPECT_EQ(feed(twice, bytesOf(answerLike)), EFeed::Echo);
    EXPECT_EQ(feed(twice, bytesOf(answerLike)), EFeed::More);

    // A line without echo: the answer alone.
    ecostep::TTelegramReader noEcho(request);
    EXPECT_EQ(feed(noEcho, bytesOf(answer)), EFeed::Answer);

    // An answer to another object, a download answer to a read and a wrong check byte do not fit.
    for (TTelegram wrong :
         {telegram({0x01, 0x4B, 0x40, 0x60, 0x00, 0x37}), telegram({0x01, 0x60, 0x41, 0x60}), [&] {
              // Raising the check byte by one spoils the sum and leaves the other nine bytes those
              // of the right answer.
              TTelegram t = answer;
              ++t[9];
              return t;
          }()}) {
        // A fresh reader for each telegram, so that a mismatch recorded for one does not carry
        // over to the next.
        ecostep::TTelegramReader reader(request);
        EXPECT_EQ(feed(reader, bytesOf(wrong)), EFeed::More);
        EXPECT_TRUE(reader.bMismatch());
    }
    ecostep::TTelegramReader badSum(request);
    TTelegram corrupt = answer;
    ++corrupt[9];
    feed(badSum, bytesOf(corrupt));
    // bMismatch is also set for telegrams with a good sum, so this query is what tells a corrupted
    // telegram from a foreign one.
    EXPECT_FALSE(badSum.bCheckSumOk());
}

// The kind of request decides which answers fit. The write of 1000 (E8 03) to 0x607A takes the
// acknowledgement 60 and the abort 80, both as Answer, so telling a refusal from success is left
// to the caller. The read answer 43 for the same object is passed over.
TEST(EcostepTelegram, WriteAnswersAndAbortsFitTheirRequest) {
    const TTelegram write = telegram({0x01, 0x23, 0x7A, 0x60, 0x00, 0xE8, 0x03});
    ecostep::TTelegramReader ack(write);
    EXPECT_EQ(feed(ack, bytesOf(telegram({0x01, 0x60, 0x7A, 0x60}))), EFeed::Answer);
    ecostep::TTelegramReader abort(write);
    EXPECT_EQ(feed(abort, bytesOf(telegram({0x01, 0x80, 0x7A, 0x60, 0x00, 0x22, 0x00, 0x00, 0x08}))),
              EFeed::Answer);
    ecostep::TTelegramReader upload(write);
    EXPECT_EQ(feed(upload, bytesOf(telegram({0x01, 0x43, 0x7A, 0x60}))), EFeed::More);
}

// 0x220 is 0x20 plus 0x200, and the texts follow from the lowest bit upwards. With no bit set only
// the register itself remains.
TEST(EcostepErrorText, BitsInOrderAfterTheRegister) {
    EXPECT_EQ(ecostep::sErrorStatusText(0x220),
              "ErrorStatus: 0x220: Reglertemperatur > 80°C; Kurzschluß Phase A; ");
    EXPECT_EQ(ecostep::sErrorStatusText(0x1), "ErrorStatus: 0x1: Interner Fehler 1; ");
    const std::string all = ecostep::sErrorStatusText(0xFFFFFFFF);
    // Searching backwards from position 0 can match at the very beginning only, so this tests a
    // prefix.
    EXPECT_EQ(all.rfind("ErrorStatus: 0xffffffff: Interner Fehler 1; ", 0), 0u);
    EXPECT_NE(all.find("i²*t ist gekommen, Stromgrenze; "), std::string::npos);
    EXPECT_GT(all.size(), 700u); // longer than any fixed line buffer
    EXPECT_EQ(ecostep::sErrorStatusText(0), "ErrorStatus: 0x0: ");
}

// Exposes the conversions with a chosen number of increments per unit.
class TConversions : public TEcostepDriverBase {
public:
    // Sets the scale directly, so the conversions can be tested without a key file or a line.
    explicit TConversions(double incPerUnit) : TEcostepDriverBase(1, 10, 50, 100) {
        dIncPerUnit = incPerUnit;
    }
    void vSetAmplifierCurrent(int amperes) { iMaxAmplifierCurrent = amperes; }
};

// Values are rounded and not cut: with 100 increments per unit, -0.006 gives -0.6 and becomes -1,
// where cutting would give 0.
TEST(EcostepConversions, PositionsRoundToTheNearestIncrementBothWays) {
    TConversions drive(100);
    const struct {
        double position;
        long increments;
    } cases[] = {{10.0, 1000}, {-1.7, -170}, {1.704, 170}, {0.004, 0}, {-0.004, 0}, {-0.006, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(drive.lPositionToDrive(c.position), c.increments) << c.position;
    // 3e7 units are 3e9 increments, more than a signed 32-bit position can hold, so the conversion
    // refuses instead of wrapping.
    EXPECT_EQ(testsupport::thrownCode([&] { drive.lPositionToDrive(3e7); }), lx::kErrConfig);
    lx::deleteError();
}

// These conversions cut the fraction where positions round: speed 10 gives 14563.58 and becomes
// 14563, acceleration 100 gives 142.2 and becomes 142, and current 3000 gives 511.75 and becomes
// 511.
TEST(EcostepConversions, SpeedAccelerationAndCurrent) {
    TConversions drive(22.7556);
    EXPECT_EQ(drive._GetInternalSpeedValue(10), static_cast<long>(10 * 22.7556 * 64));
    // The cut fraction costs less than one step, so converting back gives 9.9996.
    EXPECT_NEAR(drive._GetSpeedValue(drive._GetInternalSpeedValue(10)), 10, 0.01);
    EXPECT_EQ(drive._GetInternalAccelValue(100), static_cast<long>(100 * 22.7556 * 0.0625));
    EXPECT_EQ(drive._GetInternalCurrentValue(3000), 3000L * 2047 / 12000);
    // The amplifier current is the divisor of the scaling, so zero has to be refused before the
    // division.
    drive.vSetAmplifierCurrent(0);
    EXPECT_EQ(testsupport::thrownCode([&] { drive._GetInternalCurrentValue(3000); }), lx::kErrConfig);
    lx::deleteError();
}

} // namespace
