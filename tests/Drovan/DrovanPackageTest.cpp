/*
 * Checks the start and stop order of registered units: their callbacks append to one shared
 * string, whose text shows what ran and in which sequence.
 */
#include "Drovan/DrovanPackage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string events;

TEST(DrovanPackage, UnitsStartInOrderAndStopInReverseOnceForNestedCalls) {
    events.clear();
    Drovan::bRegisterUnit(
        "first", [] { events += "+1"; }, [] { events += "-1"; });
    Drovan::bRegisterUnit(
        "second", [] { events += "+2"; }, nullptr);
    Drovan::bRegisterUnit("third", nullptr, [] { events += "-3"; });
    Drovan::Initialize();
    Drovan::Initialize();
    EXPECT_TRUE(Drovan::bIsInitialized());
    Drovan::Finalize();
    // Two Initialize calls need two Finalize calls, so the first one stops nothing.
    EXPECT_EQ(events, "+1+2");
    Drovan::Finalize();
    EXPECT_EQ(events, "+1+2-3-1");
    EXPECT_FALSE(Drovan::bIsInitialized());
    Drovan::Finalize();
    EXPECT_EQ(events, "+1+2-3-1") << "an unmatched Finalize does nothing";
    Drovan::useDll(nullptr);
}

} // namespace
