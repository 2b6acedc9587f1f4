/*
 * Checks what the driver and encoder base classes do through an idle stepper driver: the flag
 * operations, the results of functions it does not support, and an encoder that has no code.
 */
#include "Drovan/core/Encoder.h"
#include "Drovan/core/Motordrv.h"
#include "tests/support/IdleStepDriver.h"

#include <gtest/gtest.h>

namespace {

using testsupport::TIdleStepDriver;

// A test for several bits needs them all: 0x5 lacks bit 0x2, so 0x6 is not set. SetFlag and
// ClearFlag return the new flags: 0x5 | 0x2 is 0x7, and without 0x1 that is 0x6.
TEST(DriverInterface, StatusFlags) {
    TIdleStepDriver driver;
    driver.SetFlag(0x5);
    EXPECT_TRUE(driver.IsFlagSet(0x4));
    EXPECT_FALSE(driver.IsFlagSet(0x6));
    EXPECT_EQ(driver.SetFlag(0x2), 0x7u);
    EXPECT_EQ(driver.ClearFlag(0x1), 0x6u);
    EXPECT_TRUE(TMotorDriver::IsFlagSet(0xf0, 0x30));
    EXPECT_FALSE(TMotorDriver::IsFlagSet(0xf0, 0x31));
}

TEST(DriverInterface, BaseResultsOfTheStepper) {
    TIdleStepDriver driver;
    EXPECT_EQ(driver.GetPosA(), 1);
    EXPECT_EQ(driver.GetPosB(), 1);
    EXPECT_EQ(driver.SetPosA(5), 1);
    EXPECT_EQ(driver.StartProgram(1), 1);
    EXPECT_EQ(driver.StopProgram(1), 1);
    EXPECT_EQ(driver.ExecuteProgram(1), 1);
    EXPECT_EQ(driver.GetNumberOfOutputs(), 0);
    EXPECT_EQ(driver.GetInputStatus(), 0);
    EXPECT_EQ(driver.dGetTranslation(), 1.0);
    EXPECT_FALSE(driver.bIsTriggerAvailable());
}

TEST(DriverInterface, EncoderOffsetAndSensitivity) {
    TIdleStepDriver driver;
    driver.vSetDevice(2);
    TEncoder encoder(&driver, 2, 1);
    // SetToOffset returns the offset it replaces, here the 2 from the constructor.
    EXPECT_EQ(encoder.SetToOffset(5), 2.0);
    EXPECT_EQ(encoder.GetToOffset(), 5.0);
    EXPECT_EQ(encoder.GetSensitivity(), 1.0);
    EXPECT_EQ(encoder.ReadCodeIndex(), 0);
    EXPECT_EQ(encoder.GetPosition(), 0.0) << "no code, no reading";
}

} // namespace
