#pragma once
// Command line of the forms program.
#include <stdexcept>
#include <string>
#include <vector>

namespace formsprogram {

struct Options {
    std::string setFile;
    bool axisControl = false;
    bool referenced = false;
    enum class Language { Default, German, English } language = Language::Default;
    std::string screenshotDir;
    bool help = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError naming the offending argument.
Options parseCommandLine(const std::vector<std::string>& args);
std::string helpText();

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

} // namespace formsprogram
