/*
 * Turns the argument list into an Options value in two passes that share one index: first the
 * options, then the commands with their arguments. One table of commands gives the parser its
 * argument counts and usage messages and gives the help text its command list, so a new row shows
 * up in both. Command arguments stay text here; whether an axis exists or a position is allowed is
 * decided later by Station, which knows the set. Whatever cannot be parsed leaves as a UsageError.
 */
#include "tools/station/StationCommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace station {
namespace {

struct CommandSpec {
    const char* name;
    int argCount; // -1: one or more numbers
    const char* usage;
    const char* description;
};

// A name added here also needs a branch in Station::run, which throws for names it does not
// handle, and one in Station::validate if its arguments are to be checked beforehand. Continuation
// lines in a description begin with 30 blanks: the 2 of the indent plus the 28 of the usage column
// in helpText.
const CommandSpec kCommands[] = {
    {"list", 0, "list",
     "show the axes: index, name, class, unit, limits, position, referenced and the\n"
     "                              switches low, high and home (yes, no, or - not reported)"},
    {"init", 0, "init",
     "initialise all axes (reference runs) and wait until they stand; an axis whose\n"
     "                              Init fails ends the program (status 5)"},
    {"referenced", 0, "referenced", "declare all axes referenced without moving them"},
    {"move", 2, "move AXIS POSITION", "move one axis to a position (axis unit)"},
    {"moveby", 2, "moveby AXIS DELTA", "move one axis by a distance"},
    {"moveall", -1, "moveall POSITION...", "move all axes at once, one position per axis in index order"},
    {"wait", 0, "wait", "wait until all axes stand"},
    {"stop", 0, "stop", "stop every moving axis"},
    {"setposition", 2, "setposition AXIS VALUE",
     "calibrate: the standing axis's position becomes VALUE (kept across restarts\n"
     "                              with KEEPPOSITION)"},
    {"positions", 0, "positions", "read all positions with one time stamp"},
    {"scan", 4, "scan AXIS START END STEP",
     "move AXIS from START to END in steps of STEP and read all positions at every\n"
     "                              point (the end is always the last point)"},
};

// The match is exact, including case. The pointer leads into the static table and stays valid;
// null means "not a command", which the parser also uses to notice that arguments are missing.
const CommandSpec* findCommand(const std::string& name) {
    for (const auto& spec : kCommands)
        if (name == spec.name)
            return &spec;
    return nullptr;
}

// Goes through parseNumber so that the test and the later conversion accept the same texts. The
// empty purpose is never seen, because the message is dropped with the exception.
bool isNumber(const std::string& text) {
    try {
        parseNumber(text, "");
        return true;
    } catch (const UsageError&) {
        return false;
    }
}

} // namespace

double parseNumber(const std::string& text, const std::string& what) {
    // strtod sets errno on a range error but does not reset it on success, so an ERANGE left by an
    // earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer must reach the end of the text: "12mm" stops after the 2 and is refused. An
    // empty text would pass that comparison and needs its own test. "inf" and "nan" are texts
    // strtod accepts, so the finite test has to refuse them.
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
        throw UsageError("'" + text + "' is not a number (" + what + ")");
    return value;
}

Options parseCommandLine(const std::vector<std::string>& args) {
    Options options;
    size_t i = 0;
    // Moves the shared index onto the value, so that the ++i of the loop then steps past it. The
    // value is taken as it stands, even when it begins with a dash.
    auto valueOf = [&](const std::string& option) -> std::string {
        if (i + 1 >= args.size())
            throw UsageError("option " + option + " needs a value");
        return args[++i];
    };
    // The first argument that is not an option ends this pass. An empty argument, a lone "-" and a
    // negative number such as "-5" do not count as options and are left to the command pass.
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-' && !isNumber(args[i]); ++i) {
        const std::string& option = args[i];
        if (option == "-h" || option == "--help") {
            options.help = true;
        } else if (option == "-s" || option == "--set") {
            options.setFile = valueOf(option);
        } else if (option == "-f" || option == "--format") {
            // Only the two explicit formats can be asked for; without this option Format::Auto
            // stays in place.
            const std::string format = valueOf(option);
            if (format == "table")
                options.format = Format::Table;
            else if (format == "csv")
                options.format = Format::Csv;
            else
                throw UsageError("unknown format '" + format + "' (table or csv)");
        } else if (option == "-o" || option == "--output") {
            options.outputFile = valueOf(option);
        } else if (option == "--no-wait") {
            options.wait = false;
        } else if (option == "--timeout") {
            options.timeoutSeconds = parseNumber(valueOf(option), "seconds of --timeout");
            if (options.timeoutSeconds <= 0)
                throw UsageError("--timeout needs a positive number of seconds");
        } else if (option == "--simulated-time") {
            options.simulatedTime = true;
        } else {
            throw UsageError("unknown option '" + option + "'");
        }
    }
    // Returns before the checks for a command and a set file, so "--help" works alone. The option
    // loop has already run to its end by then, so a wrong option beside --help is still reported.
    if (options.help)
        return options;

    while (i < args.size()) {
        const CommandSpec* spec = findCommand(args[i]);
        if (!spec)
            throw UsageError("unknown command '" + args[i] + "'" +
                             (args[i][0] == '-' ? " (options come before the commands)" : ""));
        Command command{spec->name, {}};
        ++i;
        // Takes numbers until the first argument that is not one: "moveall 1 2 wait" gives moveall
        // the arguments 1 and 2 and leaves wait as the next command. Whether two is the right
        // count depends on the set and is checked by Station.
        if (spec->argCount < 0) {
            while (i < args.size() && isNumber(args[i]))
                command.args.push_back(args[i++]);
            if (command.args.empty())
                throw UsageError(std::string("usage: ") + spec->usage);
        } else {
            for (int n = 0; n < spec->argCount; ++n) {
                // A command name in the place of an argument means that one was left out: "move
                // theta wait" reports the usage of move instead of taking "wait" as the position.
                // An axis whose name is spelled exactly like a command must therefore be given by
                // index or in other case.
                if (i >= args.size() || findCommand(args[i]))
                    throw UsageError(std::string("usage: ") + spec->usage);
                command.args.push_back(args[i++]);
            }
        }
        options.commands.push_back(std::move(command));
    }
    if (options.commands.empty())
        throw UsageError("no command given");
    if (options.setFile.empty())
        throw UsageError("no motor set file given (--set FILE)");
    return options;
}

std::string helpText() {
    std::string text =
        "Usage: lxstation [OPTIONS] COMMAND [ARGS] [COMMAND [ARGS]...]\n"
        "Runs the axes of a station's motor set: opens the set file, then runs the commands in order.\n"
        "\n"
        "Options (before the commands):\n"
        "  -s, --set FILE       motor set file (required)\n"
        "  -f, --format FORMAT  readings as 'table' or 'csv' (default: table on a terminal, else csv)\n"
        "  -o, --output FILE    write the readings to FILE (csv unless --format table)\n"
        "      --no-wait        moves return at once; 'wait' waits for them (the program waits before it "
        "ends)\n"
        "      --timeout SEC    longest wait for axes to stand, default 600; then the axes are stopped\n"
        "      --simulated-time run on a simulated clock: waits end at once (stations of simulated axes "
        "only)\n"
        "  -h, --help           this text\n"
        "      --version        the version and the source it was built from\n"
        "\n"
        "lxstation check SETFILE: checks a motor set file and everything it names without moving or\n"
        "opening any controller; one line per finding, exit status 0 only when there is none.\n"
        "\n"
        "Commands (AXIS is an axis name or its index from 0):\n";
    for (const auto& spec : kCommands) {
        std::string usage = spec.usage;
        // Pads the usage to 28 columns, or to its own length plus two if that is more, so that at
        // least two blanks part it from the description. "wait" gets 24 blanks; a usage of 30
        // characters would become 32 wide.
        usage.resize(std::max<size_t>(usage.size() + 2, 28), ' ');
        text += "  " + usage + spec.description + "\n";
    }
    text += "\n"
            "Moves are refused on axes that are not referenced ('init' or 'referenced' first).\n"
            "Readings: one row per reading, the time stamp as ISO 8601 and as day number (days since\n"
            "1899-12-30), then one column per axis named by the axis name. A progress line shows the\n"
            "positions while axes move when standard error is a terminal.\n"
            "\n"
            "The whole command line is checked against the set (axis names, numbers, referenced axes,\n"
            "limits of absolute targets) before anything moves. After every wait each moved axis is\n"
            "compared with its target within its tolerance. SIGINT, SIGTERM and SIGHUP stop the moving\n"
            "axes before the program ends; a second signal aborts them (the controllers' quick stop)\n"
            "and ends the program at once.\n"
            "\n"
            "Exit status: 0 done, 1 error (message and locations on standard error), 2 wrong command\n"
            "line (nothing moved), 3 a move was refused (axis and reason on standard error), 4 time-out\n"
            "waiting for axes (they were stopped), 5 an axis did not reach its target or a reference run\n"
            "failed, 128+N stopped by signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP).\n"
            "\n"
            "Example: lxstation --set examples/sim-station/motors.ini referenced scan theta 0 90 10\n";
    return text;
}

} // namespace station
