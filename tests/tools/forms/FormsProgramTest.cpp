// The forms program run as a process on the offscreen platform.
#include "tests/Drovan/core/TestSupport.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using Outcome = testsupport::ProcessOutcome;

class FormsProgram : public ::testing::Test {
protected:
    Outcome run(std::vector<std::string> args) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("LX_HALVEX_CONFIG", dir_.file("halvex.ini").c_str(), 1);
        args.insert(args.begin(), LXFORMS_PATH);
        return testsupport::runProcess(args, dir_.path());
    }

    testsupport::TempDir dir_;
};

TEST_F(FormsProgram, DrawsBothFormsOfTheSimulatedStation) {
    const std::string pictures = dir_.file("pictures");
    const Outcome outcome = run({"--set", LX_SOURCE_DIR "/examples/sim-station/motors.ini", "--axis-control",
                                 "--referenced", "-e", "--screenshot", pictures});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_GT(std::filesystem::file_size(pictures + "/mechanikform.png"), 0u);
    EXPECT_GT(std::filesystem::file_size(pictures + "/axiscontrol.png"), 0u);
}

TEST_F(FormsProgram, ASetThatFailsHalfWayShowsTheAxesItHas) {
    dir_.write("theta.cfg", testsupport::axisKeys(1));
    const std::string set = dir_.write("motors.ini", "[Number]\nNumber=2\n[Motor0]\nIniFile=theta.cfg\n"
                                                     "[Motor1]\nClass=TNoSuchMotor\n");
    const Outcome outcome = run({"--set", set, "--screenshot", dir_.file("pictures")});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("Unknown Motor class (TNoSuchMotor)"), std::string::npos) << outcome.err;
    EXPECT_TRUE(std::filesystem::exists(dir_.file("pictures/mechanikform.png")));
}

TEST_F(FormsProgram, WrongCommandLinesAndMissingSetsAreReported) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {{}, 2, "lxforms: no motor set file (--set FILE)"},
        {{"--set"}, 2, "lxforms: --set needs a motor set file"},
        {{"--set", "x.ini", "--fast"}, 2, "lxforms: unknown argument '--fast'"},
        {{"--set", "/no/such/motors.ini"}, 1, "lxforms: motor set file '/no/such/motors.ini' not found"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, c.status) << c.error;
        EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
    }
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: lxforms --set FILE"), std::string::npos);
}

} // namespace
