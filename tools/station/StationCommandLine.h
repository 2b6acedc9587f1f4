#pragma once
// Command line of the station program: options first, then a sequence of commands.
#include <stdexcept>
#include <string>
#include <vector>

namespace station {

enum class Format { Auto, Table, Csv };

struct Command {
    std::string name;
    std::vector<std::string> args;
};

struct Options {
    std::string setFile;
    Format format = Format::Auto;
    std::string outputFile;
    bool wait = true;
    double timeoutSeconds = 600;
    bool simulatedTime = false;
    bool help = false;
    std::vector<Command> commands;
};

// A command line that cannot be run as written.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError with a message naming the offending argument.
Options parseCommandLine(const std::vector<std::string>& args);
std::string helpText();

// A number written in full ("12", "-0.5", "1e3"); anything else, or a value that is not finite,
// throws UsageError naming what the number was for.
double parseNumber(const std::string& text, const std::string& what);

} // namespace station
