// The IK 220 encoder against the stand-in card library loaded by file name: readings with
// fractions and signs, the initialisation and its failures step by step, the reset modes, the
// bounded latch, the lock between threads, and a library that is missing or lacks an entry point.
#include "Drovan/ik220/encIK220.h"
#include "services/lxexception.h"
#include "tests/Drovan/ik220/Ik220Card.h"
#include "tests/support/ExpectError.h"
#include "tests/support/ManualClock.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

using testsupport::thrownMessage;

// Error codes the tests expect to be thrown: kCard for device numbers, card calls and readings,
// kConfig for a missing entry point and for the lock that timed out.
constexpr unsigned long kCard = 0x9100000;
constexpr unsigned long kConfig = 0x5100000;

// Gives the test the address of the encoder's own lock flag, so that it can hold the lock from
// outside as a second user would.
class TExposedEncoder : public TIK220Encoder {
public:
    using TIK220Encoder::TIK220Encoder;
    int* lockFlag() { return &iLock; }
};

class IK220Encoder : public testing::Test {
protected:
    // The error record outlives the exception that was caught, so it is cleared here and does not
    // reach the next test.
    void TearDown() override { lx::deleteError(); }

    testsupport::ManualClock clock;
    ik220test::TCard card;
};

TEST_F(IK220Encoder, ReadingsKeepHundredthsOfACountAndTruncateTowardsZero) {
    TIK220Encoder encoder(nullptr, 0.0, 10.0);
    // The mode is chosen before SetDevice because SetDevice already performs the reset that
    // belongs to it.
    encoder.SetResetMode(1);
    encoder.SetDevice(2);
    const std::pair<double, long> readings[] = {{12.345, 1234}, {-0.005, 0}, {-2.5, -250}, {0, 0}};
    for (const auto& [counts, code] : readings) {
        card.setScale(2, counts);
        EXPECT_EQ(encoder.ReadCodeIndex(), code) << counts;
    }
    card.setScale(2, 12.345);
    // The position is built from the truncated code, not from the raw count: 1234 / 100 / 10 =
    // 1.234, while 12.345 / 10 would be 1.2345 and miss the tolerance.
    EXPECT_NEAR(encoder.GetPosition(), 1.234, 1e-9);
    encoder.SetInvers(1);
    EXPECT_NEAR(encoder.GetPosition(), 360 - 1.234, 1e-9);
}

// In the default mode the counter runs on until the mark is crossed. The scale starts at 500, so
// the code is 50000; going to 150 crosses the mark at 200, which becomes zero, and 150 - 200 = -50
// counts gives -5000.
TEST_F(IK220Encoder, SetDeviceInitialisesStartsAndArmsTheResetAtTheReferenceMark) {
    card.setScale(0, 500);
    card.setReferenceMark(0, 200);
    TIK220Encoder encoder(nullptr, 0.0, 1.0);
    encoder.SetDevice(0);
    EXPECT_EQ(card.param(0, 1), 0u);
    EXPECT_EQ(card.param(0, 2), 1u);
    EXPECT_EQ(card.calls("IK220ResetRef"), 1);
    EXPECT_EQ(card.calls("IK220Reset"), 0);
    EXPECT_EQ(encoder.ReadCodeIndex(), 50000); // not zeroed at once
    card.setScale(0, 150);                     // the mark passes: counter 0 at 200
    EXPECT_EQ(encoder.ReadCodeIndex(), -5000);
    // Mode 1 zeroes where the scale stands.
    encoder.SetResetMode(1);
    encoder.ResetPosition();
    EXPECT_EQ(encoder.ReadCodeIndex(), 0);
    EXPECT_EQ(card.calls("IK220Reset"), 1);
}

// Walks through SetDevice one step at a time. A named function is made to fail in the card
// library; a case without one fails by its device number alone.
TEST_F(IK220Encoder, EachFailingStepOfTheInitialisationNamesItself) {
    struct Case {
        const char* function;
        int device;
        int resetMode;
        unsigned long code;
        const char* message;
    };
    // The last case needs reset mode 1, since mode 0 arms IK220ResetRef and does not call
    // IK220Reset. Device 3 is a valid number, but its bit is not in the mask 0x3 set below, so it
    // is reported as not available rather than not valid.
    const Case cases[] = {
        {"IK220Find", 1, 0, kCard, "Error: IK220Find"},
        {"", 16, 0, kCard, "Device number 16 not valid"},
        {"", -1, 0, kCard, "Device number -1 not valid"},
        {"", 3, 0, kCard, "IK220: card 3 not available"},
        {"IK220Init", 1, 0, kCard, "Error: IK220Init card 1"},
        {"IK220Version", 1, 0, kCard, "IK220: IKVersion"},
        {"IK220WritePar", 1, 0, kCard, "IK220WritePar(EncType=0s)"},
        {"IK220Start", 1, 0, kCard, "Error: IK220Start card 1"},
        {"IK220ResetRef", 1, 0, kCard, "Error: IK220ResetRef card 1"},
        {"IK220Reset", 1, 1, kCard, "Error: IK220Reset card 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Clears the forced failure and the presence mask of the previous case before new ones are
        // set.
        card.reset();
        card.setPresent(0x3); // axes 0 and 1
        if (*c.function)
            card.fail(c.function, 1);
        // A fresh encoder for each case, so that no state from an earlier SetDevice can hide a
        // step that fails.
        TIK220Encoder encoder(nullptr, 0.0, 1.0);
        encoder.SetResetMode(c.resetMode);
        EXPECT_EQ(thrownMessage([&] { encoder.SetDevice(c.device); }, c.code), c.message);
        // The lock is free again and the next SetDevice starts anew.
        encoder.SetDevice(1);
        EXPECT_EQ(encoder.ReadCodeIndex(), 0);
    }
}

// The forced failure is used up by one reading, so each case meets only its own. A failing
// IK220WaitLatch is reported with the text of IK220Latch, and a failing IK220Get48 as IKRead32.
TEST_F(IK220Encoder, EachFailingStepOfAReadingNamesItself) {
    TIK220Encoder encoder(nullptr, 0.0, 1.0);
    encoder.SetDevice(4);
    const std::pair<const char*, const char*> cases[] = {
        {"IK220Latch", "Error: IK220Latch card 4"},
        {"IK220WaitLatch", "Error: IK220Latch card 4"},
        {"IK220Get48", "Error: IKRead32 card 4"},
    };
    for (const auto& [function, message] : cases) {
        card.fail(function, 1);
        EXPECT_EQ(thrownMessage([&] { encoder.GetPosition(); }, kCard), message);
    }
    EXPECT_EQ(encoder.ReadCodeIndex(), 0);
}

// The encoder must give up by itself: the error comes no earlier than kLatchTimeoutMs and less
// than 100 ms after it.
TEST_F(IK220Encoder, ALatchThatNeverComesFailsWithinItsDeadline) {
    TIK220Encoder encoder(nullptr, 0.0, 1.0);
    encoder.SetDevice(0);
    card.setNeverLatch(1);
    const unsigned long start = clock.ticks();
    EXPECT_EQ(thrownMessage([&] { encoder.ReadCodeIndex(); }, kCard), "Error: IK220Latch card 0");
    EXPECT_GE(clock.ticks() - start, TIK220Encoder::kLatchTimeoutMs);
    EXPECT_LT(clock.ticks() - start, TIK220Encoder::kLatchTimeoutMs + 100);
    // The library's own waiting call is not entered while no latch has come, so it cannot block
    // past the deadline.
    EXPECT_EQ(card.calls("IK220WaitLatch"), 0);
    card.setNeverLatch(0);
    EXPECT_EQ(encoder.ReadCodeIndex(), 0);
}

// The code has to fit 32 signed bits. 21474836.47 counts give 2147483647, the largest value that
// fits; -30000000 counts would give -3000000000, below the smallest, and are reported instead of
// wrapping round.
TEST_F(IK220Encoder, ACounterBeyondTheCodeRangeIsAnError) {
    TIK220Encoder encoder(nullptr, 0.0, 1.0);
    encoder.SetResetMode(1);
    encoder.SetDevice(0);
    card.setScale(0, 21474836.47);
    EXPECT_EQ(encoder.ReadCodeIndex(), 2147483647);
    card.setScale(0, -30000000.0);
    EXPECT_THAT(thrownMessage([&] { encoder.ReadCodeIndex(); }, kCard),
                testing::StartsWith("IK220: counter of card 0 out of range"));
}

TEST_F(IK220Encoder, AReadingWaitsForTheLockOfAnotherThreadAtMost5000Ms) {
    TExposedEncoder encoder(nullptr, 0.0, 1.0);
    encoder.SetDevice(0);
    // Taken before the thread starts, so the reader is certain to find the lock occupied.
    TIK220Lock held(encoder.lockFlag());
    unsigned long code = 0;
    std::string message;
    unsigned long waited = 0;
    std::thread reader([&] {
        const unsigned long start = clock.ticks();
        code = testsupport::thrownCode([&] { encoder.GetPosition(); });
        // Picked up in the reader thread, right after the call that failed there.
        message = lx::errorMessage();
        waited = clock.ticks() - start;
    });
    // The join also orders the thread's writes before the checks below, so the plain locals need
    // no further synchronisation.
    reader.join();
    EXPECT_EQ(code, kConfig);
    EXPECT_EQ(message, "Timeout Lock");
    EXPECT_GE(waited, TIK220Lock::kTimeoutMs);
    EXPECT_EQ(*encoder.lockFlag(), 1); // the waiter did not take it
}

class IK220Library : public testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("LX_LIBRARY_PATH");
        // Copied into a string because a later setenv may invalidate the pointer getenv returned.
        saved = path ? path : "";
    }
    void TearDown() override {
        setenv("LX_LIBRARY_PATH", saved.c_str(), 1);
        lx::deleteError();
    }
    std::string saved;
};

// The entry points are bound in the constructor, so an incomplete library shows up there and not
// at the first reading.
TEST_F(IK220Library, ALibraryWithoutAnEntryPointTheEncoderCallsFailsTheConstruction) {
    setenv("LX_LIBRARY_PATH", LX_IK220_INCOMPLETE_DIR, 1);
    EXPECT_THAT(thrownMessage([] { TIK220Encoder encoder(nullptr, 0.0, 1.0); }, kConfig),
                testing::EndsWith("function IK220Get48 not found"));
}

// Fixed places in the table pin its order: a name added or dropped before index 82 shifts the
// entries behind it and breaks a check.
TEST(IK220Names, TheBinderKnowsTheCardLibrarysNamesInOrder) {
    EXPECT_STREQ(TIK220Encoder::kFunctionNames[0], "IK220Find");
    EXPECT_STREQ(TIK220Encoder::kFunctionNames[16], "IK220WaitLatch");
    EXPECT_STREQ(TIK220Encoder::kFunctionNames[41], "IK220WritePar");
    EXPECT_STREQ(TIK220Encoder::kFunctionNames[82], "IK220SetLatExt");
}

} // namespace
