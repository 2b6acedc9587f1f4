#pragma once
// Runs the simulator of a command line: builds and starts it on a new pseudo-terminal, prints the
// device path on the first line of standard output, and serves until SIGINT or SIGTERM, or until
// standard input closes (unless the invocation says otherwise).
#include "tools/sim/SimCommandLine.h"

namespace lxsim {

// The exit status: 0 after a stop, 1 when the simulator could not start. Throws UsageError for
// option values the family cannot use.
int serve(const Invocation& invocation);

} // namespace lxsim
