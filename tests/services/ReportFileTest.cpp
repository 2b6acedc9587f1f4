/*
 * Checks the text a TReportFile writes, the name it derives from an owner, and the permissions and
 * link handling of the files it creates. Writing needs a name and an activated log; level and call
 * depth then decide whether a line appears and how far it is indented. Each log lives in an inner
 * block, so it is destroyed before its file is examined.
 */
#include "services/TReportFile.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Log lines without their time stamp.
std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readAll(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.size() > 24 ? line.substr(24) : line);
    return lines;
}

TEST(ReportFile, LevelsIndentationAndLineBreaks) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("report-" + std::to_string(getpid()) + ".log")).string();
    std::filesystem::remove(path);
    {
        TReportFile log;
        log.vSetName(path);
        // A name alone does not start the log: this line and the next must be missing from the
        // file.
        log.vWrite(1, "inactive %d", 1);
        log.vWrite("inactive without level");
        log.vLogActivate(true);
        // Levels 1 and 2 pass from here on, level 3 is dropped.
        log.vSetLogLevel(2);
        log.vFlushActivate(true);
        log.vWrite(1, "TMotor%d::MoveTo(%.5lf)", 3, 1.5);
        log.vWrite(3, "too fine");
        log.vIncFctnCallDepth();
        log.vWrite("Name: '%s'", "theta");
        log.vWrite(2, "first\r\nsecond");
        log.vDecFctnCallDepth();
        // One decrement more than there were increments: the depth must stop at 0, so "back" is
        // not indented.
        log.vDecFctnCallDepth();
        log.vWrite(2, "back");
        EXPECT_EQ(log.ucGetLogLevel(), 2);
    }
    const auto lines = linesOf(path);
    const std::vector<std::string> expected{"TMotor3::MoveTo(1.50000)", "  Name: 'theta'", "  first | second",
                                            "back"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(readAll(path).substr(4, 1), "-") << "starts with a date";
    std::filesystem::remove(path);
}

TEST(ReportFile, OwnerNameGoesToTheLogFolder) {
    TReportFile log("TMotor7");
    EXPECT_EQ(std::filesystem::path(log.sGetFileName()).filename(), "TMotor7.log");
}

TEST(ReportFile, LogsAreForTheGroupAndNeverFollowAPlantedLink) {
    testsupport::TempDir dir;
    // With an empty mask the modes checked below come from the logger itself, not from the
    // environment of the test run.
    const mode_t oldMask = umask(0);
    {
        TReportFile log;
        log.vSetName(dir.file("logs/axis/TMotor1.log"));
        log.vLogActivate(true);
        log.vWrite("first");
    }
    umask(oldMask);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("logs/axis/TMotor1.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(stat(dir.file("logs/axis").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);

    const std::string target = dir.write("victim.txt", "keep\n");
    // The link exists before the log is opened; a logger that followed it would append to the
    // target.
    ASSERT_EQ(symlink(target.c_str(), dir.file("logs/axis/TMotor2.log").c_str()), 0);
    {
        TReportFile log;
        log.vSetName(dir.file("logs/axis/TMotor2.log"));
        log.vLogActivate(true);
        log.vWrite("through the link");
    }
    EXPECT_EQ(readAll(target), "keep\n");
}

} // namespace
