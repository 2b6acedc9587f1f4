// The simulated Isel controller on its own: commands that wait for a motion, reference runs,
// device numbers and the line without terminator.
#include "sim/isel/IselSimController.h"

#include <gtest/gtest.h>

namespace {

using iselsim::IselSimController;

// Delivers the command with CR LF, ticks at the same time and returns only the output due by then.
// An empty command sends a bare line end, which serves to collect replies that were held back.
std::string send(IselSimController& c, const std::string& command, double now) {
    const std::string line = command + "\r\n";
    c.receive(line.data(), line.size(), now);
    c.tick(now);
    return c.takeDueOutput(now);
}

TEST(IselSimController, CommandsDuringAMotionWaitForItsEnd) {
    IselSimController c;
    EXPECT_EQ(send(c, "@03", 0), "0");
    // 1000 steps at speed 500 take 2 s, so the position is 500 at 1.0 s, and at 2.0 s the motion's
    // "0" and the waiting position reply come out together.
    EXPECT_EQ(send(c, "@0A1000,500,-500,500", 0), "");
    EXPECT_EQ(send(c, "@0P", 0.5), "");
    EXPECT_EQ(c.axis(0, 1.0).position, 500);
    EXPECT_EQ(send(c, "", 2.0), "0" + IselSimController::positionReply(1000, -500, 0));
    // Six hex digits per axis follow the leading "0", negatives in two's complement: -200 is
    // FFFF38.
    EXPECT_EQ(IselSimController::positionReply(1000, -200, 0), "00003E8FFFF38000000");
}

TEST(IselSimController, RefusalsAndOtherControllersCommands) {
    IselSimController c;
    EXPECT_EQ(send(c, "@0A10,10", 0), "4") << "no axes defined";
    EXPECT_EQ(send(c, "@01", 0), "0");
    EXPECT_EQ(send(c, "@0A10", 0), "7");
    EXPECT_EQ(send(c, "@0A10,0", 0), "D");
    EXPECT_EQ(send(c, "@0Ax,10", 0), "1");
    EXPECT_EQ(send(c, "@0Q", 0), "5");
    // The new number holds from the next command on; the old one then gets silence, not an error
    // code.
    EXPECT_EQ(send(c, "@0G4", 0), "0");
    EXPECT_EQ(send(c, "@0P", 0), "") << "addressed to the old number";
    EXPECT_EQ(send(c, "@4P", 0), IselSimController::positionReply(0, 0, 0));
}

TEST(IselSimController, AReferenceRunZeroesItsAxesAtTheSwitch) {
    iselsim::IselSimConfig config;
    config.start[0] = 300;
    config.referenceSwitch[0] = 0;
    IselSimController c(config);
    send(c, "@01", 0);
    // 300 steps to the switch at speed 100 take 3 s, so the reply is out by 3.1 s.
    send(c, "@0d100", 0);
    EXPECT_EQ(send(c, "@0R1", 0), "");
    EXPECT_EQ(send(c, "", 3.1), "0");
    EXPECT_TRUE(c.axis(0, 3.1).referenced);
    EXPECT_EQ(c.axis(0, 3.1).position, 0);
}

TEST(IselSimController, WithoutTerminatorALineEndIsAnError) {
    iselsim::IselSimConfig config;
    config.terminator = false;
    IselSimController c(config);
    const std::string probe = "@0P\r\n";
    c.receive(probe.data(), probe.size(), 0);
    c.tick(0.05);
    EXPECT_EQ(c.takeDueOutput(0.05), "Fehler");
    // Three bytes without a line end are a whole command here, and the earlier error leaves
    // nothing behind that spoils it.
    c.receive("@0P", 3, 0.1);
    c.tick(0.2);
    EXPECT_EQ(c.takeDueOutput(0.2), IselSimController::positionReply(0, 0, 0));
}

} // namespace
