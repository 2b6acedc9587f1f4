#pragma once
// The three-handler guard of every public operation that can fail: a thrown code gains the
// operation's location, a std::exception and anything else become a new general error.
// Locks held by the body are RAII objects inside it, so they are released before the rethrow.
#include "services/lxexception.h"

#include <exception>

namespace lx {

template <typename Body> decltype(auto) guarded(const char* unit, int line, Body&& body) {
    try {
        return body();
    } catch (unsigned long) {
        throw trace(unit, line, nullptr);
    } catch (const std::exception& e) {
        throw error(kErrGeneral, unit, line, "%s", e.what());
    } catch (...) {
        throw error(kErrGeneral, unit, line, "Unknown exception catched");
    }
}

} // namespace lx

// Guards the rest of an operation's body: LX_GUARDED({ ... return x; });
#define LX_GUARDED(...) return ::lx::guarded(kUnit, __LINE__, [&]() __VA_ARGS__)
