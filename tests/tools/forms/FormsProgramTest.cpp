// The forms program run as a process on the offscreen platform.
#include "tests/Drovan/core/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class FormsProgram : public ::testing::Test {
protected:
    std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    Outcome run(std::vector<std::string> args) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("LX_HALVEX_CONFIG", dir_.file("halvex.ini").c_str(), 1);
        args.insert(args.begin(), LXFORMS_PATH);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = dir_.file("stdout"), err = dir_.file("stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        Outcome result;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        result.out = read(out);
        result.err = read(err);
        return result;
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
