/*
 * Turns the forms program's arguments into an Options value and supplies the help text. Parsing
 * runs once from left to right, and the first problem ends it with a UsageError, which the caller
 * prints together with the help. Nothing is opened or checked on disk here.
 */
#include "tools/forms/FormsCommandLine.h"

namespace formsprogram {

Options parseCommandLine(const std::vector<std::string>& args) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves the loop's own index on, so the argument taken as a value is not read again as an
        // option. It is taken whatever it looks like: "--set -a" gives the set file "-a" and
        // leaves axisControl false.
        auto value = [&](const char* what) -> std::string {
            if (i + 1 >= args.size())
                throw UsageError(arg + " needs " + what);
            return args[++i];
        };
        if (arg == "--set" || arg == "-s")
            options.setFile = value("a motor set file");
        else if (arg == "--axis-control" || arg == "-a")
            options.axisControl = true;
        else if (arg == "--referenced")
            options.referenced = true;
        else if (arg == "--english" || arg == "-e")
            options.language = Options::Language::English;
        else if (arg == "--german" || arg == "-g")
            options.language = Options::Language::German;
        else if (arg == "--screenshot")
            options.screenshotDir = value("a folder");
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else
            throw UsageError("unknown argument '" + arg + "'");
    }
    // Tested after the loop because --set may stand anywhere. Asking for help lifts the
    // requirement, and an empty value (--set "") counts as missing.
    if (!options.help && options.setFile.empty())
        throw UsageError("no motor set file (--set FILE)");
    return options;
}

// Ends with a newline because main prints it as it is, to either standard stream.
std::string helpText() {
    return "Usage: lxforms --set FILE [options]\n"
           "Opens the mechanics form (motor control) for the motor set FILE: one page per axis to jog,\n"
           "move, stop and reference it, and the positions of all axes.\n"
           "\n"
           "Options:\n"
           "  -s, --set FILE      motor set file ([Number] Number, [Motor<i>] Class, IniFile, Device)\n"
           "  -a, --axis-control  also open the axis control form (steps, predefined positions)\n"
           "      --referenced    declare the axes referenced instead of running their reference runs\n"
           "                      (only for axes whose reference is known, e.g. simulated ones)\n"
           "  -e, --english       English texts\n"
           "  -g, --german        German texts (the default)\n"
           "      --screenshot DIR  write mechanikform.png (and axiscontrol.png) to DIR and end; message\n"
           "                      boxes go to standard error\n"
           "  -h, --help          this text\n"
           "\n"
           "The program ends when its forms are closed. Exit status: 0 done, 1 error, 2 wrong command "
           "line.\n";
}

} // namespace formsprogram
