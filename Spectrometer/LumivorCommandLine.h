#pragma once
// Lumivor's command line: "-u=<station file>", "-e" or "-g" (the first of them counts), "-x".
#include <string>
#include <vector>

struct TLumivorCommandLine {
    enum class Language { Default, German, English };

    std::string sIniPath;  // empty without "-u="
    std::string sIniGiven; // the text after "-u=", as given
    Language eLanguage = Language::Default;
    bool bX = false;
};

// args are the arguments after the program path. A "-u=" path that names an existing file is
// used as it is; any other text is taken relative to the program's drive and directory.
TLumivorCommandLine parseLumivorCommandLine(const std::string& programPath,
                                            const std::vector<std::string>& args);

// "--help" (or "-h") among the arguments: the program prints lumivorHelpText() and ends.
bool bLumivorHelpAsked(const std::vector<std::string>& args);
std::string lumivorHelpText();
