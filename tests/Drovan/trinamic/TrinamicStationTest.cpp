// The virtual Trinamic station run by the station program, as the README runs it.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Directory of the example station. LX_EXAMPLES_DIR and LXSTATION_PATH are string macros that the
// build must define.
const std::string kStation = std::string(LX_EXAMPLES_DIR) + "/virtual-trinamic-station";

TEST(TrinamicStation, InitialisesBothModulesAndScansTheta) {
    testsupport::TempDir dir;
    // The child process inherits this variable and builds its simulated bus from the named file.
    setenv("LX_PCAN_BUS", (kStation + "/bus.txt").c_str(), 1);
    const auto outcome = testsupport::runProcess({LXSTATION_PATH, "--set", kStation + "/motors.ini", "init",
                                                  "scan", "theta", "0", "90", "30", "positions"},
                                                 dir.path());
    // Removed before the first ASSERT, which would leave the test early and let the variable leak
    // into later tests of this process.
    unsetenv("LX_PCAN_BUS");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // One line per scan point: time, day number, theta, phi; theta steps by 30, phi stays at 0.
    const std::regex point(R"(^[^,]+,[0-9.]+,(-?[0-9.]+),(-?[0-9.]+)$)");
    // The program may print other lines too. Only those matching the whole pattern count as
    // points, with theta in group 1 and phi in group 2.
    std::istringstream lines(outcome.out);
    std::string line;
    std::vector<double> theta;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, point)) {
            theta.push_back(std::stod(m[1]));
            EXPECT_NEAR(std::stod(m[2]), 0.0, 0.01) << line;
        }
    }
    // A scan from 0 to 90 in steps of 30 gives the four points 0, 30, 60 and 90. More lines are
    // allowed because the positions command follows the scan. The ASSERT also protects the
    // indexing below.
    ASSERT_GE(theta.size(), 4u) << outcome.out;
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(theta[i], 30.0 * static_cast<double>(i), 0.01) << outcome.out;
}

// Modules that answer their replies segmented and a theta search that stands where it reverses
// at its switch: the station initialises as with the plain modules.
TEST(TrinamicStation, SegmentedRepliesAndAPauseWhereTheSearchReversesInitialiseTheStation) {
    testsupport::TempDir dir;
    // Each node line opens a new module and the settings after it belong to that module. Both
    // modules segment their replies, with different parameters, but only the first pauses at the
    // reversal. Neither starts at 0, while both axes are expected at 0 after init.
    const std::string bus = dir.write("bus.txt", "node tmcm142 1\nleft_switch -76800\nright_switch 76800\n"
                                                 "end_margin 8000\nposition -64000\n"
                                                 "misbehave segmented:8\nmisbehave reversepause:300\n"
                                                 "node tmcm142 2\nleft_switch -4800\nright_switch 296800\n"
                                                 "end_margin 8000\nposition 2000\nmisbehave segmented:12\n");
    setenv("LX_PCAN_BUS", bus.c_str(), 1);
    const auto outcome = testsupport::runProcess(
        {LXSTATION_PATH, "--set", kStation + "/motors.ini", "init", "positions"}, dir.path());
    // Cleared before the status check for the same reason as in the scan test: a failed ASSERT
    // returns at once.
    unsetenv("LX_PCAN_BUS");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::regex point(R"(^[^,]+,[0-9.]+,(-?[0-9.]+),(-?[0-9.]+)$)");
    std::istringstream lines(outcome.out);
    std::string line;
    int points = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, point)) {
            ++points;
            EXPECT_NEAR(std::stod(m[1]), 0.0, 0.01) << line;
            EXPECT_NEAR(std::stod(m[2]), 0.0, 0.01) << line;
        }
    }
    // There is no scan in this command line, so exactly one position line is expected. The count
    // also keeps the test from passing when no line matched and the checks in the loop never ran.
    EXPECT_EQ(points, 1) << outcome.out;
}

TEST(TrinamicStation, AFaultyBusDescriptionIsReportedByTheStationProgram) {
    testsupport::TempDir dir;
    // The node line is valid, so the failure can only come from the unknown misbehaviour on the
    // second line.
    const std::string bus = dir.write("bus.txt", "node tmcm142 1\nmisbehave wobble\n");
    setenv("LX_PCAN_BUS", bus.c_str(), 1);
    const auto outcome =
        testsupport::runProcess({LXSTATION_PATH, "--set", kStation + "/motors.ini", "positions"}, dir.path());
    unsetenv("LX_PCAN_BUS");
    EXPECT_NE(outcome.status, 0);
    // Searches for a part of the error output, since the program may put file, line or other text
    // around the message.
    EXPECT_NE(outcome.err.find("unknown misbehaviour 'wobble'"), std::string::npos) << outcome.err;
}

} // namespace
