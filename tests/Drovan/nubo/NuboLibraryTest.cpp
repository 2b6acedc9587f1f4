#include "Drovan/nubo/NuboMotor.h"
#include "services/lxexception.h"
#include "tests/Drovan/nubo/NuboTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <array>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using testsupport::thrownMessage;

TEST(NuboLibrary, TheTableIsCountedInEntriesOfThisPlatform) {
    // The size handed to the library is in bytes and depends on the pointer width: 424 with 8-byte
    // pointers, 212 with 4-byte ones.
    static_assert(kNuboApiTableSize == 53 * sizeof(void*));
    nubotest::LibraryFolder folder(LX_NUBO_LIBRARY_DIR);
    nubotest::StandIn standIn;

    // One pointer-sized slot more than the table, to see that nothing is written past it.
    void* const canary = reinterpret_cast<void*>(0x5a5a5a5a);
    std::array<void*, kNuboApiEntries + 1> slots;
    slots.fill(canary);
    auto* table = reinterpret_cast<TNuboApiFunctions*>(slots.data());

    // The test counts on pointers wider than 4 bytes; with 4-byte pointers this size would be the
    // right one.
    EXPECT_EQ(standIn.initialize()(table, 53 * 4), 8u) << "the byte size of 4-byte pointers is refused here";
    for (void* slot : slots)
        EXPECT_EQ(slot, canary) << "a refused table is not touched";

    ASSERT_EQ(standIn.initialize()(table, kNuboApiTableSize), 0u);
    // The slot behind the table must still hold the canary after a successful fill.
    EXPECT_EQ(slots[kNuboApiEntries], canary);
    // The entries the library provides. An index added to or removed from the table has to be
    // moved between this list and the next one.
    for (int entry : {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23})
        EXPECT_NE(slots[static_cast<size_t>(entry)], nullptr) << entry;
    // Entries left out by the library must be null rather than keep the canary, so that a caller
    // can test for them. 24 and 52 are the ends of the unused tail.
    for (int entry : {2, 3, 12, 14, 24, 52})
        EXPECT_EQ(slots[static_cast<size_t>(entry)], nullptr) << entry;
    // Ties a named member to its index: a member inserted or dropped before it would shift it away
    // from slot 23.
    EXPECT_EQ(reinterpret_cast<void*>(table->ulAxis_GetNextScanPosition), slots[23]);
}

TEST(NuboLibrary, AMissingLibraryIsNamedWithTheSystemsErrorCodeAndTriedAgainLater) {
    testsupport::TempDir empty;
    testsupport::TempDir dir;
    // Not const, because InitInstance takes a writable char pointer.
    std::string config = dir.write("goniometer.ini", nubotest::twoAxes());
    TNuboMotor m;
    {
        nubotest::LibraryFolder folder(empty.path());
        // 0x7e is 126, the Windows code for a module that was not found.
        EXPECT_EQ(thrownMessage([&] { m.InitInstance(config.data(), 1); }, lx::kErrConfig),
                  "Error loading library 'NuboHalvexAPI.dll' (Errorcode 0x0000007e)");
        EXPECT_EQ(thrownMessage([&] { m.GetPosition(); }, 0),
                  "API from DLL 'NuboHalvexAPI.dll' not initialised");
    }
    // The folder without a library went out of scope with the block. The same motor object is used
    // again, so the failed attempt must not have left it in a state that blocks a new one.
    nubotest::LibraryFolder folder(LX_NUBO_LIBRARY_DIR);
    EXPECT_NO_THROW(m.InitInstance(config.data(), 1));
    EXPECT_EQ(m.GetMaxToMove(), 90);
}

TEST(NuboLibrary, ALibraryWithoutTheInitialisationExportIsRefused) {
    testsupport::TempDir dir;
    std::string config = dir.write("goniometer.ini", nubotest::twoAxes());
    nubotest::LibraryFolder folder(LX_NUBO_NOINIT_DIR);
    TNuboMotor m;
    // This library loads, but looking up its export fails with 0x7f, which is 127, the Windows
    // code for a procedure that was not found.
    EXPECT_EQ(thrownMessage([&] { m.InitInstance(config.data(), 1); }, 0),
              "Library 'NuboHalvexAPI.dll': Function '_ulNuboHalvexAPIInitialize@8' missing "
              "(Errorcode 0x0000007f)");
    // After the refusal the axis must behave as if nothing had been loaded.
    EXPECT_EQ(thrownMessage([&] { m.IsMotorOn(); }, 0), "API from DLL 'NuboHalvexAPI.dll' not initialised");
}

TEST(NuboLibrary, AFaultyConfigurationFileIsNamedByTheLibrary) {
    nubotest::LibraryFolder folder(LX_NUBO_LIBRARY_DIR);
    nubotest::StandIn standIn;
    testsupport::TempDir dir;
    // Each case changes one key of a valid two-axis file. "9O" ends in a letter, so a number must
    // use up its whole text; three axes are announced with keys for two only; and 53 is one past
    // the last table entry.
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
        {{{"AXES", "0"}}, "AXES: '0' is not a whole number from 1 to 16"},
        {{{"AXES", "3"}}, "AXIS2-NAME missing"},
        {{{"AXIS0-UNIT", ""}}, "AXIS0-UNIT missing"},
        {{{"AXIS0-MAXPOSITION", "9O"}}, "AXIS0-MAXPOSITION: '9O' is not a number"},
        {{{"AXIS0-MAXPOSITION", "-90"}}, "AXIS0-MAXPOSITION: must lie above MINPOSITION"},
        {{{"AXIS0-NORMSPEED", "25"}}, "AXIS0-NORMSPEED: must lie within MINSPEED .. MAXSPEED and above 0"},
        {{{"AXIS1-MAXSPEED", "-1"}}, "AXIS1-MAXSPEED: must not be negative"},
        {{{"AXIS0-SENSORS", "0"}}, "AXIS0-SENSORS: '0' is not a whole number from 1 to 16"},
        {{{"FAIL", "19 x"}}, "FAIL: '19 x' is not '<entry 0 to 52> <error number above 0> <text>'"},
        {{{"FAIL", "53 4 out of the table"}}, "FAIL: '53 4 out of the table' is not"},
    };
    for (const auto& [changes, expected] : cases) {
        std::string file = dir.write("goniometer.ini", nubotest::twoAxes(changes));
        TNuboMotor m;
        SCOPED_TRACE(expected);
        const std::string message = thrownMessage([&] { m.InitInstance(file.data(), 1); }, 0);
        // The path is part of the message, so the expectation is built from the file actually
        // written.
        EXPECT_THAT(message,
                    HasSubstr("ulControl_Initialize('" + file + "') failed \n(errorcode 7, errtext '"));
        EXPECT_THAT(message, HasSubstr(expected));
    }

    std::string damaged = dir.write("damaged.ini", nubotest::twoAxes() + "AXIS0-NAME theta\n");
    TNuboMotor m;
    EXPECT_THAT(thrownMessage([&] { m.InitInstance(damaged.data(), 1); }, 0),
                HasSubstr(damaged + ":24: not a KEY=VALUE line"));
    std::string missing = dir.file("missing.ini");
    EXPECT_THAT(thrownMessage([&] { m.InitInstance(missing.data(), 1); }, 0),
                HasSubstr("configuration file '" + missing + "' cannot be read"));
}

TEST(NuboLibrary, TheConfigurationFileRequestsAFailure) {
    nubotest::LibraryFolder folder(LX_NUBO_LIBRARY_DIR);
    nubotest::StandIn standIn;
    testsupport::ManualClock clock;
    testsupport::TempDir dir;
    std::string file =
        dir.write("goniometer.ini", nubotest::twoAxes({{"FAIL", "19 17 Simulated drive fault"}}));
    TNuboMotor m;
    m.InitInstance(file.data(), 1);
    EXPECT_EQ(
        thrownMessage([&] { m.MoveTo(1); }, 0),
        "Error on call Nubo-API-function 'ulAxis_MoveTo():\n(errorcode 17, errtext 'Simulated drive fault')");
    // The refused move leaves the axis at its start position.
    EXPECT_EQ(m.GetPosition(), -10);
}

TEST(NuboLibrary, TheVirtualApiStationScansWithTheStationProgram) {
    nubotest::LibraryFolder folder(LX_NUBO_LIBRARY_DIR);
    testsupport::TempDir dir;
    const std::string set = std::string(LX_EXAMPLES_DIR) + "/virtual-api-station/motors.ini";
    // Runs in a child process on simulated time, so the scan does not take as long as the real
    // motion would.
    const auto scan = testsupport::runProcess({LXSTATION_PATH, "--simulated-time", "--format", "csv", "--set",
                                               set, "init", "scan", "theta", "0", "90", "10", "positions"},
                                              dir.path());
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_THAT(scan.err, HasSubstr("all axes initialised"));
    EXPECT_THAT(scan.out, HasSubstr("time,daynumber,theta,phi\n"));
    // A sample of the rows from 0 to 90 in steps of 10. They start with a comma because the time
    // columns before them are not compared; phi stays at 0 throughout.
    for (const char* row : {",0.00000,0.00000\n", ",40.00000,0.00000\n", ",90.00000,0.00000\n"})
        EXPECT_THAT(scan.out, HasSubstr(row));

    const auto refused = testsupport::runProcess(
        {LXSTATION_PATH, "--simulated-time", "--set", set, "referenced", "move", "phi", "400"}, dir.path());
    // The station program checks the limits of the set before anything moves.
    EXPECT_EQ(refused.status, 3);
    EXPECT_THAT(refused.err, HasSubstr("refused: phi: target 400 deg lies outside the limits -5 .. 365 deg"));
}

} // namespace
