/*
 * Runs the simulator's command line parser on a small table of two made-up families, so the
 * expected messages do not depend on the families of the real program. Arguments go through
 * parse(), which returns the Invocation, or through usageError(), which turns a refusal into its
 * text. Option values stay text in the Invocation until number(), numbers() or list() reads them,
 * and ranges are checked at that moment. The last test leaves the made-up table and holds the real
 * families() to the same rules for help and options.
 */
#include "tools/sim/SimCommandLine.h"
#include "tools/sim/SimFamilies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lxsim::Family;
using lxsim::Invocation;
using lxsim::UsageError;

// A family of the parser's tests: never started.
const lxsim::OptionSpec kOptions[] = {
    {"--count", "N", "how many"},
    {"--list", "LIST", "a comma-separated list"},
    {"--quiet", nullptr, "a switch"},
};
// The order counts: a refusal lists the names as they stand here, "(mute, slow)".
const lxsim::MisbehaviourSpec kMisbehaviours[] = {{"mute", "says nothing"}, {"slow", "answers late"}};
// The tests compare Invocation::family with the addresses of these entries, so the parser has to
// point into the table it was given. The second family has empty tables, for the messages and help
// texts of a family with nothing to offer.
const Family kFamilies[] = {
    {"probe", "probe controllers", kOptions, kMisbehaviours, nullptr},
    {"bare", "controllers without options", {}, {}, nullptr},
};

Invocation parse(const std::vector<std::string>& args) {
    return lxsim::parseCommandLine(args, kFamilies);
}

// Returns an empty string when the arguments are accepted, so a case that should have been refused
// fails against its expected message. Exceptions of other types pass through and fail the test.
std::string usageError(const std::vector<std::string>& args) {
    try {
        parse(args);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

TEST(SimCommandLine, TakesTheFamilyAndItsOptionsThroughItsTable) {
    // Repeats --count to see which value wins, and gives a list with a negative part, which must
    // not be mistaken for an option.
    const Invocation invocation = parse(
        {"probe", "--count", "3", "--quiet", "--list", "1,-2,3", "--count", "4", "--misbehave", "slow:7"});
    ASSERT_EQ(invocation.family, &kFamilies[0]);
    EXPECT_FALSE(invocation.help);
    // The arguments after the name are the default, the minimum and the maximum. Here 4 is found,
    // so the default 0 plays no part.
    EXPECT_EQ(invocation.options.number("--count", 0, 0, 10), 4) << "the last value counts";
    EXPECT_TRUE(invocation.options.has("--quiet"));
    EXPECT_EQ(invocation.options.numbers("--list", -5, 5), (std::vector<long>{1, -2, 3}));
    EXPECT_EQ(invocation.misbehaviour.kind, "slow");
    // The text after the colon is the count: "slow:7" is split into the kind "slow" and 7.
    EXPECT_EQ(invocation.misbehaviour.count, 7);
    EXPECT_TRUE(invocation.useStdin);
    EXPECT_FALSE(invocation.trace);

    const Invocation plain = parse({"bare", "--trace", "--no-stdin"});
    EXPECT_EQ(plain.family, &kFamilies[1]);
    EXPECT_TRUE(plain.trace);
    EXPECT_FALSE(plain.useStdin);
    EXPECT_EQ(plain.misbehaviour.kind, "");
    // The family "bare" has no --count in its table, yet asking for it is no error: the default 9
    // comes back.
    EXPECT_EQ(plain.options.number("--count", 9, 0, 10), 9) << "an option not given keeps its default";
    EXPECT_TRUE(plain.options.list("--list").empty());
}

TEST(SimCommandLine, RefusesWhatItsTablesDoNotAllow) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The first argument is taken as the family whatever it looks like, so "--count" in that place
    // is an unknown family and not an unknown option. An option of one family is unknown to
    // another, as --count is to "bare". The bounds of a misbehaviour's count are checked while
    // parsing, unlike those of the family's own options.
    const Case cases[] = {
        {{}, "no family given (probe, bare)"},
        {{"--count", "3"}, "unknown family '--count' (probe, bare)"},
        {{"pase"}, "unknown family 'pase' (probe, bare)"},
        {{"probe", "--bogus"}, "unknown option '--bogus'"},
        {{"probe", "3"}, "unknown option '3'"},
        {{"bare", "--count", "3"}, "unknown option '--count'"},
        {{"probe", "--count"}, "option --count needs a value"},
        {{"probe", "--misbehave"}, "option --misbehave needs a value"},
        {{"probe", "--misbehave", "loud"}, "unknown misbehaviour 'loud' (mute, slow)"},
        {{"probe", "--misbehave", "mute:0"}, "invalid value '0' for --misbehave (1 to 1000000)"},
        {{"probe", "--misbehave", "mute:x"}, "invalid value 'x' for --misbehave (1 to 1000000)"},
        {{"bare", "--misbehave", "mute"}, "unknown misbehaviour 'mute' (this family knows none)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usageError(c.args), c.message);
}

TEST(SimCommandLine, NumbersAreWholeAndInRange) {
    // Both values are wrong for the ranges used below, but parse() accepts them: it has no ranges
    // for them, so the refusal comes when number() and numbers() read them.
    const Invocation invocation = parse({"probe", "--count", "12", "--list", "1,,3"});
    struct Case {
        const char* text;
        const char* message;
    };
    // Text that is no number and a number out of range give the same message. The value of twenty
    // digits does not fit a 64-bit long, so it checks that an overflow is refused and not wrapped
    // into the range.
    for (const Case& c :
         {Case{"12", "invalid value '12' for --count (0 to 10)"},
          Case{"", "invalid value '' for --count (0 to 10)"},
          Case{"1.5", "invalid value '1.5' for --count (0 to 10)"},
          Case{"7x", "invalid value '7x' for --count (0 to 10)"},
          Case{"99999999999999999999", "invalid value '99999999999999999999' for --count (0 to 10)"}}) {
        try {
            lxsim::parseNumber(c.text, "--count", 0, 10);
            // Reached when parseNumber returns instead of throwing; without it an accepted text
            // would pass unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_EQ(lxsim::parseNumber("-3", "--count", -5, 5), -3);
    EXPECT_THROW(invocation.options.number("--count", 0, 0, 10), UsageError);
    EXPECT_THROW(invocation.options.numbers("--list", 0, 10), UsageError) << "an empty part is no number";
}

TEST(SimCommandLine, HelpOfTheProgramListsTheFamiliesAndHelpOfAFamilyAllItsOptions) {
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_EQ(parse({"--help"}).family, nullptr);
    // The unknown option stands behind --help on purpose: parsing has to stop before it, or this
    // line would throw.
    const Invocation familyHelp = parse({"probe", "--count", "3", "--help", "--bogus"});
    EXPECT_TRUE(familyHelp.help) << "--help ends the command line";
    EXPECT_EQ(familyHelp.family, &kFamilies[0]);

    const std::string program = lxsim::helpText(kFamilies);
    for (const char* text :
         {"Usage: lxsim FAMILY [options]", "probe controllers", "bare", "LX_COM", "SIGTERM"})
        EXPECT_NE(program.find(text), std::string::npos) << text;

    const std::string probe = lxsim::familyHelpText(kFamilies[0]);
    // Looks for fragments instead of the whole text, so layout and wording can change as long as
    // these parts stay. The common options have to appear beside those of the family's table.
    for (const char* text :
         {"Usage: lxsim probe [options]", "  --count N", "how many", "--list LIST", "--quiet",
          "--misbehave KIND[:COUNT]", "mute", "answers late", "--trace", "--no-stdin", "--help", "LX_COM"})
        EXPECT_NE(probe.find(text), std::string::npos) << text;
    EXPECT_EQ(lxsim::familyHelpText(kFamilies[1]).find("--misbehave"), std::string::npos)
        << "no misbehaviour to offer";

    // Takes the arguments that were refused and names the help that fits them: that of the family
    // if the first argument is a known one, otherwise that of the program.
    EXPECT_EQ(lxsim::helpCommand({"probe", "--bogus"}, kFamilies), "lxsim probe --help");
    EXPECT_EQ(lxsim::helpCommand({"pase"}, kFamilies), "lxsim --help");
    EXPECT_EQ(lxsim::helpCommand({}, kFamilies), "lxsim --help");
}

// Guards the real tables: a family added without a start function, or a help text that leaves out
// an entry of its table, fails here with its name.
TEST(SimCommandLine, EveryFamilyOfTheProgramDocumentsEachOfItsOptionsAndMisbehaviours) {
    ASSERT_FALSE(lxsim::families().empty());
    for (const Family& family : lxsim::families()) {
        ASSERT_NE(family.start, nullptr) << family.name;
        EXPECT_TRUE(lxsim::parseCommandLine({family.name, "--help"}, lxsim::families()).help);
        const std::string help = lxsim::familyHelpText(family);
        for (const lxsim::OptionSpec& option : family.options)
            EXPECT_NE(help.find(option.name), std::string::npos) << family.name << " " << option.name;
        for (const lxsim::MisbehaviourSpec& misbehaviour : family.misbehaviours)
            EXPECT_NE(help.find(misbehaviour.name), std::string::npos)
                << family.name << " " << misbehaviour.name;
        EXPECT_NE(lxsim::helpText(lxsim::families()).find(family.name), std::string::npos);
    }
}

} // namespace
