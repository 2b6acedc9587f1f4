/*
 * Checks how the station program turns its arguments into options and a sequence of commands,
 * without opening a motor set. Options come first, then commands with their own arguments, and
 * what breaks this order or an argument count is refused with a UsageError. The number parser and
 * the list of scan points are checked on their own, since the commands' arguments are still text
 * after parsing.
 */
#include "tools/station/StationCommandLine.h"
#include "tools/station/StationCommands.h"

#include <gtest/gtest.h>

namespace {

using station::parseCommandLine;
using station::UsageError;

TEST(StationCommandLine, OptionsThenASequenceOfCommands) {
    // The negative values must be taken as arguments of their commands, not as options, although
    // they start with a dash.
    const auto options =
        parseCommandLine({"--set", "m.ini", "-f", "csv", "--no-wait", "--timeout", "30", "init", "move",
                          "theta", "-10.5", "moveall", "1", "-2", "3e1", "positions"});
    EXPECT_EQ(options.setFile, "m.ini");
    EXPECT_EQ(options.format, station::Format::Csv);
    EXPECT_FALSE(options.wait);
    EXPECT_EQ(options.timeoutSeconds, 30.0);
    ASSERT_EQ(options.commands.size(), 4u);
    EXPECT_EQ(options.commands[0].name, "init");
    EXPECT_EQ(options.commands[1].args, (std::vector<std::string>{"theta", "-10.5"}));
    // moveall has no fixed count of arguments: it takes "1", "-2" and "3e1" and stops at
    // "positions", which starts the fourth command.
    EXPECT_EQ(options.commands[2].args, (std::vector<std::string>{"1", "-2", "3e1"}))
        << "numbers up to the next command";
    EXPECT_EQ(options.commands[3].name, "positions");
}

TEST(StationCommandLine, HelpNeedsNothingElse) {
    EXPECT_TRUE(parseCommandLine({"-h"}).help);
    const std::string help = station::helpText();
    for (const char* command :
         {"list", "init", "referenced", "move AXIS", "moveby", "moveall", "wait", "stop", "positions",
          "scan AXIS START END STEP", "--simulated-time", "Exit status"})
        EXPECT_NE(help.find(command), std::string::npos) << command;
}

TEST(StationCommandLine, WrongCommandLinesNameTheirFault) {
    // The messages are fragments, searched for in the thrown text. In the scan and moveall cases
    // the word "list" must not fill a missing number: scan is left with two of its four arguments
    // and moveall with no position.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-s", "m.ini"}, "no command given"},
        {{"positions"}, "no motor set file given"},
        {{"-s", "m.ini", "jump"}, "unknown command 'jump'"},
        {{"-s", "m.ini", "list", "--no-wait"}, "options come before the commands"},
        {{"-s", "m.ini", "move", "theta"}, "usage: move AXIS POSITION"},
        {{"-s", "m.ini", "scan", "theta", "0", "list"}, "usage: scan AXIS START END STEP"},
        {{"-s", "m.ini", "moveall", "list"}, "usage: moveall POSITION..."},
        {{"-s"}, "option -s needs a value"},
        {{"-f", "xml", "-s", "m.ini", "list"}, "unknown format 'xml'"},
        {{"--timeout", "0", "-s", "m.ini", "list"}, "positive number of seconds"},
        {{"--timeout", "soon", "-s", "m.ini", "list"}, "'soon' is not a number"},
        {{"--fast", "-s", "m.ini", "list"}, "unknown option '--fast'"},
    };
    for (const auto& c : cases) {
        try {
            parseCommandLine(c.args);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(StationCommandLine, NumbersAreWrittenInFull) {
    EXPECT_EQ(station::parseNumber("-0.25", "x"), -0.25);
    // "nan" and "inf" are numbers to the C library and 1e999 overflows a double, so a plain
    // conversion would let values through that no axis can reach. "1.5deg" starts with a number
    // but does not end with it.
    for (const char* text : {"", "1.5deg", "nan", "inf", "1e999", "0x"})
        EXPECT_THROW(station::parseNumber(text, "x"), UsageError) << text;
}

TEST(ScanPoints, TheEndIsAlwaysTheLastPoint) {
    EXPECT_EQ(station::scanPoints(0, 30, 10), (std::vector<double>{0, 10, 20, 30}));
    // The last step is shortened from 10 to 5, so the end is measured although it is off the grid.
    EXPECT_EQ(station::scanPoints(0, 25, 10), (std::vector<double>{0, 10, 20, 25}));
    EXPECT_EQ(station::scanPoints(30, 0, -10), (std::vector<double>{30, 20, 10, 0}))
        << "the sign comes from the ends";
    // Start and end are the same, which gives one point and not two.
    EXPECT_EQ(station::scanPoints(5, 5, 1), (std::vector<double>{5}));
    // 0.1 has no exact binary form. Counting by repeated addition could miss the end or add a
    // point beside it; ten steps must give eleven points, the last exactly 1.0.
    const auto fine = station::scanPoints(0, 1, 0.1);
    ASSERT_EQ(fine.size(), 11u) << "no extra point from rounding";
    EXPECT_EQ(fine.back(), 1.0);
    EXPECT_THROW(station::scanPoints(0, 10, 0), UsageError);
    // The range divided by the step gives 1e12 points, which has to be refused before a list of
    // that size is built.
    EXPECT_THROW(station::scanPoints(0, 1e9, 1e-3), UsageError);
}

} // namespace
