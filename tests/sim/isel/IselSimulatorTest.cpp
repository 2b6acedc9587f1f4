// The simulated Isel controller on its own: commands that wait for a motion, reference runs,
// device numbers and the line without terminator.
#include "sim/isel/IselSimController.h"

#include <gtest/gtest.h>

namespace {

using iselsim::TIselSimController;

std::string send(TIselSimController& c, const std::string& command, double now) {
    const std::string line = command + "\r\n";
    c.vReceive(line.data(), line.size(), now);
    c.vTick(now);
    return c.sTakeDueOutput(now);
}

TEST(IselSimController, CommandsDuringAMotionWaitForItsEnd) {
    TIselSimController c;
    EXPECT_EQ(send(c, "@03", 0), "0");
    EXPECT_EQ(send(c, "@0A1000,500,-500,500", 0), "");
    EXPECT_EQ(send(c, "@0P", 0.5), "");
    EXPECT_EQ(c.axis(0, 1.0).lPosition, 500);
    EXPECT_EQ(send(c, "", 2.0), "0" + TIselSimController::sPositionReply(1000, -500, 0));
    EXPECT_EQ(TIselSimController::sPositionReply(1000, -200, 0), "00003E8FFFF38000000");
}

TEST(IselSimController, RefusalsAndOtherControllersCommands) {
    TIselSimController c;
    EXPECT_EQ(send(c, "@0A10,10", 0), "4") << "no axes defined";
    EXPECT_EQ(send(c, "@01", 0), "0");
    EXPECT_EQ(send(c, "@0A10", 0), "7");
    EXPECT_EQ(send(c, "@0A10,0", 0), "D");
    EXPECT_EQ(send(c, "@0Ax,10", 0), "1");
    EXPECT_EQ(send(c, "@0Q", 0), "5");
    EXPECT_EQ(send(c, "@0G4", 0), "0");
    EXPECT_EQ(send(c, "@0P", 0), "") << "addressed to the old number";
    EXPECT_EQ(send(c, "@4P", 0), TIselSimController::sPositionReply(0, 0, 0));
}

TEST(IselSimController, AReferenceRunZeroesItsAxesAtTheSwitch) {
    iselsim::TIselSimConfig config;
    config.lStart[0] = 300;
    config.lReferenceSwitch[0] = 0;
    TIselSimController c(config);
    send(c, "@01", 0);
    send(c, "@0d100", 0);
    EXPECT_EQ(send(c, "@0R1", 0), "");
    EXPECT_EQ(send(c, "", 3.1), "0");
    EXPECT_TRUE(c.axis(0, 3.1).bReferenced);
    EXPECT_EQ(c.axis(0, 3.1).lPosition, 0);
}

TEST(IselSimController, WithoutTerminatorALineEndIsAnError) {
    iselsim::TIselSimConfig config;
    config.bTerminator = false;
    TIselSimController c(config);
    const std::string probe = "@0P\r\n";
    c.vReceive(probe.data(), probe.size(), 0);
    c.vTick(0.05);
    EXPECT_EQ(c.sTakeDueOutput(0.05), "Fehler");
    c.vReceive("@0P", 3, 0.1);
    c.vTick(0.2);
    EXPECT_EQ(c.sTakeDueOutput(0.2), TIselSimController::sPositionReply(0, 0, 0));
}

} // namespace
