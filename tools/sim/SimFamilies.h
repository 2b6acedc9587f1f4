#pragma once
// The families of the simulator program.
#include "tools/sim/SimFamily.h"

#include <span>

namespace lxsim {

std::span<const Family> families();

} // namespace lxsim
