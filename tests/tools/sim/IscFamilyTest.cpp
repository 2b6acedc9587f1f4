/*
 * Checks how arguments of the isc family become simulator settings, and that the scale file keeps
 * step with the replies on the line. The option tests send argument lists through the real
 * command-line parser, then through iscConfig and iscMisbehaviour, and compare either the
 * resulting values or the text of the UsageError. The last test goes round the parser: it builds a
 * ScaledSimulator directly, moves an axis over the pseudo-terminal and reads the file after each
 * status reply. That order is the point of it, since a reading taken after a reply has to agree
 * with what the reply said.
 */
#include "tools/sim/isc/IscFamily.h"
#include "sim/isc/IscNumberScan.h"
#include "sim/isc/IscSimulator.h"
#include "tests/sim/isc/IscLineClient.h"
#include "tests/support/TempDir.h"
#include "tools/sim/ScaleFile.h"
#include "tools/sim/SimCommandLine.h"
#include "tools/sim/SimFamilies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using lxsim::UsageError;

// Callers give just the options; the family name is put in front because the parser chooses the
// family by it. The list is taken by value, so the insertion leaves the caller's copy alone.
lxsim::Settings settings(std::vector<std::string> args) {
    args.insert(args.begin(), "isc");
    const lxsim::Invocation invocation = lxsim::parseCommandLine(args, lxsim::families());
    return {invocation.options, invocation.misbehaviour, nullptr};
}

// Takes the arguments through the same three stages a start needs: parsing, configuration,
// misbehaviour. The first UsageError from whichever stage supplies the message; the converted
// values themselves are dropped. Any other exception type passes through and fails the test.
std::string usageError(const std::vector<std::string>& args) {
    try {
        const lxsim::Settings s = settings(args);
        lxsim::iscConfig(s);
        lxsim::iscMisbehaviour(s);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

TEST(LxsimIscOptions, WithoutOptionsOneControllerAtAddressOneOfGroupA) {
    const lxsim::Settings s = settings({});
    const iscsim::IscSimulatorConfig config = lxsim::iscConfig(s);
    ASSERT_EQ(config.controllers.size(), 1u);
    EXPECT_EQ(config.controllers[0].address, 1);
    EXPECT_EQ(config.controllers[0].group, 'A');
    EXPECT_EQ(config.controllers[0].a.referenceSwitch, 0);
    EXPECT_FALSE(config.controllers[0].a.referenced);
    EXPECT_TRUE(config.completionMessages);
    EXPECT_FALSE(config.onFrame) << "no trace asked for";
    // Compared with a default-constructed config instead of a number, so the test still holds when
    // the simulator's own limits change.
    const iscsim::IscSimulatorConfig defaults;
    EXPECT_EQ(config.limits.maxStepsPerSecond, defaults.limits.maxStepsPerSecond);
    EXPECT_EQ(lxsim::iscMisbehaviour(s).kind, iscsim::IscMisbehaviourKind::None);
}

TEST(LxsimIscOptions, EveryOptionReachesTheSimulatorsSettings) {
    const lxsim::Settings s = settings({"--controllers", "3",      "--address",    "4B,0Z",
                                        "--min-speed",   "20",     "--max-speed",  "5000",
                                        "--max-accel",   "9000",   "--ref-a",      "-2000,300",
                                        "--ref-b",       "1500",   "--referenced", "--no-completion",
                                        "--misbehave",   "late:2", "--late-ms",    "250"});
    const iscsim::IscSimulatorConfig config = lxsim::iscConfig(s);
    ASSERT_EQ(config.controllers.size(), 3u);
    // Two addresses are given for three controllers. The third falls back to its own position,
    // counted from one, in group A: 3A, just as a lone controller without options is 1A.
    const int addresses[] = {4, 0, 3};
    const char groups[] = {'B', 'Z', 'A'};
    const long refA[] = {-2000, 300, 300}; // the last value serves the rest
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(config.controllers[i].address, addresses[i]) << i;
        EXPECT_EQ(config.controllers[i].group, groups[i]) << i;
        EXPECT_EQ(config.controllers[i].a.referenceSwitch, refA[i]) << i;
        // The single --ref-b value serves all three controllers by the same rule as the last
        // --ref-a value.
        EXPECT_EQ(config.controllers[i].b.referenceSwitch, 1500) << i;
        EXPECT_TRUE(config.controllers[i].a.referenced && config.controllers[i].b.referenced) << i;
    }
    EXPECT_EQ(config.limits.minStepsPerSecond, 20);
    EXPECT_EQ(config.limits.maxStepsPerSecond, 5000);
    EXPECT_EQ(config.limits.maxStepsPerSecond2, 9000);
    EXPECT_FALSE(config.completionMessages);
    // Kind and count come from one argument, "late:2", while the delay comes from the separate
    // --late-ms.
    const iscsim::IscMisbehaviour misbehaviour = lxsim::iscMisbehaviour(s);
    EXPECT_EQ(misbehaviour.kind, iscsim::IscMisbehaviourKind::LateBytes);
    EXPECT_EQ(misbehaviour.count, 2);
    EXPECT_EQ(misbehaviour.lateMs, 250);
}

TEST(LxsimIscOptions, EveryMisbehaviourOfTheHelpIsOneOfTheSimulator) {
    const lxsim::Family family = lxsim::iscFamily();
    // Walks the family's own list, so an entry added there under a name the simulator does not use
    // fails here.
    for (const lxsim::MisbehaviourSpec& spec : family.misbehaviours) {
        const iscsim::IscMisbehaviour misbehaviour =
            lxsim::iscMisbehaviour(settings({"--misbehave", spec.name}));
        // Both sides are C strings; EXPECT_STREQ compares their characters where EXPECT_EQ would
        // compare the pointers.
        EXPECT_STREQ(iscsim::misbehaviourName(misbehaviour.kind), spec.name);
        EXPECT_EQ(misbehaviour.count, -1) << "without a count: every reply";
    }
}

TEST(LxsimIscOptions, RefusesValuesTheSimulatorCannotUse) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Some cases are wrong only in combination: 500 and 100 are each valid speeds, and 1A,2A is
    // too long because one controller is the default. 2147483648 is one above the upper end of its
    // range.
    const Case cases[] = {
        {{"--controllers", "11"}, "invalid value '11' for --controllers (1 to 10)"},
        {{"--controllers", "0"}, "invalid value '0' for --controllers (1 to 10)"},
        {{"--address", "3b"}, "invalid address '3b' (a digit and a capital letter, e.g. 3B)"},
        {{"--address", "1A,2A"}, "--address names more controllers than --controllers gives"},
        {{"--ref-a", "1,x"}, "invalid value 'x' for --ref-a (-2147483647 to 2147483647)"},
        {{"--ref-b", "2147483648"}, "invalid value '2147483648' for --ref-b (-2147483647 to 2147483647)"},
        {{"--min-speed", "500", "--max-speed", "100"}, "--min-speed is above --max-speed"},
        {{"--max-speed", "0"}, "invalid value '0' for --max-speed (1 to 10000000)"},
        {{"--late-ms", "-1"}, "invalid value '-1' for --late-ms (0 to 600000)"},
        {{"--misbehave", "garbage"},
         "unknown misbehaviour 'garbage' (silence, cut, checksum, letters, late, completion, stale, none)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usageError(c.args), c.message) << c.args[0];
}

// The scale of a card axis after an "axis standing" reply is that of the standing axis: the
// simulator writes the file from its thread before the reply goes out.
TEST(LxsimIscScales, TheFileIsNeverOlderThanAReply) {
    testsupport::TempDir dir;
    const std::string scales = dir.file("scales");
    lxsim::OptionValues options;
    options.set("--ik220-file", scales);
    // Card axis 2 follows motor axis A at 10 counts per step, so position 1000 appears in the file
    // as 10000.
    options.set("--ik220", "A=2:10");
    iscsim::IscSimulatorConfig config;
    config.completionMessages = false; // only replies on the line
    lxsim::ScaledSimulator<iscsim::IscSimulator> scaled(
        config, iscsim::IscMisbehaviour{}, options,
        [](iscsim::IscSimulator& sim, char c) { return sim.channelState(0, c).position; });
    iscsim_test::TIscLineClient client(scaled.deviceName());
    ASSERT_TRUE(client.isOpen());
    const auto ask = [&](const std::string& command) {
        return std::string(iscsim::replyText(client.sExchange(command, 5000)));
    };
    const auto scale = [&] {
        // Lies below every range checked further down, the lowest bound being 0, so a failed read
        // also trips the range check.
        double value = -1;
        const int fd = open(scales.c_str(), O_RDONLY | O_CLOEXEC);
        // The file is an array of doubles indexed by card axis, so axis 2 starts at 2 * 8 = 16
        // bytes. A short read, as from a file that is still empty, fails the size comparison.
        EXPECT_EQ(pread(fd, &value, sizeof value, 2 * sizeof value), static_cast<ssize_t>(sizeof value));
        close(fd);
        return value;
    };
    long from = 0;
    // The distances are 1000, 1 and 400 - 1001 = -601 steps: a move with time for many readings,
    // one that may be over before the first status request, and one backwards.
    for (const long target : {1000L, 1001L, 400L}) {
        SCOPED_TRACE(target);
        // 1000 steps/s, ramps of 1000 steps/s^2, the distance to the target.
        ASSERT_EQ(ask("DS0,0,10,100," + std::to_string(target - from)), "YDS0");
        ASSERT_EQ(ask("MA0"), "MA");
        // Polls until the axis stands. A missing status ends the whole test through the assertion,
        // so a dead line does not keep the loop going.
        for (;;) {
            const std::string status = ask("!");
            ASSERT_FALSE(status.empty());
            // Bit 0 of the status number is set while the axis moves.
            const bool standing = (std::stol(status) & 1) == 0;
            // Must be read after the status reply. Taken before it, the value could rightly be
            // older than the reported state, and the check for the end position would fail at
            // random.
            const double now = scale();
            // On the way: never a torn or zeroed value.
            EXPECT_GE(now, 10.0 * static_cast<double>(std::min(from, target)));
            // min and max keep the bounds in order for the backward move: from 1001 to 400 the
            // value has to stay between 4000 and 10010.
            EXPECT_LE(now, 10.0 * static_cast<double>(std::max(from, target)));
            if (standing) {
                EXPECT_DOUBLE_EQ(now, 10.0 * static_cast<double>(target));
                break;
            }
        }
        // DS takes a distance, so the next command and both bounds are reckoned from where this
        // move ended.
        from = target;
    }
}

} // namespace
