/*
 * Turns the argument list into one settings record in a single pass from left to right, and
 * supplies the help text. For -u= and for the language pair the first hit wins, tracked by two
 * local flags, while -x may stand anywhere and any number of times. Arguments that match no option
 * are skipped without an error.
 */
#include "Spectrometer/LumivorCommandLine.h"

#include "services/FileName.h"

TLumivorCommandLine parseLumivorCommandLine(const std::string& programPath,
                                            const std::vector<std::string>& args) {
    TLumivorCommandLine result;
    bool languageSeen = false;
    bool iniSeen = false;
    for (const auto& arg : args) {
        if (!iniSeen && arg.starts_with("-u=")) {
            iniSeen = true;
            const std::string path = arg.substr(3);
            result.sIniGiven = path;
            // The test for an existing file depends on the current directory. With the program in
            // /opt/lum and -u=st.ini, a file st.ini in the current directory wins, otherwise the
            // path points into /opt/lum.
            result.sIniPath = lx::fileExists(path)
                                  ? path
                                  : lx::splitFileName(programPath, lx::kDrive | lx::kDirectory) + path;
        } else if (!languageSeen && (arg == "-e" || arg == "-g")) {
            // Once this is set, a later -e or -g matches no branch and is dropped, so "-g -e"
            // gives German.
            languageSeen = true;
            result.eLanguage =
                arg == "-e" ? TLumivorCommandLine::Language::English : TLumivorCommandLine::Language::German;
        } else if (arg == "-x") {
            result.bX = true;
        }
    }
    return result;
}

bool bLumivorHelpAsked(const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (arg == "--help" || arg == "-h")
            return true;
    return false;
}

std::string lumivorHelpText() {
    return "Usage: Lumivor [-u=FILE] [-e | -g] [-x]\n"
           "Starts the measuring program on a station file.\n"
           "  -u=FILE   station file; a path that names no existing file is taken relative to the\n"
           "            program's folder\n"
           "  -e        English texts\n"
           "  -g        German texts (the first of -e and -g counts)\n"
           "  -x        passed on to the measuring form\n"
           "  --help    this text\n"
           "Exit status: 0 done (also when the start is cancelled without a spectrometer), 1 failure\n"
           "(shown in an error box), 2 no display to show the program on.\n";
}
