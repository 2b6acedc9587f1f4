// The options of lxsim isel, and the virtual Isel station run against the simulator those options
// build: the station program as a child process on the simulator's pseudo-terminal.
#include "tools/sim/isel/IselFamily.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tools/sim/SimCommandLine.h"
#include "tools/sim/SimFamilies.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using iselsim::IselMisbehaviourKind;

// Puts the family name in front of the options, as the parser needs it to choose the family, and
// works on its own copy of the list.
lxsim::Settings settings(std::vector<std::string> args) {
    args.insert(args.begin(), "isel");
    const lxsim::Invocation invocation = lxsim::parseCommandLine(args, lxsim::families());
    return {invocation.options, invocation.misbehaviour, nullptr};
}

// Runs parsing, configuration and misbehaviour in turn and hands back the message of whichever
// refuses first. The results are of no interest here, only whether a stage throws.
std::string usageError(const std::vector<std::string>& args) {
    try {
        const lxsim::Settings s = settings(args);
        lxsim::iselConfig(s);
        lxsim::iselMisbehaviour(s);
    } catch (const lxsim::UsageError& e) {
        return e.what();
    }
    return "";
}

TEST(LxsimIselOptions, ControllerSettingsAndMisbehaviours) {
    const iselsim::IselSimConfig defaults = lxsim::iselConfig(settings({}));
    EXPECT_TRUE(defaults.terminator);
    EXPECT_EQ(defaults.device, 0);
    const iselsim::IselSimConfig c = lxsim::iselConfig(
        settings({"--no-terminator", "--device", "4", "--start", "10,-20", "--ref", "-4000"}));
    EXPECT_FALSE(c.terminator);
    EXPECT_EQ(c.device, 4);
    EXPECT_EQ(c.start[0], 10);
    EXPECT_EQ(c.start[1], -20);
    // --start named two axes; the third keeps 0.
    EXPECT_EQ(c.start[2], 0);
    EXPECT_EQ(c.referenceSwitch[0], -4000);
    const std::vector<std::pair<const char*, IselMisbehaviourKind>> kinds = {
        {"silence", IselMisbehaviourKind::Silence},
        {"short", IselMisbehaviourKind::ShortReply},
        {"late", IselMisbehaviourKind::LateReply},
        {"lostposition", IselMisbehaviourKind::LostPosition},
        {"badhex", IselMisbehaviourKind::BadHex},
        {"limit", IselMisbehaviourKind::LimitSwitch},
        {"endless", IselMisbehaviourKind::Endless},
        {"nofault", IselMisbehaviourKind::NoFault},
        {"brakefault", IselMisbehaviourKind::BrakeFault},
        {"statusdigit", IselMisbehaviourKind::StatusDigit},
    };
    // Every kind is given with the same count and delay, so this also shows that the ":2" suffix
    // and --late-ms are taken over whatever the kind.
    for (const auto& [name, kind] : kinds) {
        const iselsim::IselMisbehaviour m =
            lxsim::iselMisbehaviour(settings({"--misbehave", std::string(name) + ":2", "--late-ms", "50"}));
        EXPECT_EQ(m.kind, kind) << name;
        EXPECT_EQ(m.count, 2) << name;
        EXPECT_EQ(m.lateMs, 50) << name;
    }
    // Only the refusal is checked, not its wording: a device number of two digits, a fourth start
    // value for three axes, and a name that is not a misbehaviour.
    EXPECT_NE(usageError({"--device", "10"}), "");
    EXPECT_NE(usageError({"--start", "1,2,3,4"}), "");
    EXPECT_NE(usageError({"--misbehave", "sometimes"}), "");
}

// The station initialises its three axes (reference runs) and moves them on a controller that
// takes commands without terminator and ends its motions with "B".
TEST(LxsimIselStation, ThreeAxesInitialiseAndMoveWithoutTerminatorAndWithB) {
    // The three reference switches lie on both sides of the start position, so the reference runs
    // have to find them in either direction. The simulator owns the pseudo-terminal and has to
    // outlive the station process below.
    const std::unique_ptr<lxsim::Simulator> sim = lxsim::iselFamily().start(
        settings({"--no-terminator", "--misbehave", "nofault", "--ref", "-4000,3000,-1000"}));
    // The station finds its serial line through this variable, so it has to be set before the
    // process starts. It is removed afterwards because the environment is shared with later tests
    // in this program.
    setenv("LX_COM1", sim->deviceName().c_str(), 1);
    testsupport::TempDir dir;
    const testsupport::ProcessOutcome outcome = testsupport::runProcess(
        {LXSTATION_PATH, "--set", LX_SOURCE_DIR "/examples/virtual-isel-station/motors.ini", "-f", "csv",
         "init", "moveall", "10", "20", "5", "positions"},
        dir.path());
    unsetenv("LX_COM1");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // Compared as a whole: any further warning on standard error fails the test even when the exit
    // status is 0.
    EXPECT_EQ(outcome.err, "all axes initialised\n");
    // Looks at the last three fields of the output, which must be the targets given to moveall;
    // the fields before them are left open.
    EXPECT_THAT(outcome.out, testing::EndsWith(",10.00000,20.00000,5.00000\n")) << outcome.out;
}

} // namespace
