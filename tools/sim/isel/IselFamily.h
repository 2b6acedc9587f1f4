#pragma once
// The Isel family of the simulator program: "lxsim isel".
#include "sim/isel/IselSimController.h"
#include "tools/sim/SimFamily.h"

namespace lxsim {

Family iselFamily();

// The simulator's settings from the options of the command line; UsageError for unusable values.
iselsim::IselSimConfig iselConfig(const Settings& settings);
iselsim::IselMisbehaviour iselMisbehaviour(const Settings& settings);

} // namespace lxsim
