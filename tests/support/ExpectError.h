#pragma once
// Expected failures: an operation that must throw a registered error.
#include "services/lxexception.h"

#include <gtest/gtest.h>

#include <ios>
#include <string>

namespace testsupport {

// Runs the call, expects it to throw the registered error expectedCode and returns its message.
// The registered error is cleared before the call and stays registered after it.
template <typename Call> std::string thrownMessage(Call&& call, unsigned long expectedCode) {
    lx::deleteError();
    try {
        call();
    } catch (unsigned long code) {
        EXPECT_EQ(code, expectedCode) << std::hex << code << ": " << lx::errorMessage();
        EXPECT_EQ(lx::getErrorCode(), expectedCode) << "registered code";
        return lx::errorMessage();
    }
    ADD_FAILURE() << "no error thrown";
    return {};
}

// The code of a thrown error, 0 when none was thrown; the registered error is left to the caller.
template <typename Body> unsigned long thrownCode(Body&& body) {
    try {
        body();
    } catch (unsigned long code) {
        return code;
    }
    return 0;
}

} // namespace testsupport
