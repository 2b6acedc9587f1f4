// The station program run as a process against the example station and broken set files.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

// The set has two axes: theta, with index 0, and phi, with index 1.
const std::string kExampleSet = std::string(LX_SOURCE_DIR) + "/examples/sim-station/motors.ini";

using Outcome = testsupport::ProcessOutcome;

class StationProgramTest : public ::testing::Test {
protected:
    StationProgramTest() : dir(folder.path()) {}

    std::string read(const std::string& path) { return testsupport::readFile(path); }
    // Returns the full path for use as an argument. The temporary stream is closed at the end of
    // its statement, so the file is complete before a program is started on it.
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    }

    // Runs lxstation with the arguments; standard output and error go to files (no terminal).
    Outcome run(std::vector<std::string> args) {
        // The program's path has to come first in the argument list. args is a copy, so the
        // caller's list stays as it was.
        args.insert(args.begin(), LXSTATION_PATH);
        return testsupport::runProcess(args, dir);
    }

    // Must stay declared before dir: members are built in this order, and the constructor reads
    // the folder's path to fill dir.
    testsupport::TempDir folder;
    std::string dir;
};

// A line feed at the end of the text does not add an empty line, so the size is the number of
// written lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Splits at every comma without regard to quotes, which is enough for axis names without commas.
// An empty last field is dropped: "1,2," gives two fields, so a missing last reading shows up as a
// wrong count.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> result;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');)
        result.push_back(field);
    return result;
}

TEST_F(StationProgramTest, HelpDocumentsTheCommands) {
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("scan AXIS START END STEP"), std::string::npos);
    EXPECT_TRUE(r.err.empty());
}

TEST_F(StationProgramTest, AScanOfTheSimulatedStationAsCsv) {
    const Outcome r =
        run({"--simulated-time", "--set", kExampleSet, "referenced", "scan", "theta", "0", "90", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = lines(r.out);
    // One header and ten points: 0 to 90 in steps of 10, both ends included.
    ASSERT_EQ(rows.size(), 11u) << r.out;
    EXPECT_EQ(rows[0], "time,daynumber,theta,phi");
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
    double previousDay = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto f = fields(rows[i]);
        ASSERT_EQ(f.size(), 4u) << rows[i];
        EXPECT_TRUE(std::regex_match(f[0], iso)) << f[0];
        const double day = std::stod(f[1]);
        // Strictly greater, so two readings with the same time stamp fail too. The start value 0
        // lets the first row pass.
        EXPECT_GT(day, previousDay) << "time stamps advance";
        previousDay = day;
        // Row 0 is the header, so row 1 belongs to the point 0 and row 10 to the point 90.
        EXPECT_NEAR(std::stod(f[2]), 10.0 * static_cast<double>(i - 1), 0.005) << "theta at its scan point";
        EXPECT_NEAR(std::stod(f[3]), 0.0, 0.005) << "phi stands";
    }
}

TEST_F(StationProgramTest, ReadingsGoToAFileAndTablesToTheTerminalFormat) {
    const std::string file = dir + "/scan.csv";
    // With -o the readings go to the file and standard output has to stay empty. The file then
    // holds the header and one reading.
    const Outcome r = run({"--simulated-time", "-s", kExampleSet, "-o", file, "init", "positions"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(lines(read(file)).size(), 2u);

    // Without -o both tables, the one of list and the one of the readings, come on standard
    // output.
    const Outcome table =
        run({"--simulated-time", "-f", "table", "-s", kExampleSet, "list", "referenced", "positions"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("theta  TSimMotor  deg"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("phi [deg]"), std::string::npos) << table.out;
}

TEST_F(StationProgramTest, ReadingsAreNeverWrittenThroughAPlantedLink) {
    const std::string victim = dir + "/victim.txt";
    std::ofstream(victim) << "keep\n";
    const std::string link = dir + "/readings.csv";
    // The link already stands where -o is to write. Opening it in the usual way would follow it
    // and empty the victim, so the run has to fail with status 1 and leave "keep" in place.
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    const Outcome r = run({"--simulated-time", "-s", kExampleSet, "-o", link, "referenced", "positions"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write '" + link + "'"), std::string::npos) << r.err;
    EXPECT_EQ(read(victim), "keep\n");
}

TEST_F(StationProgramTest, ParallelMovesAndWait) {
    // With --no-wait a move returns at once, so theta and phi travel together until the next wait.
    // The first positions reads 10 and -2. Then moveall sends them to 5 and 6, and moveby, which
    // takes the axis by its index here, moves phi from 6 to 5 before the second reading.
    const Outcome r = run({"--simulated-time",
                           "--no-wait",
                           "-s",
                           kExampleSet,
                           "referenced",
                           "move",
                           "theta",
                           "10",
                           "move",
                           "phi",
                           "-2",
                           "wait",
                           "positions",
                           "moveall",
                           "5",
                           "6",
                           "wait",
                           "moveby",
                           "1",
                           "-1",
                           "wait",
                           "positions"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = lines(r.out);
    // The header is written once, although positions runs twice.
    ASSERT_EQ(rows.size(), 3u) << r.out;
    auto f = fields(rows[1]);
    EXPECT_NEAR(std::stod(f[2]), 10, 0.005);
    EXPECT_NEAR(std::stod(f[3]), -2, 0.005);
    f = fields(rows[2]);
    EXPECT_NEAR(std::stod(f[2]), 5, 0.005);
    // The relative move builds on the one before it, so the allowance is twice that of a single
    // move.
    EXPECT_NEAR(std::stod(f[3]), 5, 0.01) << "axis 1 by -1 after the move to 6";
}

TEST_F(StationProgramTest, RefusalsNameTheAxisAndTheReason) {
    // Status 3 means that the command was understood but the axis may not carry it out; a wrong
    // command line gives 2 and a failure 1.
    Outcome r = run({"--simulated-time", "-s", kExampleSet, "referenced", "move", "theta", "200"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("refused: theta: target 200 deg lies outside the limits -95 .. 95 deg"),
              std::string::npos)
        << r.err;

    // The same kind of move without "referenced" before it: 10 is not the problem here, the
    // missing reference is.
    r = run({"--simulated-time", "-s", kExampleSet, "move", "phi", "10"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("refused: phi: the axis is not referenced"), std::string::npos) << r.err;

    // The points up to 90 lie within theta's limits and just the later ones do not. The whole scan
    // has to be checked beforehand, so not even the header is written.
    r = run({"--simulated-time", "-s", kExampleSet, "referenced", "scan", "theta", "0", "120", "10"});
    EXPECT_EQ(r.status, 3) << "refused before the first move";
    EXPECT_TRUE(r.out.empty()) << r.out;

    // Theta's target is allowed and phi's is not; the refusal has to name phi.
    r = run({"--simulated-time", "-s", kExampleSet, "referenced", "moveall", "10", "400"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("refused: phi:"), std::string::npos) << r.err;
}

TEST_F(StationProgramTest, ErrorsShowTheirLocationsAndFailTheRun) {
    Outcome r = run({"-s", dir + "/missing.ini", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Configurationfile '" + dir + "/missing.ini' not found"), std::string::npos)
        << r.err;
    // The lines that start with "  at " follow the message and show where the error passed
    // through.
    EXPECT_NE(r.err.find("\n  at "), std::string::npos) << r.err;

    // The set names a class that does not exist, so opening it fails before list can print.
    const std::string set = write("set.ini", "[Number]\nNumber=1\n[Motor0]\nClass=TFooMotor\n");
    r = run({"-s", set, "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unknown Motor class (TFooMotor)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("at GonioMotorControl("), std::string::npos) << r.err;

    // The set counts its motors from 0 and the axis file from 1, so Motor0 looks for entries that
    // start with MOTOR1. The name is there and the dimension is missing.
    const std::string broken = write("broken.ini", "[Number]\nNumber=1\n[Motor0]\nIniFile=axis.cfg\n");
    write("axis.cfg", "MOTOR1-NAME=x\n");
    r = run({"-s", broken, "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("entry 'MOTOR1-Dimension' not found"), std::string::npos) << r.err;
}

TEST_F(StationProgramTest, WrongCommandLinesExitWithTwo) {
    // The first two are wrong by themselves. An unknown axis and the wrong number of positions for
    // moveall can be told only once the set is open, and they still have to end with 2 and not
    // with the 3 of a refusal. The last one has a step of zero.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {},
             {"-s", kExampleSet, "fly"},
             {"-s", kExampleSet, "referenced", "move", "psi", "1"},
             {"-s", kExampleSet, "referenced", "moveall", "1"},
             {"-s", kExampleSet, "referenced", "scan", "theta", "0", "10", "0"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("Try 'lxstation --help'"), std::string::npos);
    }
}

TEST_F(StationProgramTest, AWaitPastItsTimeOutStopsTheAxes) {
    // The move to 90 takes longer than the one second allowed. With the simulated time the test
    // does not have to wait for it.
    const Outcome r =
        run({"--simulated-time", "--timeout", "1", "-s", kExampleSet, "referenced", "move", "theta", "90"});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("time-out: axes still moving after 1 s"), std::string::npos) << r.err;
}

} // namespace
