// The switch query of the Trinamic axis on a simulated module with switches at -20 and +200.
#include "Drovan/trinamic/TmclProtocol.h"
#include "Drovan/trinamic/TrinamicMotor.h"
#include "tests/Drovan/trinamic/TrinamicTestSupport.h"

namespace {

class TrinamicMotionFeaturesTest : public trinamictest::TrinamicTest {};

TEST_F(TrinamicMotionFeaturesTest, TheLimitSwitchesAreTheModulesSwitchStates) {
    const trinamictest::Keys motor = trinamictest::motorKeys();
    std::string file = keyFile({}, &motor);
    TTrinamicMotor m;
    m.InitInstance(file.data(), 1);
    struct Case {
        double target;
        int low;
        int high;
    };
    // Past a switch the module stops on it (the mechanical end lies beyond).
    for (const Case& c : {Case{250, 0, 1}, Case{50, 0, 0}, Case{-30, 1, 0}, Case{-19, 0, 0}}) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(m.MoveToAndWait(c.target), 0);
        const size_t before = node->instructions().size();
        TAxisSwitches s;
        EXPECT_EQ(m.bGetSwitches(s), true);
        EXPECT_EQ(s.iLow, c.low);
        EXPECT_EQ(s.iHigh, c.high);
        EXPECT_EQ(s.iHome, -1);
        const auto sent = node->instructions();
        ASSERT_EQ(sent.size(), before + 2);
        EXPECT_EQ(sent[before].instruction, tmcl::kGAP);
        EXPECT_EQ(sent[before].type, tmcl::kLeftSwitchState);
        EXPECT_EQ(sent[before + 1].instruction, tmcl::kGAP);
        EXPECT_EQ(sent[before + 1].type, tmcl::kRightSwitchState);
    }
    // A module that refuses the query is an error, not free switches.
    misbehave([](auto& b) { b.errorStatus = true; });
    TAxisSwitches s;
    EXPECT_NE(
        testsupport::thrownMessage([&] { m.bGetSwitches(s); }, lx::kErrDevice).find("refused by the module"),
        std::string::npos);
    EXPECT_FALSE(s.bAnyKnown());
    expectMutexFree();
}

} // namespace
