#pragma once
// Entry points of the Drovan package. Units with start-up or shut-down work register it here;
// Initialize runs the start-up work in the order of registration, Finalize the shut-down work in
// the reverse order. Both count their calls: the work runs on the first Initialize and on the
// Finalize that matches it.
namespace Drovan {

using UnitHook = void (*)();

void Initialize();
void Finalize();
// Registers the script classes "MOTOR" and "GONIOMOTORCONTROL" with a script interpreter
// through its class-registration callback (Drovan/script).
void useDll(void* registrar);

// Registers the start-up and shut-down work of a unit (either may be null). A unit registered
// while the package is initialised starts at once.
bool bRegisterUnit(const char* name, UnitHook initialize, UnitHook finalize);
bool bIsInitialized();

} // namespace Drovan
