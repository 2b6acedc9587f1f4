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
            result.sIniPath = lx::fileExists(path)
                                  ? path
                                  : lx::splitFileName(programPath, lx::kDrive | lx::kDirectory) + path;
        } else if (!languageSeen && (arg == "-e" || arg == "-g")) {
            languageSeen = true;
            result.eLanguage =
                arg == "-e" ? TLumivorCommandLine::Language::English : TLumivorCommandLine::Language::German;
        } else if (arg == "-x") {
            result.bX = true;
        }
    }
    return result;
}
