/*
 * Keeps the registered units and the start count in one object guarded by a mutex. Starting and
 * stopping walk the list in opposite directions. Hooks run while the mutex is held, so a hook must
 * not call back into these functions.
 */
#include "Drovan/core/DrovanUnits.h"

#include <mutex>
#include <string>
#include <vector>

namespace Drovan {
namespace {

struct Unit {
    std::string name;
    UnitHook initialize;
    UnitHook finalize;
};

struct Package {
    std::mutex mutex;
    std::vector<Unit> units;
    int initializeCount = 0;
};

// Built on first use, so units can register from static initialisers of other source files.
Package& package() {
    static Package instance;
    return instance;
}

} // namespace

void vStartUnits() {
    auto& p = package();
    std::lock_guard lock(p.mutex);
    if (p.initializeCount++ > 0)
        return;
    for (const auto& unit : p.units)
        if (unit.initialize)
            unit.initialize();
}

void vStopUnits() {
    auto& p = package();
    std::lock_guard lock(p.mutex);
    // After two starts the first stop only lowers the count to 1.
    if (p.initializeCount == 0 || --p.initializeCount > 0)
        return;
    for (auto unit = p.units.rbegin(); unit != p.units.rend(); ++unit)
        if (unit->finalize)
            unit->finalize();
}

bool bRegisterUnit(const char* name, UnitHook initialize, UnitHook finalize) {
    auto& p = package();
    std::lock_guard lock(p.mutex);
    p.units.push_back({name ? name : "", initialize, finalize});
    if (p.initializeCount > 0 && initialize)
        initialize();
    return true;
}

bool bIsInitialized() {
    auto& p = package();
    std::lock_guard lock(p.mutex);
    return p.initializeCount > 0;
}

} // namespace Drovan
