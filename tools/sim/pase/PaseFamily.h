#pragma once
// The Pase family of the simulator program: "lxsim pase".
#include "sim/pase/PaseSimTypes.h"
#include "tools/sim/SimFamily.h"

namespace lxsim {

Family paseFamily();

// The simulator's settings from the options of the command line; UsageError for unusable values.
pasesim::PaseSimulatorConfig paseConfig(const Settings& settings);
pasesim::PaseMisbehaviour paseMisbehaviour(const Settings& settings);

} // namespace lxsim
