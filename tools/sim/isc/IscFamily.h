#pragma once
// The ISC family of the simulator program: "lxsim isc".
#include "sim/isc/IscSimTypes.h"
#include "tools/sim/SimFamily.h"

namespace lxsim {

Family iscFamily();

// The simulator's settings from the options of the command line; UsageError for unusable values.
iscsim::IscSimulatorConfig iscConfig(const Settings& settings);
iscsim::IscMisbehaviour iscMisbehaviour(const Settings& settings);

} // namespace lxsim
