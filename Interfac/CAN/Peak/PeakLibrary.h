#pragma once
// The adapter library of a driver class and its entry points, one per process and shared by
// all instances of the class. The library is never unloaded, since frames and events of the
// library may outlive any one driver object.
#include "platform/Loader.h"
#include "services/lxexception.h"

#include <mutex>
#include <type_traits>

namespace peak {

// Table is a struct of entry-point slots with bindEach(bind), which calls bind(slot, name)
// for every slot in the order the entry points are looked up.
template <typename Table> struct SharedLibrary {
    std::mutex mutex; // guards the members and the driver class's own shared state
    plat::Library library;
    Table entries;

    static SharedLibrary& instance() {
        static auto* shared = new SharedLibrary;
        return *shared;
    }

    // With the mutex held: loads the library when needed and binds every entry point. A
    // missing library or entry point fails with the library's system name, at the caller's
    // location; the table then stays as it was.
    void load(const char* libraryName, const char* unit, int line) {
        if (!library.isOpen() && !library.open(libraryName))
            throw lx::error(lx::kErrFormConfig, unit, line, "Cannot open library %s", libraryName);
        Table found;
        found.bindEach([&](auto& slot, const char* name) {
            slot = library.function<std::remove_reference_t<decltype(slot)>>(name);
            if (!slot)
                throw lx::error(lx::kErrFormConfig, unit, line, "%s: %s()", libraryName, name);
        });
        entries = found;
    }

    // A copy of the table, taken under the mutex.
    Table table() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

} // namespace peak
