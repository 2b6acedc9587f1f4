#pragma once
// Command line of the simulator program: "lxsim FAMILY [options]". The options are the family's
// own and those every family shares (--misbehave, --trace, --no-stdin, --help).
#include "tools/sim/SimFamily.h"

#include <span>
#include <string>
#include <vector>

namespace lxsim {

struct Invocation {
    const Family* family = nullptr; // null only with help
    bool help = false;
    bool useStdin = true; // end when standard input closes
    bool trace = false;
    Misbehaviour misbehaviour;
    OptionValues options; // the family's own options
};

// Throws UsageError with a message naming the offending argument.
Invocation parseCommandLine(const std::vector<std::string>& args, std::span<const Family> families);

// The program's help (the families), and the help of one family (all its options).
std::string helpText(std::span<const Family> families);
std::string familyHelpText(const Family& family);

// Where a user reads on after a wrong command line: "lxsim isc --help" or "lxsim --help".
std::string helpCommand(const std::vector<std::string>& args, std::span<const Family> families);

} // namespace lxsim
