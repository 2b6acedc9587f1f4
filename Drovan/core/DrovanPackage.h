#pragma once
// Entry points of the Drovan package. Units with start-up or shut-down work register it here;
// Initialize runs the start-up work in the order of registration, Finalize the shut-down work in
// the reverse order. Both count their calls: the work runs on the first Initialize and on the
// Finalize that matches it.
namespace Drovan {

using UnitHook = void (*)();

void Initialize();
void Finalize();
// Registers the package's script classes with a script interpreter (none are built yet).
void useDll(void* registrar);

// Registers the start-up and shut-down work of a unit (either may be null). A unit registered
// while the package is initialised starts at once.
bool bRegisterUnit(const char* name, UnitHook initialize, UnitHook finalize);
bool bIsInitialized();

} // namespace Drovan
