// The switch query of the Ecostep axis on a simulated drive with limit switches at -50 and +50
// increments (about 4.4 degrees either side of the start).
#include "Drovan/ecostep/EcostepMotor.h"
#include "tests/Drovan/ecostep/EcostepTestSupport.h"

#include <gtest/gtest.h>

namespace {

class EcostepMotionFeaturesTest : public ecosteptest::EcostepSerialTest {};

TEST_F(EcostepMotionFeaturesTest, TheLimitSwitchesAreTheDrivesDigitalInputs) {
    // A referenced drive needs no homing, so the axis can move straight after InitInstance. The
    // three settings have to stand before line() starts the drive.
    config.drives[0].referenced = true;
    config.drives[0].negativeLimitSwitch = -50;
    config.drives[0].positiveLimitSwitch = 50;
    line();
    const std::string file =
        dir.write("axis.cfg", ecosteptest::axisKeys(1) + ecosteptest::serialDriverKeys(1));
    auto& m = adopt(std::make_unique<TEcostepMotor>());
    m.InitInstance(const_cast<char*>(file.c_str()), 1);
    struct Case {
        double target;
        int low;
        int high;
    };
    // At about 11.4 increments per degree, 6 degrees are 68 increments and lie beyond the switch
    // at 50, while -4 degrees are -46 and lie inside. The order also shows that a switch is
    // released again once the axis leaves it.
    for (const Case& c : {Case{6, 0, 1}, Case{0, 0, 0}, Case{-6, 1, 0}, Case{-4, 0, 0}}) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(m.MoveToAndWait(c.target), 0);
        // Taken after the move, so that its own requests do not count.
        const unsigned long before = line().drive().state().requests;
        TAxisSwitches s;
        EXPECT_TRUE(m.bGetSwitches(s));
        EXPECT_EQ(line().drive().state().requests - before, 1u) << "one read of the digital inputs";
        EXPECT_EQ(s.iLow, c.low);
        EXPECT_EQ(s.iHigh, c.high);
        EXPECT_EQ(s.iHome, 0);
    }
}

} // namespace
