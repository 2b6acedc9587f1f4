#pragma once
// Entry points of the Drovan package: Initialize runs the start-up work of its units, Finalize
// their shut-down work (counted, see Drovan/core/DrovanUnits.h).
#include "Drovan/core/DrovanUnits.h"

namespace Drovan {

void Initialize();
void Finalize();
// Registers the script classes "MOTOR" and "GONIOMOTORCONTROL" with a script interpreter
// through its class-registration callback (defined with them, in Drovan/script).
void useDll(void* registrar);

} // namespace Drovan
