// Every family of the simulator program starts its simulator with each misbehaviour its help
// lists, and refuses a name it does not list.
#include "tools/sim/SimCommandLine.h"
#include "tools/sim/SimFamilies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Goes through the real parser instead of filling Settings by hand, so a name from the table must
// also be accepted as a value of --misbehave. The ":2" sets the count.
lxsim::Settings settings(const lxsim::Family& family, const std::string& misbehaviour) {
    const std::vector<std::string> args = {family.name, "--misbehave", misbehaviour + ":2"};
    const lxsim::Invocation invocation = lxsim::parseCommandLine(args, lxsim::families());
    return {invocation.options, invocation.misbehaviour, nullptr};
}

TEST(LxsimFamilies, EachStartsOnANewLineWithEveryMisbehaviourOfItsHelp) {
    for (const lxsim::Family& family : lxsim::families()) {
        ASSERT_FALSE(family.misbehaviours.empty()) << family.name;
        // "none" has to be the last entry of each table.
        EXPECT_STREQ(family.misbehaviours.back().name, "none") << family.name;
        for (const lxsim::MisbehaviourSpec& spec : family.misbehaviours) {
            SCOPED_TRACE(std::string(family.name) + " " + spec.name);
            // Declared inside the loop, so one simulator is gone before the next starts.
            std::unique_ptr<lxsim::Simulator> simulator;
            ASSERT_NO_THROW(simulator = family.start(settings(family, spec.name)));
            // rfind with position 0 can match at the start alone, which makes it a test for the
            // prefix.
            EXPECT_EQ(simulator->deviceName().rfind("/dev/", 0), 0u) << simulator->deviceName();
        }
        // Filled by hand because the parser would refuse the name before start() saw it; the
        // family has to check it again.
        lxsim::Settings unknown{};
        unknown.misbehaviour.kind = "bogus";
        EXPECT_THROW(family.start(unknown), lxsim::UsageError) << family.name;
    }
}

} // namespace
