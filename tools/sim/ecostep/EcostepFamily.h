#pragma once
// The Ecostep family of the simulator program: "lxsim ecostep", drives behind their serial
// telegram access.
#include "sim/ecostep/EcostepSerialSim.h"
#include "tools/sim/SimFamily.h"

namespace lxsim {

Family ecostepFamily();

// The simulator's settings from the options of the command line; UsageError for unusable values.
ecostepsim::SerialSimConfig ecostepConfig(const Settings& settings);
ecostepsim::DriveMisbehaviour ecostepDriveMisbehaviour(const Settings& settings);

} // namespace lxsim
