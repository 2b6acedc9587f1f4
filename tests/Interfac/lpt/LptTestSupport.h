#pragma once
// Helpers of the LPT tests: the stand-in libraries' control functions and expected failures.
#include "platform/Loader.h"
#include "services/lxexception.h"
#include "tests/support/ExpectError.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace lpttest {

// Opens a stand-in by its system name and binds one of its control functions.
template <typename F> F control(plat::Library& library, const char* name) {
    auto function = library.function<F>(name);
    EXPECT_NE(function, nullptr) << name << " missing in " << library.path();
    return function;
}

inline std::vector<std::string> lines(const char* text) {
    std::vector<std::string> result;
    std::istringstream in(text ? text : "");
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

} // namespace lpttest
