/*
 * Runs the launcher's start sequence inside the test process against simulated driver libraries.
 * Station files written by the tests decide which library is loaded and how it behaves; the
 * results are the exit status, the message boxes, what the form was given and the journal of
 * driver calls. Where a run loads a library and its journal is checked in full, the last line has
 * to be the unloading with no handle left open. One test starts the built program as a child
 * process instead.
 */
#include "Spectrometer/LxSpecDrvFunc.h"
#include "services/TLanguage.h"
#include "services/lxexception.h"
#include "tests/Spectrometer/LauncherTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The table size is part of the expected line, so a launcher that passes another size fails the
// exact journal comparisons.
const std::string kDrvInit = "ulSpecDrv_Init " + std::to_string(kLxSpecDrvFuncSize);
const std::string kFileInit = "ulSpecFile_Init " + std::to_string(kLxSpecFileFuncSize);
// The count in this line makes a handle that is still open at unloading fail the test.
const std::string kUnloaded = "unloaded (open handles: 0)";

// Compared as a whole with the text of the box, so the \r\n breaks count too.
constexpr const char* kGermanNoDevice = "Es wurde kein Spektrometer gefunden!\r\nMit der Anwendung können "
                                        "keine Messungen durchgeführt werden.\r\n"
                                        "Soll die Anwendung trotzdem gestartet werden?";
constexpr const char* kEnglishNoDevice =
    "It was not a spectrometer found\r\nNo measurements can be conducted.\r\nContinue with the start of the "
    "application?";

using Launcher = LauncherFixture;

// Without "-u=" the driver table is initialised but no driver handle is created. Only the file
// functions are put to use, and the form gets a null spectrometer and an empty ini path.
TEST_F(Launcher, WithoutStationFileBindsTheDefaultLibraryWithoutSpectrometer) {
    EXPECT_EQ(run({}), 0);
    EXPECT_THAT(messages_, IsEmpty());
    EXPECT_TRUE(form_.shown);
    EXPECT_EQ(form_.iniPath, "");
    EXPECT_EQ(form_.spectrometer, nullptr);
    EXPECT_NE(form_.file, nullptr);
    EXPECT_THAT(journal(), ElementsAre(kDrvInit, kFileInit, "File.CreateHandle", "File.SetLanguage DEU",
                                       "File.DeleteHandle", kUnloaded));
}

// The bare name is found although the test does not run in the program folder. Handles are
// released in reverse order of creation, file before driver, and the library is unloaded only
// after both.
TEST_F(Launcher, RelativeStationFileLiesInTheProgramFolderAndHandlesAreReleasedInOrder) {
    const std::string station = writeStationFor("LxSpecDrvJeti-BC.dll");
    EXPECT_EQ(run({"-u=station.ini"}), 0);
    EXPECT_THAT(messages_, IsEmpty());
    ASSERT_TRUE(form_.shown);
    EXPECT_EQ(form_.iniPath, station);
    EXPECT_NE(form_.spectrometer, nullptr);
    EXPECT_NE(form_.file, nullptr);
    EXPECT_EQ(form_.devices, 1);
    EXPECT_FALSE(form_.x);
    // The form asks for the devices once more to show them.
    EXPECT_THAT(journal(),
                ElementsAre(kDrvInit, "Driver.CreateHandle", "Driver.InitFromIniFile", "Driver.SearchDevices",
                            "Driver.SetLanguage DEU", kFileInit, "File.CreateHandle", "File.SetLanguage DEU",
                            "Driver.SearchDevices", "File.DeleteHandle", "Driver.DeleteHandle", kUnloaded));
}

TEST_F(Launcher, ExistingPathIsUsedAsItIs) {
    const std::string station = writeStationFor("LxSpecDrvJeti-BC.dll");
    // The first "-u=" wins: other.ini does not exist, so using it would end the run with an error.
    // The "-x" in front shows that the switch order does not matter to the path.
    EXPECT_EQ(run({"-x", "-u=" + station, "-u=other.ini"}), 0);
    EXPECT_EQ(form_.iniPath, station);
    EXPECT_TRUE(form_.x);
}

// A driver named with a relative folder part lies beside the station file, wherever the program runs.
TEST_F(Launcher, ARelativeLibraryPathCountsFromTheStationFilesFolder) {
    const auto station = std::filesystem::path(writeStationFor("drivers/libspecbeside.so"));
    // The copy gets a file name of its own, so the library in the fixture's search folder cannot
    // satisfy the load in its place.
    std::filesystem::create_directories(station.parent_path() / "drivers");
    std::filesystem::copy_file(std::filesystem::path(LX_SIM_LIBRARY_DIR) / "liblxspecdrvjeti-bc.so",
                               station.parent_path() / "drivers" / "libspecbeside.so");
    EXPECT_EQ(run({"-u=" + station.string()}), 0);
    EXPECT_TRUE(form_.shown);
}

TEST_F(Launcher, FirstLanguageSwitchCounts) {
    struct Case {
        std::vector<std::string> switches;
        bool english;
        const char* code;
    };
    // The third row puts "-x" in front to show that a switch of another kind does not count as the
    // first language switch.
    const Case cases[] = {
        {{"-e", "-g"}, true, "ENU"},
        {{"-g", "-e"}, false, "DEU"},
        {{"-x", "-e", "-g"}, true, "ENU"},
    };
    const std::string station = writeStationFor("LxSpecDrvJeti-BC.dll");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches[0] + " " + c.switches[1]);
        clearJournal();
        // Sets the opposite language first, so the expected one can only come from the switch.
        // Without this the German row would pass on the fixture's default.
        c.english ? TLanguage::setDeutsch() : TLanguage::setEnglisch();
        auto args = c.switches;
        args.push_back("-u=" + station);
        EXPECT_EQ(run(args), 0);
        EXPECT_EQ(TLanguage::isEnglisch(), c.english);
        // Both function tables must be told the language; setting it for the program alone is not
        // enough.
        EXPECT_THAT(journal(), Contains(std::string("Driver.SetLanguage ") + c.code));
        EXPECT_THAT(journal(), Contains(std::string("File.SetLanguage ") + c.code));
    }
}

TEST_F(Launcher, ConfigurationAndLibraryErrorsAreShownAndTheFormIsNotStarted) {
    // The field libraryLoaded splits the rows by how far the start gets: without a loaded library
    // nothing writes a journal, with one the journal has to end in the unloading. The field code
    // is the error registered while the box was open, and it is 0 in two rows.
    struct Case {
        const char* name;
        std::string station; // path of the station file, or a name that does not exist
        unsigned long code;
        std::string message;
        bool libraryLoaded;
    };
    // The Library key stands under [Other], so a reader that ignored sections would wrongly find
    // x.dll.
    const std::string noLibrary =
        writeStation("nolibrary.ini", "[Driver]\nDevice=1\n[Other]\nLibrary=x.dll\n");
    // A key with an empty value has to give the same message as a missing key.
    const std::string emptyLibrary = writeStation("empty.ini", "[Driver]\nLibrary=\n");
    const std::string missingLibrary = writeStation("missing.ini", "[Driver]\nLibrary=NoSuchDriver.dll\n");
    const std::string noFileTable =
        writeStation("nofile.ini", "[Driver]\nLibrary=LxSpecDrvNoFileTable.dll\n");
    const std::string newDrv = writeStation("newdrv.ini", "[Driver]\nLibrary=LxSpecDrvNewDrvTable.dll\n");
    const std::string newFile = writeStation("newfile.ini", "[Driver]\nLibrary=LxSpecDrvNewFileTable.dll\n");
    const std::string noSearch = writeStation("nosearch.ini", "[Driver]\nLibrary=LxSpecDrvNoSearch.dll\n");
    // Messages are compared exactly, down to the capital letter: the driver table reports
    // "incompatible", the file table "Incompatible".
    const Case cases[] = {
        {"no ini file", "absent.ini", 0,
         "Error reading ini file (" + (programDir() / "absent.ini").string() + ")", false},
        {"no [Driver] Library", noLibrary, lx::kErrConfig,
         "Library file name missing in initialization file '" + noLibrary + "'", false},
        {"empty Library", emptyLibrary, lx::kErrConfig,
         "Library file name missing in initialization file '" + emptyLibrary + "'", false},
        {"library not found", missingLibrary, lx::kErrConfig,
         "Error loading library 'NoSuchDriver.dll' (Errorcode 0x0000007e)", false},
        {"no ulSpecFile_Init", noFileTable, 0,
         "Library 'LxSpecDrvNoFileTable.dll': Function 'ulSpecFile_Init()' missing (Errorcode 0x0000007f)",
         true},
        {"driver table size", newDrv, lx::kErrLibraryVersion,
         "Dll 'LxSpecDrvNewDrvTable.dll' cannot initialised: incompatible or wrong DLL version", true},
        {"file table size", newFile, lx::kErrLibraryVersion,
         "Dll 'LxSpecDrvNewFileTable.dll' cannot initialised: Incompatible or wrong DLL version", true},
        // A table with an empty slot that would be called is refused like a table of another version.
        {"empty table slot", noSearch, lx::kErrLibraryVersion,
         "Dll 'LxSpecDrvNoSearch.dll' cannot initialised: incompatible or wrong DLL version", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes and journal lines add up over several runs in one test, so both are cleared for
        // each row. The form record needs no clearing because run() resets it.
        messages_.clear();
        clearJournal();
        EXPECT_EQ(run({"-u=" + c.station}), 1) << "a failure ends with status 1";
        EXPECT_FALSE(form_.shown);
        // An assertion, not an expectation, because element 0 is read next. When it fails, the
        // whole test ends and the remaining rows are not run.
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].caption, "Fehler");
        EXPECT_EQ(messages_[0].buttons, plat::MessageButtons::Ok);
        EXPECT_EQ(messages_[0].code, c.code);
        EXPECT_EQ(messages_[0].message, c.message);
        EXPECT_FALSE(lx::hasError()) << "the error is cleared after the box";
        const auto lines = journal();
        if (c.libraryLoaded) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), kUnloaded);
        } else {
            EXPECT_THAT(lines, IsEmpty());
        }
    }
}

// A station file that cannot be read is named as given and as looked for, with the reason.
TEST_F(Launcher, AnUnreadableStationFileIsReportedAsGivenAndAsResolved) {
    struct Case {
        const char* what;
        std::string given;
        std::string resolved;
        const char* reason;
    };
    // A folder that carries the name of an ini file: it exists, but must not be taken for a
    // station file.
    std::filesystem::create_directories(programDir() / "folder.ini");
    const std::string locked = writeStation("locked.ini", "[Driver]\nLibrary=x.dll\n");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // Root can read a file without any permission bits, so the last row is only added for other
    // users.
    const bool root = ::geteuid() == 0;
    // The expected paths are normalised: "../sub/../absent.ini" seen from <folder>/bin becomes
    // <folder>/absent.ini, although the test creates no folder named sub.
    std::vector<Case> cases = {
        {"relative name", "absent.ini", (programDir() / "absent.ini").string(), "not found"},
        {"relative path", "../sub/../absent.ini", (programDir().parent_path() / "absent.ini").string(),
         "not found"},
        {"folder", "folder.ini", (programDir() / "folder.ini").string(), "is a folder"},
        // A path that names no file is taken relative to the program's folder, even an absolute one.
        {"absolute path of no file", "/no/such/station.ini", (programDir() / "no/such/station.ini").string(),
         "not found"},
    };
    if (!root)
        cases.push_back({"no permission", locked, locked, "no read permission"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.clear();
        EXPECT_EQ(run({"-u=" + c.given}), 1);
        ASSERT_EQ(messages_.size(), 1u);
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix.
        EXPECT_EQ(messages_[0].message.rfind("Error reading ini file (", 0), 0u) << messages_[0].message;
        EXPECT_THAT(
            messages_[0].locationTexts,
            Contains("Station file '" + c.given + "' (-u=), resolved to '" + c.resolved + "': " + c.reason));
    }
    // Gives the owner the permissions back before TearDown removes the folder.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

// The program as a process: the options without a display, a failure without one.
TEST(LumivorProgram, HelpNeedsNoDisplayAndNoDisplayIsAFailure) {
    testsupport::TempDir dir;
    // The optional tells a variable that was not set from one that was set to an empty text, so
    // that each can be put back as it was.
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        // The value is copied before unsetenv, because the pointer from getenv need not stay valid
        // after it.
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        // QT_QPA_PLATFORM has to go as well: ensureQtApplication sets it to offscreen in this
        // process, and a child that inherited it could start without a display.
        unsetenv(name);
    }
    const auto help = testsupport::runProcess({LUMIVOR_PATH, "--help"}, dir.path());
    const auto start = testsupport::runProcess({LUMIVOR_PATH, "-e", "-u=station.ini"}, dir.path());
    // Put back before the checks, so that later tests in this process find their environment
    // whatever the result. A variable that was not set stays unset.
    for (const auto& s : saved)
        if (s.value)
            setenv(s.name, s.value->c_str(), 1);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_THAT(help.out, ::testing::HasSubstr("Usage: Lumivor [-u=FILE] [-e | -g] [-x]"));
    EXPECT_THAT(help.out, ::testing::HasSubstr("-x        passed on to the measuring form"));
    EXPECT_EQ(help.err, "");
    // Status 2 keeps a missing display apart from status 1, with which the failed starts in the
    // tests above end.
    EXPECT_EQ(start.status, 2);
    EXPECT_THAT(start.err, ::testing::HasSubstr("Lumivor: no display"));
}

// The text of the box also names the file that was looked for: NoSuchDriver.dll is searched as
// libnosuchdriver.so, in lower case, with the prefix lib and the ending .so.
TEST_F(Launcher, LoaderReasonFollowsTheLoadError) {
    run({"-u=" + writeStationFor("NoSuchDriver.dll")});
    ASSERT_EQ(messages_.size(), 1u);
    ASSERT_FALSE(messages_[0].locationTexts.empty());
    EXPECT_THAT(messages_[0].text, ::testing::HasSubstr("libnosuchdriver.so"));
}

TEST_F(Launcher, NoDeviceAndCancelEndsWithoutForm) {
    struct Case {
        const char* language;
        const char* caption;
        const char* text;
    };
    // Devices=0 makes the simulated driver succeed in its search but report no device, which leads
    // to the question and not to an error.
    const std::string station = writeStationFor("LxSpecDrvJeti-BC.dll", "[SpecDrvSim]\nDevices=0\n");
    for (const Case& c : {Case{"-g", "Fehler", kGermanNoDevice}, Case{"-e", "Error", kEnglishNoDevice}}) {
        SCOPED_TRACE(c.language);
        messages_.clear();
        clearJournal();
        // One answer is queued for each language. A second box would be answered with Ok by the
        // hook and show up in the count below.
        answers_ = {plat::MessageAnswer::Cancel};
        // Cancelling is the user's choice and ends with status 0. The driver handle is still
        // released, and the file table is not initialised at all.
        EXPECT_EQ(run({c.language, "-u=" + station}), 0);
        EXPECT_FALSE(form_.shown);
        ASSERT_EQ(messages_.size(), 1u) << "nothing is shown after the box";
        EXPECT_EQ(messages_[0].caption, c.caption);
        EXPECT_EQ(messages_[0].text, c.text);
        EXPECT_EQ(messages_[0].buttons, plat::MessageButtons::OkCancel);
        EXPECT_THAT(journal(), ElementsAre(kDrvInit, "Driver.CreateHandle", "Driver.InitFromIniFile",
                                           "Driver.SearchDevices", "Driver.DeleteHandle", kUnloaded));
    }
}

// After Ok the driver handle is deleted before the file table is initialised, so the form starts
// with a file handle but a null spectrometer. The driver is never told a language on this path.
TEST_F(Launcher, NoDeviceAndOkStartsWithoutSpectrometerHandle) {
    answers_ = {plat::MessageAnswer::Ok};
    EXPECT_EQ(run({"-u=" + writeStationFor("LxSpecDrvJeti-BC.dll", "[SpecDrvSim]\nDevices=0\n")}), 0);
    EXPECT_EQ(messages_.size(), 1u);
    ASSERT_TRUE(form_.shown);
    EXPECT_EQ(form_.spectrometer, nullptr);
    EXPECT_NE(form_.file, nullptr);
    EXPECT_THAT(journal(),
                ElementsAre(kDrvInit, "Driver.CreateHandle", "Driver.InitFromIniFile", "Driver.SearchDevices",
                            "Driver.DeleteHandle", kFileInit, "File.CreateHandle", "File.SetLanguage DEU",
                            "File.DeleteHandle", kUnloaded));
}

TEST_F(Launcher, EveryTableCallFailsWithTheDriversOwnText) {
    // Each row lets one call fail and lists the handles that existed by then. A failed
    // Driver.CreateHandle leaves nothing to release, while a failed File.SetLanguage leaves two,
    // released file first.
    struct Case {
        const char* call;
        std::string step;
        std::vector<std::string> releases; // handle deletions after the failure
    };
    const std::string library = "(library 'LxSpecDrvJeti-BC.dll')";
    const Case cases[] = {
        {"Driver.CreateHandle", "Error creating spectrometer-handle " + library, {}},
        {"Driver.InitFromIniFile",
         "Error initializing spectrometer-device " + library,
         {"Driver.DeleteHandle"}},
        {"Driver.SearchDevices", "Error searching spectrometer-devices " + library, {"Driver.DeleteHandle"}},
        {"Driver.SetLanguage", "Error on call LXSPECDRV_FUNC::SetLanguage()", {"Driver.DeleteHandle"}},
        {"File.CreateHandle", "Error creating spectrometer-handle " + library, {"Driver.DeleteHandle"}},
        {"File.SetLanguage",
         "Error on call LXSPECFILE_FUNC::SetLanguage()",
         {"File.DeleteHandle", "Driver.DeleteHandle"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        messages_.clear();
        clearJournal();
        // The text names the call, so a message left over from an earlier row would not match.
        const std::string text = std::string(c.call) + ": device busy";
        // The first call comes before the driver has the station file: it takes the environment.
        const bool beforeStationFile = std::string(c.call) == "Driver.CreateHandle";
        if (beforeStationFile) {
            setenv("LX_SPECDRV_FAILCALL", c.call, 1);
            setenv("LX_SPECDRV_FAILTEXT", text.c_str(), 1);
        }
        const std::string station = writeStationFor(
            "LxSpecDrvJeti-BC.dll", beforeStationFile ? ""
                                                      : "[SpecDrvSim]\nFailCall=" + std::string(c.call) +
                                                            "\nFailText=" + text + "\n");
        EXPECT_EQ(run({"-u=" + station}), 1);
        // Cleared after every run, or the failure set for the first row would carry over into the
        // next ones. Removing a variable that is not set does no harm.
        unsetenv("LX_SPECDRV_FAILCALL");
        unsetenv("LX_SPECDRV_FAILTEXT");

        EXPECT_FALSE(form_.shown);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].code, lx::kErrGeneral);
        EXPECT_EQ(messages_[0].message, text);
        EXPECT_THAT(messages_[0].locationTexts, Contains(c.step));
        // The filter keeps the order of the journal, so the comparison checks the sequence of the
        // releases as well as their number.
        std::vector<std::string> releases;
        const auto lines = journal();
        for (const auto& line : lines)
            if (line.ends_with("DeleteHandle"))
                releases.push_back(line);
        EXPECT_EQ(releases, c.releases);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), kUnloaded);
    }
}

// A setting the simulated driver cannot use has to stop the start with a text naming the key and
// the value. If a misspelt FailCall were ignored, a test would run without the failure it asked
// for.
TEST_F(Launcher, BadDriverSettingsFailTheInitialisationClearly) {
    run({"-u=" + writeStationFor("LxSpecDrvJeti-BC.dll", "[SpecDrvSim]\nDevices=two\n")});
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].message, "[SpecDrvSim] Devices: 'two' is not a number of devices");
    EXPECT_THAT(messages_[0].locationTexts,
                Contains("Error initializing spectrometer-device (library 'LxSpecDrvJeti-BC.dll')"));

    // The second run adds to the same list, so the first box has to go before the count is checked
    // again.
    messages_.clear();
    run({"-u=" + writeStationFor("LxSpecDrvJeti-BC.dll", "[SpecDrvSim]\nFailCall=Driver.Explode\n")});
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].message, "[SpecDrvSim] FailCall: unknown call 'Driver.Explode'");
    EXPECT_FALSE(form_.shown);
}

} // namespace
