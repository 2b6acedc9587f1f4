#pragma once
// Entry-point binding shared by the adapter drivers: a missing entry point fails with the
// library's system name and the entry point, at the caller's location.
#include "platform/Loader.h"
#include "services/lxexception.h"

namespace peak {

template <typename F>
void bindEntryPoint(plat::Library& library, F& slot, const char* libraryName, const char* name,
                    const char* unit, int line) {
    slot = library.function<F>(name);
    if (!slot)
        throw lx::error(lx::kErrFormConfig, unit, line, "%s: %s()", libraryName, name);
}

// The adapter library of a driver class, loaded once per process and never unloaded, since
// frames and events of the library may outlive any one driver object.
template <typename DriverClass> plat::Library& processLibrary() {
    static auto* library = new plat::Library;
    return *library;
}

} // namespace peak
