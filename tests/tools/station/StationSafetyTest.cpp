// Operator safety of the programs that move axes, as processes on virtual stations: stop signals
// stop the moving axes and end with the signal's status, moves that end short are errors, and a
// command line that fails its checks moves nothing.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ProcessOutcome;

const std::string kSource = LX_SOURCE_DIR;
const std::string kIscSet = kSource + "/examples/virtual-isc-station/motors.ini";
constexpr auto kDeadline = 30s;

template <class Condition> bool waitFor(Condition condition, std::chrono::seconds deadline = kDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// A controller simulator of lxsim on a pseudo-terminal: its first output line names the device,
// its trace (every frame it received) goes to a file.
class Simulator {
public:
    Simulator(const std::string& folder, std::vector<std::string> args) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        args.insert(args.begin(), LXSIM_PATH);
        args.push_back("--no-stdin");
        args.push_back("--trace");
        pid_ = testsupport::startProcess(args, folder_);
        waitFor([&] {
            device_ = firstLine(testsupport::readFile(folder_ + "/stdout"));
            return !device_.empty();
        });
    }
    ~Simulator() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            testsupport::finishProcess(pid_, folder_);
        }
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const std::string& device() const { return device_; }
    // The frames received so far, one per trace line (the text after "in: " up to " out:").
    std::vector<std::string> frames() const {
        std::vector<std::string> result;
        std::stringstream in(testsupport::readFile(folder_ + "/stderr"));
        for (std::string line; std::getline(in, line);) {
            const auto begin = line.find("in: ");
            const auto end = line.find(" out:");
            if (begin != std::string::npos && end != std::string::npos && end > begin)
                result.push_back(line.substr(begin + 4, end - begin - 4));
        }
        return result;
    }

private:
    static std::string firstLine(const std::string& text) {
        const auto end = text.find('\n');
        return end == std::string::npos ? std::string() : text.substr(0, end);
    }

    std::string folder_;
    pid_t pid_ = -1;
    std::string device_;
};

class SafetyTest : public ::testing::Test {
protected:
    SafetyTest() { setenv("LX_LOG_DIR", folder.path().c_str(), 1); }

    ProcessOutcome station(std::vector<std::string> args, const std::string& run = "run") {
        args.insert(args.begin(), LXSTATION_PATH);
        const std::string where = folder.file(run);
        std::filesystem::create_directories(where);
        return testsupport::runProcess(args, where);
    }

    // theta's reading on the ISC station.
    double thetaOnIsc() {
        const ProcessOutcome r = station({"-f", "csv", "-s", kIscSet, "referenced", "positions"}, "read");
        std::stringstream in(r.out);
        std::string header, row;
        std::getline(in, header);
        std::getline(in, row);
        std::stringstream cells(row);
        std::string cell;
        for (int i = 0; i < 3; ++i)
            std::getline(cells, cell, ',');
        return std::atof(cell.c_str());
    }

    testsupport::TempDir folder;
};

// A program told to move theta from 0 to 80 gets the signal while theta moves: it stops theta,
// says so and ends with the signal's status; theta stands short of 80 afterwards.
TEST_F(SafetyTest, StopSignalsStopTheMovingAxesOfEveryProgram) {
    Simulator sim(folder.file("sim"), {"isc", "--controllers", "1", "--ref-a", "-2000", "--ref-b", "1500"});
    ASSERT_FALSE(sim.device().empty());
    setenv("LX_COM1", sim.device().c_str(), 1);
    ASSERT_EQ(station({"-s", kIscSet, "init", "move", "theta", "0"}).status, 0);
    const std::string script = folder.write("move.lua", "local set <close> = GONIOMOTORCONTROL.new(0)\n"
                                                        "set:readIni(arg[1])\n"
                                                        "local theta = set:getMotor(0)\n"
                                                        "theta:setInitOk()\n"
                                                        "theta:moveTo(80)\n"
                                                        "while theta:isMotorOn() ~= 0 do end\n");
    const std::vector<std::string> programs[] = {
        {LXSTATION_PATH, "-s", kIscSet, "referenced", "move", "theta", "80"},
        {LXSCRIPT_PATH, script, kIscSet},
    };
    for (const auto& program : programs)
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(program[0] + " " + std::to_string(signal));
            const size_t sent = sim.frames().size();
            const std::string where = folder.file("moving");
            std::filesystem::create_directories(where);
            const pid_t pid = testsupport::startProcess(program, where);
            // theta moves once the controller got its positioning frame.
            ASSERT_TRUE(waitFor([&] {
                const auto frames = sim.frames();
                for (size_t i = sent; i < frames.size(); ++i)
                    if (frames[i].rfind("GA", 0) == 0)
                        return true;
                return false;
            }));
            std::this_thread::sleep_for(300ms);
            kill(pid, signal);
            const ProcessOutcome r = testsupport::finishProcess(pid, where);
            EXPECT_EQ(r.status, 128 + signal) << r.err;
            EXPECT_NE(r.err.find("stopped by SIG"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("theta at "), std::string::npos) << r.err;
            std::this_thread::sleep_for(500ms);
            const double stood = thetaOnIsc();
            EXPECT_GT(stood, 0.5);
            EXPECT_LT(stood, 79.0);
            // It stays there: the axis was stopped, not left running.
            std::this_thread::sleep_for(300ms);
            EXPECT_NEAR(thetaOnIsc(), stood, 0.05);
            ASSERT_EQ(station({"-s", kIscSet, "referenced", "move", "theta", "0"}).status, 0);
        }
}

// A command line that fails its checks ends before anything moves: the controller receives only
// the frames of opening the set.
TEST_F(SafetyTest, ACommandLineThatFailsItsChecksMovesNothing) {
    Simulator sim(folder.file("sim"), {"isc", "--controllers", "1", "--ref-a", "-2000", "--ref-b", "1500"});
    ASSERT_FALSE(sim.device().empty());
    setenv("LX_COM1", sim.device().c_str(), 1);
    ASSERT_EQ(station({"-s", kIscSet, "list"}).status, 0);
    const auto opening = sim.frames();
    const std::set<std::string> openingFrames(opening.begin(), opening.end());
    ASSERT_FALSE(openingFrames.empty());
    struct Case {
        std::vector<std::string> commands;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"init", "move", "theta", "20", "scan", "chi", "0", "90", "10"}, 2, "no axis 'chi'"},
        {{"referenced", "move", "phi", "45", "move", "theta", "2O"}, 2, "'2O' is not a number"},
        {{"init", "move", "7", "1"}, 2, "no axis 7"},
        {{"init", "moveall", "10"}, 2, "moveall needs one position per axis (2), got 1"},
        {{"init", "scan", "theta", "0", "10", "0"}, 2, "the step of a scan must not be 0"},
        {{"init", "move", "phi", "10", "move", "theta", "200"}, 3, "target 200 deg lies outside the limits"},
        {{"init", "scan", "theta", "0", "500", "10"}, 3, "target 500 deg lies outside the limits"},
        {{"init", "moveall", "10", "-400"}, 3, "phi: target -400 deg lies outside"},
        {{"move", "theta", "10"}, 3, "theta: the axis is not referenced"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-s", kIscSet};
        args.insert(args.end(), c.commands.begin(), c.commands.end());
        const size_t before = sim.frames().size();
        const ProcessOutcome r = station(args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        const auto frames = sim.frames();
        for (size_t i = before; i < frames.size(); ++i)
            EXPECT_TRUE(openingFrames.count(frames[i])) << "frame " << frames[i];
    }
}

// Controllers whose simulators stop short or give unreadable positions: the move is an error that
// names the axis, the target and the reading (status 5), and nothing after it runs.
TEST_F(SafetyTest, MovesThatEndShortAreErrors) {
    // phi's module ends every positioning 1000 microsteps (1.25 deg) short.
    std::ifstream source(kSource + "/examples/virtual-trinamic-station/bus.txt");
    std::string bus;
    for (std::string line; std::getline(source, line);)
        bus += line + "\n" + (line == "node tmcm142 2" ? "misbehave stopshort:1000\n" : "");
    setenv("LX_PCAN_BUS", folder.write("bus.txt", bus).c_str(), 1);
    const std::string trinamic = kSource + "/examples/virtual-trinamic-station/motors.ini";
    ProcessOutcome r =
        station({"-s", trinamic, "init", "move", "theta", "10", "move", "phi", "30", "positions"});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("not reached: phi ended at 28.75000 deg, short of its target 30 deg"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << "positions ran after the miss";
    r = station({"-f", "csv", "-s", trinamic, "init", "scan", "phi", "10", "40", "10"});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("short of its target 10 deg"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "a scan stops at its first missed point";
    // theta's module does not misbehave.
    r = station({"-s", trinamic, "init", "move", "theta", "10"});
    EXPECT_EQ(r.status, 0) << r.err;

    // The Isel controller's position replies cannot be read.
    Simulator isel(folder.file("isel"), {"isel", "--ref", "-4000,3000,-1000", "--misbehave", "badhex"});
    ASSERT_FALSE(isel.device().empty());
    setenv("LX_COM1", isel.device().c_str(), 1);
    r = station({"-s", kSource + "/examples/virtual-isel-station/motors.ini", "init", "moveall", "10", "20",
                 "5", "positions"});
    EXPECT_EQ(r.status, 5) << r.err;
    for (const char* axis : {"x ended at ", "y ended at ", "z ended at "})
        EXPECT_NE(r.err.find(axis), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("short of its target 20 mm"), std::string::npos) << r.err;
}

// A script that fails stops the axes it started before the error is reported; one that ends while
// they move stops them unless it leaves them moving.
TEST_F(SafetyTest, ScriptsStopTheirAxesWhenTheyFailOrEnd) {
    const std::string set = kSource + "/examples/sim-station/motors.ini";
    struct Case {
        const char* end;
        int status;
        const char* message; // on standard error; null: none about stopped axes
    };
    const Case cases[] = {
        {"error('measurement failed')", 1, "stopped the moving axes: theta at "},
        {"set:getMotor(7):getPosition()", 1, "stopped the moving axes: theta at "},
        {"", 0, "lxscript: stopped the axes that still moved: theta at "},
        {"leaveAxesMoving()", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        const std::string script =
            folder.write("s.lua", std::string("local set <close> = GONIOMOTORCONTROL.new(0)\n"
                                              "set:readIni(arg[1])\n"
                                              "local theta = set:getMotor(0)\n"
                                              "theta:setInitOk()\n"
                                              "theta:moveTo(80)\n") +
                                      c.end + "\n");
        const std::string where = folder.file("script");
        std::filesystem::create_directories(where);
        const ProcessOutcome r = testsupport::runProcess({LXSCRIPT_PATH, script, set}, where);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.message)
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find("stopped"), std::string::npos) << r.err;
    }
}

} // namespace
