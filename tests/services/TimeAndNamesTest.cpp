/*
 * Checks file name splitting, the day-based time scale, the replaceable clock and the bilingual
 * texts. Times are doubles counted in days, converted to and from Unix seconds in the local zone,
 * while ticks are whole milliseconds. Zone, tick source and language are process-wide, so each
 * test that changes one sets it again before it ends.
 */
#include "platform/Clock.h"
#include "services/FileName.h"
#include "services/LxTime.h"
#include "services/TLanguage.h"
#include "tests/support/ManualClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* path;
    unsigned short parts;
    const char* expected;
};

// The mask adds up the parts wanted: 1 drive, 2 folder, 4 name, 8 extension with its dot. So 3
// gives everything up to and including the last separator, and 12 the bare file name. A dot in a
// folder, as in station.d, starts no extension.
TEST(FileName, SplitsBothSeparatorsAndDriveLetters) {
    const SplitCase cases[] = {
        {"C:\\Station\\Motors\\set.ini", 3, "C:\\Station\\Motors\\"},
        {"C:\\Station\\Motors\\set.ini", 12, "set.ini"},
        {"C:\\Station\\Motors\\set.ini", 1, "C:"},
        {"C:\\Station\\Motors\\set.ini", 4, "set"},
        {"C:\\Station\\Motors\\set.ini", 8, ".ini"},
        {"/opt/station/set.ini", 3, "/opt/station/"},
        {"/opt/station/set.ini", 12, "set.ini"},
        {"/opt/station.d/set", 12, "set"},
        {"relative/dir\\mixed.cfg", 3, "relative/dir\\"},
        {"plain.cfg", 3, ""},
        {"plain.cfg", 12, "plain.cfg"},
        {"D:file.txt", 3, "D:"},
        {"", 15, ""},
    };
    for (const auto& c : cases) {
        char out[260];
        lx::splitFileName(c.path, out, c.parts);
        EXPECT_STREQ(out, c.expected) << c.path << " mask " << c.parts;
    }
    EXPECT_EQ(lx::nativePath("C:\\Station\\set.ini"), "/Station/set.ini");
    EXPECT_EQ(lx::nativePath("sub\\theta.cfg"), "sub/theta.cfg");
    EXPECT_EQ(lx::nativePath("/already/native"), "/already/native");
}

TEST(Time, DayScaleStartsAt1899AndFollowsTheLocalZone) {
    setenv("TZ", "UTC", 1);
    // The C library takes over a changed TZ only with this call.
    tzset();
    EXPECT_DOUBLE_EQ(plat::unixSecondsToDays(0), 25569.0);
    EXPECT_DOUBLE_EQ(plat::unixSecondsToDays(43200), 25569.5);
    // POSIX zone strings count westward, so CET-1 lies one hour ahead of UTC; hence the added 1/24
    // day.
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_NEAR(plat::unixSecondsToDays(0), 25569.0 + 1.0 / 24.0, 1e-9);
    EXPECT_NEAR(plat::daysToUnixSeconds(plat::unixSecondsToDays(1.7e9 + 0.25)), 1.7e9 + 0.25, 1e-4);
    unsetenv("TZ");
    tzset();
    // A plain division by 86400, without the 1899 offset or the zone: 21600 s are a quarter of a
    // day.
    EXPECT_DOUBLE_EQ(TExactDateTime::dSeconds2DateTime(86400.0 / 4), 0.25);
}

TEST(Time, RealClockHasSubMillisecondResolution) {
    // The smallest step seen over a few changes, so a busy machine that preempts one of them
    // does not count.
    double smallest = 1.0;
    double a = TExactDateTime::CurrentDateTime();
    for (int changes = 0; changes < 20; ++changes) {
        double b = a;
        // Spins until the clock reads differently, so b - a is one real step of it.
        while (b == a)
            b = TExactDateTime::CurrentDateTime();
        smallest = std::min(smallest, b - a);
        a = b;
    }
    EXPECT_LT(smallest * 86400.0, 1e-3);
    EXPECT_GT(a, 45000.0) << "a date after 2023";
}

TEST(Time, ManualTickSourceDrivesSleepsTicksAndDates) {
    {
        testsupport::ManualClock manual(46000.0);
        const unsigned long start = lx::timeGetTime();
        SleepMS(1500);
        EXPECT_EQ(lx::timeGetTime() - start, 1500u);
        manual.advance(5.4);
        // 1.5 s + 5.4 s = 6.9 s. A binary sum can lie just below that, and plain truncation would
        // then give 6899.
        EXPECT_EQ(lx::timeGetTime() - start, 6900u) << "whole milliseconds never read one short";
        manual.advance(43200.0);
        EXPECT_NEAR(TExactDateTime::CurrentDateTime(), 46000.0 + (43200.0 + 6.9) / 86400.0, 1e-9);
    }
    // The manual clock went out of scope above, so this reads the real one again.
    EXPECT_GT(TExactDateTime::CurrentDateTime(), 45000.0);
}

TEST(Language, TextPairsFollowTheProcessLanguage) {
    const TLanguage::TLanguageString caption("Fehler", "Error");
    TLanguage::setDeutsch();
    EXPECT_FALSE(TLanguage::isEnglisch());
    EXPECT_STREQ(caption(), "Fehler");
    EXPECT_STREQ(caption(eCurrentLanguage), "Fehler");
    EXPECT_STREQ(caption(eEnglisch), "Error");
    TLanguage::setEnglisch();
    EXPECT_STREQ(caption(), "Error");
    EXPECT_STREQ(caption(eDeutsch), "Fehler");
    // Leaves the process-wide language on German for the tests that follow.
    TLanguage::setDeutsch();
}

} // namespace
