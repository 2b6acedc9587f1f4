/*
 * Checks how encoders turn raw counts into positions and back. A code object converts between
 * counts and values, and the encoder adds its offset, mirrors the value when inverted, and carries
 * wrapping angles across zero. A counting driver, a software counter, a settable angle and a
 * memory port space take the place of hardware, so the expected numbers follow from simple
 * arithmetic.
 */
#include "Drovan/core/Encoder.h"
#include "Drovan/core/Motordrv.h"
#include "TestSupport.h"
#include "platform/PortAccess.h"
#include "services/lxexception.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A two-channel controller that keeps the step counter of each channel.
class TCountingDriver : public TMotorDriver {
public:
    // Each channel has its own counter, so a write or read on the wrong channel shows up in the
    // other one.
    int SetPosA(long steps) override {
        stepsA = steps;
        return 0;
    }
    int SetPosB(long steps) override {
        stepsB = steps;
        return 0;
    }
    long GetPosA() override { return stepsA; }
    long GetPosB() override { return stepsB; }

    long stepsA = 0;
    long stepsB = 0;
};

TEST(StepEncoder, ReadsTheChannelOfItsDevice) {
    TCountingDriver driver;
    driver.vSetDevice(2);
    TStepEncoder encoder(&driver, 10, 100);
    encoder.SetCode(new TStepCode(100));
    driver.stepsB = 250;
    driver.stepsA = 9999;
    // 250 steps / 100 steps per unit + offset 10 = 12.5. The 9999 on channel A must not matter for
    // device 2.
    EXPECT_DOUBLE_EQ(encoder.GetPosition(), 12.5);
    encoder.SetInvers(1);
    EXPECT_DOUBLE_EQ(encoder.GetPosition(), 367.5) << "360 - 2.5 + 10";
    encoder.SetInvers(0);

    EXPECT_EQ(encoder.SetPosition(20), 0);
    EXPECT_EQ(driver.stepsB, 1000) << "100 steps per unit x (20 - 10)";
    EXPECT_EQ(driver.stepsA, 9999);

    encoder.ResetPosition();
    EXPECT_EQ(driver.stepsB, 0);
    EXPECT_DOUBLE_EQ(encoder.GetPosition(), 10.0) << "a reset reads the offset";

    encoder.SetDevice(1);
    driver.stepsA = 50;
    EXPECT_DOUBLE_EQ(encoder.GetPosition(), 10.5) << "any other device is channel A";
}

TEST(StepEncoder, MirroredSetPositionReadsBack) {
    TCountingDriver driver;
    TStepEncoder encoder(&driver, 10, 100);
    encoder.SetCode(new TStepCode(100));
    encoder.SetInvers(1);
    encoder.SetPosition(20);
    // Reading back undoes the mirror: 35000 steps are 350 units, and 360 - 350 + 10 = 20.
    EXPECT_EQ(driver.stepsA, 35000) << "(360 - (20 - 10)) x 100";
    EXPECT_DOUBLE_EQ(encoder.GetPosition(), 20.0);
}

TEST(StepEncoder, WithoutDriverCountsInSoftware) {
    TStepEncoder encoder(nullptr, 1, 4);
    encoder.SetCode(new TStepCode(4));
    encoder.SetPosition(3);
    // (3 - offset 1) x 4 steps per unit = 8. Four more steps make 12, which reads as 12 / 4 + 1 =
    // 4.
    EXPECT_EQ(encoder.iGetSteps(), 8);
    encoder.vAddSteps(4);
    EXPECT_DOUBLE_EQ(encoder.GetPosition(), 4.0);
    encoder.ResetPosition();
    EXPECT_EQ(encoder.iGetSteps(), 0);
}

TEST(StepEncoder, WithoutCodeReadsZeroWhateverItsOffset) {
    TStepEncoder encoder(nullptr, 42, 1);
    // With no code there is no conversion, so setting or resetting the position must leave the
    // offset at 42.
    encoder.SetPosition(7);
    EXPECT_EQ(encoder.GetPosition(), 0.0);
    EXPECT_EQ(encoder.GetToOffset(), 42.0);
    encoder.ResetPosition();
    EXPECT_EQ(encoder.GetToOffset(), 42.0);
}

TEST(PaseEncoder, OwnsAStepCodeOfItsSensitivity) {
    TCountingDriver driver;
    TPaseEncoder encoder(&driver, 0, 200);
    driver.stepsA = 300;
    // No SetCode call is needed: 300 steps / sensitivity 200 = 1.5.
    EXPECT_DOUBLE_EQ(encoder.GetPosition(), 1.5);
}

TEST(StepCode, TruncatesTowardsZero) {
    TStepCode code(10);
    EXPECT_EQ(code.GetCode(1.29), 12);
    // -12.9 becomes -12; rounding down would give -13.
    EXPECT_EQ(code.GetCode(-1.29), -12);
    EXPECT_DOUBLE_EQ(code.GetValue(-15), -1.5);
    EXPECT_EQ(code.GetCode(1e300), 0) << "no step count beyond the range of long";
    TCode base;
    EXPECT_EQ(base.GetValue(5), 1.0);
    EXPECT_EQ(base.GetCode(5), 1);
    EXPECT_EQ(base.bWrap, 0);
}

TEST(GrayCode, ThreeBitsMapEachCodeWordToItsAngle) {
    TGrayCode code(3);
    EXPECT_EQ(code.bWrap, 1);
    // Three bits give 8 steps of 45 degrees. Code word 2 is 3 ^ (3 >> 1), so it marks step 3, and
    // 3 x 45 = 135.
    EXPECT_DOUBLE_EQ(code.GetValue(2), 135.0) << "2 is the Gray code of 3";
    EXPECT_DOUBLE_EQ(code.GetValue(4), 315.0) << "4 is the Gray code of 7";
    EXPECT_DOUBLE_EQ(code.GetValue(0), 0.0);
    EXPECT_DOUBLE_EQ(code.GetValue(-2), -135.0);
    // Three bits end at code word 7; a word beyond the table reads 0 with either sign.
    EXPECT_EQ(code.GetValue(8), 0.0);
    EXPECT_EQ(code.GetValue(-8), 0.0);
    std::set<double> angles;
    for (long c = 0; c < 8; ++c)
        angles.insert(code.GetValue(c));
    EXPECT_EQ(angles.size(), 8u) << "every angle step has exactly one code word";
    // i ^ (i >> 1) is the Gray code of i, so this checks the table in the opposite direction.
    for (long i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ(code.GetValue(i ^ (i >> 1)), i * 45.0);
}

TEST(GrayCode, TheTableBoundIsRefusedWithAClearError) {
    TGrayCode single(0);
    EXPECT_EQ(single.GetValue(0), 0.0) << "2^0 = one code word";
    TGrayCode widest(TGrayCode::kMaxBits);
    // 1 is its own Gray code, so it reads one step of the finest division.
    EXPECT_DOUBLE_EQ(widest.GetValue(1), 360.0 / (1 << 20));
    for (int bits : {-3, -1, 21, 40}) {
        EXPECT_EQ(testsupport::thrownCode([&] { TGrayCode refused(bits); }), lx::kErrConfig) << bits;
        EXPECT_EQ(lx::errorMessage(), "TGrayCode(" + std::to_string(bits) +
                                          "): a Gray code has 0 to 20 bits (a table of 2^bits angles)");
        lx::deleteError();
    }
}

// A wrapping angle code in tenths of a degree, read from a value the test sets.
class TAngleEncoder : public TEncoder {
public:
    TAngleEncoder() : TEncoder(nullptr, 0, 10) {
        auto* code = new TStepCode(10);
        // Marks the code as one that wraps at a full turn, which the zero crossing tests rely on.
        code->bWrap = 1;
        SetCode(code);
    }
    long ReadCodeIndex() override { return tenths; }
    // The direction is set before the reading because it takes part in deciding on which side of
    // zero the value lies.
    double read(double degrees, int direction) {
        tenths = static_cast<long>(degrees * 10);
        SetDirection(direction);
        return GetPosition();
    }
    long tenths = 0;
};

TEST(ZeroCrossing, ReadingsContinueAcrossZeroInBothDirections) {
    struct Step {
        double reading;
        int direction;
        double expected;
    };
    // The encoder remembers its last position, so the order of the readings matters. Going down
    // from 5, a reading of 359 continues as 359 - 360 = -1; going up again from -10, a reading of
    // 1 is plain 1.
    const Step down[] = {{10, -1, 10},   {5, -1, 5},    {359, -1, -1}, {350, -1, -10},
                         {340, -1, -20}, {350, 1, -10}, {1, 1, 1},     {10, 1, 10}};
    TAngleEncoder encoder;
    for (const auto& s : down)
        EXPECT_DOUBLE_EQ(encoder.read(s.reading, s.direction), s.expected) << "reading " << s.reading;

    // A new encoder starts without the memory of the first run. Going up from 355, a reading of 1
    // continues as 1 + 360 = 361.
    const Step up[] = {{350, 1, 350}, {355, 1, 355}, {1, 1, 361}, {10, 1, 370}, {20, 1, 380}};
    TAngleEncoder other;
    for (const auto& s : up)
        EXPECT_DOUBLE_EQ(other.read(s.reading, s.direction), s.expected) << "reading " << s.reading;
}

TEST(ZeroCrossing, NearZeroAfterALowRememberedValueReadsBelowZero) {
    TAngleEncoder encoder;
    encoder.read(10, 1);
    // The direction says up, yet the remembered 10 places 359 just below zero instead of almost a
    // turn ahead.
    EXPECT_DOUBLE_EQ(encoder.read(359, 1), -1.0);
}

TEST(Encoder, BaseResetSetsTheOffsetToTheReadingMinusTheOldOffset) {
    TAngleEncoder encoder;
    encoder.SetToOffset(3);
    EXPECT_DOUBLE_EQ(encoder.read(7, 1), 10.0);
    encoder.ResetPosition();
    EXPECT_DOUBLE_EQ(encoder.GetToOffset(), 7.0) << "reading 10 minus the old offset 3";
    // The raw reading is still 7, and with the new offset 7 it gives 14, so this reset does not
    // bring the position to zero.
    EXPECT_DOUBLE_EQ(encoder.GetPosition(), 14.0);
    encoder.SetPosition(50);
    EXPECT_DOUBLE_EQ(encoder.GetPosition(), 50.0);

    TEncoder withoutCode(nullptr, 4, 1);
    withoutCode.ResetPosition();
    EXPECT_DOUBLE_EQ(withoutCode.GetToOffset(), -4.0) << "the reading of an encoder without code is 0";
}

TEST(PIOEncoder, ProgramsTheControlPortAndReadsNothing) {
    plat::MemoryPortSpace ports;
    plat::setPortBackend(&ports);
    {
        TPIOEncoder encoder(nullptr, 0x300, 0x9b, 5, 1);
        // The control port lies 3 above the base address: 0x300 + 3. The constructor's write must
        // be the only port access.
        EXPECT_EQ(ports.peek(0x303), 0x9b);
        const auto accesses = ports.accesses();
        ASSERT_EQ(accesses.size(), 1u);
        EXPECT_TRUE(accesses[0].write);
        EXPECT_EQ(encoder.ReadCodeIndex(), 0);
        encoder.ResetPosition();
        EXPECT_EQ(encoder.GetToOffset(), 5.0);
    }
    // The backend points to the local ports object, so it is taken out before that goes out of
    // scope, and after the encoder is gone.
    plat::setPortBackend(nullptr);
}

} // namespace
