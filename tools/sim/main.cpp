// lxsim: the controllers of one family on a pseudo-terminal, for tests and dry runs of a station
// configuration (see --help).
#include "tools/sim/SimCommandLine.h"
#include "tools/sim/SimFamilies.h"
#include "tools/sim/SimServe.h"
#include "lxversion.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // fputs returns a negative value on failure, so the exit status is 0 when the version was
    // written and 1 otherwise.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return std::fputs(lxVersionText("lxsim").c_str(), stdout) < 0;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Kept outside the try block because the handler needs the families again to pick the help
    // command it suggests.
    const auto families = lxsim::families();
    try {
        const lxsim::Invocation invocation = lxsim::parseCommandLine(args, families);
        // Help goes to stdout with status 0 and opens no line; a usage error goes to stderr with
        // status 2.
        if (invocation.help) {
            const std::string text =
                invocation.family ? lxsim::familyHelpText(*invocation.family) : lxsim::helpText(families);
            std::fputs(text.c_str(), stdout);
            return 0;
        }
        return lxsim::serve(invocation);
    } catch (const lxsim::UsageError& e) {
        std::fprintf(stderr, "lxsim: %s\nTry '%s'.\n", e.what(), lxsim::helpCommand(args, families).c_str());
        return 2;
    }
}
