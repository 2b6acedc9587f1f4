// The bus description of the simulated TMCM-142 module.
#include "Drovan/trinamic/TmclProtocol.h"
#include "sim/pcan/BusDescription.h"
#include "sim/trinamic/TmcmModuleNode.h"

#include <gtest/gtest.h>

namespace {

TEST(TmcmDescription, SettingsReachTheModule) {
    std::string error;
    // The misbehave lines add up instead of replacing each other, and the number after the colon
    // lands in the field of its own kind: steps, bytes or milliseconds.
    const auto nodes = pcansim::parseBusDescription("node tmcm142 5\n"
                                                    "left_switch -100\nright_switch 900\nposition 40\n"
                                                    "param 27 12\nparam 4 777\nunlock 0x1234\n"
                                                    "misbehave stopshort:7\nmisbehave segmented:12\n"
                                                    "misbehave reversepause:300\ndelay_us 0\n",
                                                    "bus.txt", error);
    ASSERT_EQ(error, "");
    // Asserted, because the next line takes the first node and would index an empty list after a
    // failed parse.
    ASSERT_EQ(nodes.size(), 1u);
    auto* module = dynamic_cast<tmcmsim::TmcmModuleNode*>(nodes[0].get());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->nodeId(), 5);
    EXPECT_EQ(module->parameter(tmcl::kMicrostepResolution), 12); // power-on values skip the checks
    EXPECT_EQ(module->parameter(tmcl::kMaxPositioningSpeed), 777);
    EXPECT_EQ(module->parameter(tmcl::kActualPosition), 40);
    EXPECT_EQ(module->unlockValue(), 0x1234u);
    const auto m = module->misbehaviour();
    EXPECT_EQ(m.stopShortSteps, 7);
    EXPECT_EQ(m.replyLength, 12);
    EXPECT_EQ(m.reversePauseMs, 300);

    // A segmented reply holds at least 5 bytes; the pause defaults to half a second.
    const auto defaults = pcansim::parseBusDescription(
        "node tmcm142 1\nmisbehave segmented:2\nmisbehave reversepause\n", "bus.txt", error);
    // Streaming the error shows the parser's message when the description was refused.
    ASSERT_EQ(defaults.size(), 1u) << error;
    // A cast to a reference throws on a node of another type, which fails the test without a null
    // check.
    const auto d = dynamic_cast<tmcmsim::TmcmModuleNode&>(*defaults[0]).misbehaviour();
    EXPECT_EQ(d.replyLength, 5);
    EXPECT_EQ(d.reversePauseMs, 500);
}

TEST(TmcmDescription, FaultyLinesNameTheirLineAndFault) {
    const struct {
        const char* line;
        const char* fault;
    } cases[] = {
        {"left_switch west", "2: left_switch 'west' is not a number of microsteps"},
        {"param 300 1", "2: expected 'param <number 0..255> <value>'"},
        {"param 4", "2: expected 'param <number 0..255> <value>'"},
        {"unlock -1", "2: unlock '-1' is not a 32-bit value"},
        {"misbehave busy:x", "2: misbehave count 'x' is not a number from 0"},
        {"misbehave wobble",
         "2: unknown misbehaviour 'wobble' (abort, error, short, segmented, busy, stall, stopshort, "
         "reversepause)"},
        {"speed 3", "2: unknown setting 'speed' of a tmcm142 node"},
        {"right_switch -200000", "1: left_switch must lie below right_switch, end_margin from 0"},
    };
    // The checks in the loop are expectations, not assertions, so one failing case does not hide
    // the later ones; the streamed line tells which case failed.
    for (const auto& c : cases) {
        std::string error;
        const auto nodes =
            pcansim::parseBusDescription(std::string("node tmcm142 1\n") + c.line + "\n", "bus.txt", error);
        EXPECT_TRUE(nodes.empty()) << c.line;
        // The fault may stand anywhere in the error, so text around it, such as a file name, does
        // not matter.
        EXPECT_NE(error.find(c.fault), std::string::npos) << c.line << ": " << error;
    }
}

} // namespace
