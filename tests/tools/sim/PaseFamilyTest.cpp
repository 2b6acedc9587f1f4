// The options of lxsim pase, the card axes both serial families move and the scale file that
// lxsim pase writes.
#include "tools/sim/pase/PaseFamily.h"
#include "sim/pase/PaseSimTypes.h"
#include "sim/pase/PaseSimulator.h"
#include "tests/support/TempDir.h"
#include "tools/sim/ScaleFile.h"
#include "tools/sim/SimCommandLine.h"
#include "tools/sim/SimFamilies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// The family name goes in front of the options because the parser chooses the family by it; the
// caller's list is not changed.
lxsim::Settings settings(std::vector<std::string> args) {
    args.insert(args.begin(), "pase");
    const lxsim::Invocation invocation = lxsim::parseCommandLine(args, lxsim::families());
    return {invocation.options, invocation.misbehaviour, nullptr};
}

// Gives the message of the first stage that refuses. scaleAxes is not called here, so a wrong
// --ik220 entry has to be refused by one of these three stages.
std::string usageError(const std::vector<std::string>& args) {
    try {
        const lxsim::Settings s = settings(args);
        lxsim::paseConfig(s);
        lxsim::paseMisbehaviour(s);
    } catch (const lxsim::UsageError& e) {
        return e.what();
    }
    return "";
}

TEST(LxsimPaseOptions, ControllerSettings) {
    const pasesim::PaseSimulatorConfig defaults = lxsim::paseConfig(settings({}));
    EXPECT_EQ(defaults.spsVersionDate, 20080127u);
    EXPECT_TRUE(defaults.strokeUp);
    const pasesim::PaseSimulatorConfig c =
        lxsim::paseConfig(settings({"--sps-date", "20050101", "--ref-a", "-3000", "--no-switch",
                                    "--stroke-ms", "250", "--stroke-down"}));
    EXPECT_EQ(c.spsVersionDate, 20050101u);
    EXPECT_EQ(c.a.referenceSwitch, -3000);
    // --no-switch takes no axis and holds for both.
    EXPECT_TRUE(c.a.switchMissing && c.b.switchMissing);
    // The option is in milliseconds, the setting in seconds: 250 becomes 0.25.
    EXPECT_DOUBLE_EQ(c.strokeSeconds, 0.25);
    EXPECT_FALSE(c.strokeUp);
    const pasesim::PaseMisbehaviour m =
        lxsim::paseMisbehaviour(settings({"--misbehave", "gaps:3", "--late-ms", "50"}));
    EXPECT_EQ(m.kind, pasesim::PaseMisbehaviourKind::ByteGaps);
    EXPECT_EQ(m.count, 3);
    EXPECT_EQ(m.lateMs, 50);
}

TEST(LxsimPaseOptions, CardAxesOfTheScaleFile) {
    EXPECT_TRUE(lxsim::scaleAxes(settings({"--ik220", "A=0:1"}).options).empty()); // no file, no axes
    // The axes keep the order of the argument, B before A. Axis 15 is the highest accepted, as 16
    // is refused below, and a negative factor is allowed for a scale that counts against the
    // motor.
    const auto axes =
        lxsim::scaleAxes(settings({"--ik220-file", "/tmp/x", "--ik220", "B=3:0.5,A=15:-2"}).options);
    ASSERT_EQ(axes.size(), 2u);
    EXPECT_EQ(axes[0].channel, 'B');
    EXPECT_EQ(axes[0].axis, 3);
    EXPECT_DOUBLE_EQ(axes[0].countsPerStep, 0.5);
    EXPECT_DOUBLE_EQ(axes[1].countsPerStep, -2);
    // Each entry breaks the form CHANNEL=AXIS:COUNTS in another place: channel, axis range, absent
    // counts, counts that are no number, absent equals sign, empty counts.
    for (const char* bad : {"C=0:1", "A=16:1", "A=0", "A=0:x", "A0:1", "A=0:"})
        EXPECT_NE(usageError({"--ik220-file", "/tmp/x", "--ik220", bad}), "") << bad;
    // These are well formed but give no usable factor. 1e400 lies beyond the range of a double,
    // about 1.8e308, so it counts as infinite and gets the same message as "-inf".
    for (const char* unusable : {"B=0:0", "B=0:nan", "B=0:-inf", "B=0:infinity", "B=0:1e400", "B=0:-1e999"})
        EXPECT_EQ(usageError({"--ik220-file", "/tmp/x", "--ik220", unusable}),
                  "invalid --ik220 entry '" + std::string(unusable) +
                      "': COUNTS must be a finite number other than 0");
    EXPECT_NE(usageError({"--misbehave", "sulk"}), "");
}

// lxsim pase writes the card axes' scales before each reply: once a status word reports the axis
// standing, the file holds its end position, and every reading meanwhile is a whole scale.
TEST(LxsimPaseScales, TheFileIsNeverOlderThanAReply) {
    testsupport::TempDir dir;
    const std::string scales = dir.file("scales");
    lxsim::OptionValues options;
    options.set("--ik220-file", scales);
    options.set("--ik220", "B=2:10");
    lxsim::ScaledSimulator<pasesim::PaseSimulator> scaled(
        pasesim::PaseSimulatorConfig{}, pasesim::PaseMisbehaviour{}, options,
        [](pasesim::PaseSimulator& sim, char c) { return sim.channelState(c).position; });
    const int line = open(scaled.deviceName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    termios raw{};
    tcgetattr(line, &raw);
    // Replies end with ";" and not with a newline. In the terminal's default line mode read would
    // hold them back, and the terminal would echo what it receives.
    cfmakeraw(&raw);
    tcsetattr(line, TCSANOW, &raw);
    // Reads byte by byte up to the closing ";", so nothing after it is consumed. Each byte may
    // take five seconds; after that the partial text comes back with a marker, which makes the
    // caller's comparison fail and shows what had arrived.
    const auto exchange = [&](const std::string& command) {
        EXPECT_EQ(::write(line, command.data(), command.size()), static_cast<ssize_t>(command.size()));
        std::string reply;
        char c = 0;
        while (reply.empty() || reply.back() != ';') {
            pollfd ready{line, POLLIN, 0};
            if (poll(&ready, 1, 5000) != 1 || read(line, &c, 1) != 1)
                return reply + " (no reply)";
            reply += c;
        }
        return reply;
    };
    const auto scale = [&] {
        double value = -1;
        const int fd = open(scales.c_str(), O_RDONLY | O_CLOEXEC);
        // Card axis 2 is the third double in the file, at byte 16. A value not fully read keeps
        // -1, which is below every bound used here.
        EXPECT_EQ(pread(fd, &value, sizeof value, 2 * sizeof value), static_cast<ssize_t>(sizeof value));
        close(fd);
        return value;
    };
    EXPECT_EQ(exchange("e+50;"), "e+50;");
    EXPECT_EQ(exchange("i+100;"), "i+100;");
    long from = 0;
    for (const long target : {1000L, 1001L, 400L}) {
        SCOPED_TRACE(target);
        // p carries the target position itself, so from serves just the bounds below. The
        // controller confirms a command by repeating it.
        EXPECT_EQ(exchange("p+" + std::to_string(target) + ";"), "p+" + std::to_string(target) + ";");
        for (;;) {
            const std::string status = exchange("a;");
            // If nothing arrives, exchange returns text that starts with a blank, so this
            // assertion also ends the polling on a dead line.
            ASSERT_EQ(status.at(0), 'a') << status;
            // Bit 0x100 of the number after the "a" is set once the axis stands, so a set bit ends
            // the loop.
            const bool standing = (std::stol(status.substr(1)) & 0x100) != 0;
            // Read after the status has arrived; a value read earlier could rightly lag behind the
            // reported state.
            const double now = scale();
            // On the way: never a torn or zeroed value.
            EXPECT_GE(now, 10.0 * static_cast<double>(std::min(from, target)));
            // The third move runs downwards from 1001 to 400, so min and max put the bounds in
            // order: 4000 to 10010.
            EXPECT_LE(now, 10.0 * static_cast<double>(std::max(from, target)));
            if (standing) {
                EXPECT_DOUBLE_EQ(now, 10.0 * static_cast<double>(target));
                break;
            }
        }
        from = target;
    }
    close(line);
}

} // namespace
