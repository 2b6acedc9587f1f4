#pragma once
// Start-up and shut-down work of the units of the Drovan package. Units register their work here;
// vStartUnits runs the start-up work in the order of registration, vStopUnits the shut-down work
// in the reverse order. Both count their calls: the work runs on the first start and on the stop
// that matches it. The package's Initialize and Finalize (Drovan/DrovanPackage.h) call them.
namespace Drovan {

using UnitHook = void (*)();

// Registers the start-up and shut-down work of a unit (either may be null). A unit registered
// while the package is initialised starts at once.
bool bRegisterUnit(const char* name, UnitHook initialize, UnitHook finalize);
bool bIsInitialized();

void vStartUnits();
void vStopUnits();

} // namespace Drovan
