// The options of lxsim pase and the card axes both serial families move.
#include "tools/sim/pase/PaseFamily.h"
#include "sim/pase/PaseSimTypes.h"
#include "tools/sim/ScaleFile.h"
#include "tools/sim/SimCommandLine.h"
#include "tools/sim/SimFamilies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

lxsim::Settings settings(std::vector<std::string> args) {
    args.insert(args.begin(), "pase");
    const lxsim::Invocation invocation = lxsim::parseCommandLine(args, lxsim::families());
    return {invocation.options, invocation.misbehaviour, nullptr};
}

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
    const pasesim::TPaseSimulatorConfig defaults = lxsim::paseConfig(settings({}));
    EXPECT_EQ(defaults.ulSpsVersionDate, 20080127u);
    EXPECT_TRUE(defaults.bStrokeUp);
    const pasesim::TPaseSimulatorConfig c =
        lxsim::paseConfig(settings({"--sps-date", "20050101", "--ref-a", "-3000", "--no-switch",
                                    "--stroke-ms", "250", "--stroke-down"}));
    EXPECT_EQ(c.ulSpsVersionDate, 20050101u);
    EXPECT_EQ(c.a.lReferenceSwitch, -3000);
    EXPECT_TRUE(c.a.bSwitchMissing && c.b.bSwitchMissing);
    EXPECT_DOUBLE_EQ(c.dStrokeSeconds, 0.25);
    EXPECT_FALSE(c.bStrokeUp);
    const pasesim::TPaseMisbehaviour m =
        lxsim::paseMisbehaviour(settings({"--misbehave", "gaps:3", "--late-ms", "50"}));
    EXPECT_EQ(m.eKind, pasesim::EPaseMisbehaviour::ByteGaps);
    EXPECT_EQ(m.iCount, 3);
    EXPECT_EQ(m.iLateMs, 50);
}

TEST(LxsimPaseOptions, CardAxesOfTheScaleFile) {
    EXPECT_TRUE(lxsim::scaleAxes(settings({"--ik220", "A=0:1"}).options).empty()); // no file, no axes
    const auto axes =
        lxsim::scaleAxes(settings({"--ik220-file", "/tmp/x", "--ik220", "B=3:0.5,A=15:-2"}).options);
    ASSERT_EQ(axes.size(), 2u);
    EXPECT_EQ(axes[0].channel, 'B');
    EXPECT_EQ(axes[0].axis, 3);
    EXPECT_DOUBLE_EQ(axes[0].countsPerStep, 0.5);
    EXPECT_DOUBLE_EQ(axes[1].countsPerStep, -2);
    for (const char* bad : {"C=0:1", "A=16:1", "A=0", "A=0:x", "A0:1", "A=0:"})
        EXPECT_NE(usageError({"--ik220-file", "/tmp/x", "--ik220", bad}), "") << bad;
    for (const char* unusable : {"B=0:0", "B=0:nan", "B=0:-inf", "B=0:infinity", "B=0:1e400", "B=0:-1e999"})
        EXPECT_EQ(usageError({"--ik220-file", "/tmp/x", "--ik220", unusable}),
                  "invalid --ik220 entry '" + std::string(unusable) +
                      "': COUNTS must be a finite number other than 0");
    EXPECT_NE(usageError({"--misbehave", "sulk"}), "");
}

} // namespace
