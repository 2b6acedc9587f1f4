/*
 * Checks how lx::error registers a code, a message and source locations in one process-wide
 * registry, and how guards turn exceptions into a thrown unsigned long while adding their own
 * location. The tests throw or merely construct errors and then read the registry back through its
 * query functions. Because that state outlives a single test, the fixture empties it before and
 * after each one.
 */
#include "platform/MessageHook.h"
#include "services/lxguard.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// LX_GUARDED takes this name for the locations it adds, so the chain test expects it once for each
// guard.
constexpr const char* kUnit = "RegistryTest";

class ErrorRegistry : public ::testing::Test {
protected:
    void SetUp() override { lx::deleteError(); }
    void TearDown() override {
        lx::deleteError();
        // The message box test installs a hook that refers to a local string, so the hook must be
        // gone before another test can show a box.
        plat::setMessageHook({});
    }
};

int innerOperation() {
    LX_GUARDED({
        throw lx::error(lx::kErrDevice, "Inner", 10, "Timeout on %s", "COM3");
        return 0;
    });
}

int outerOperation() {
    LX_GUARDED({ return innerOperation(); });
}

TEST_F(ErrorRegistry, RethrownErrorCarriesTheChainOfLocations) {
    try {
        outerOperation();
        FAIL() << "no throw";
    } catch (unsigned long code) {
        EXPECT_EQ(code, lx::kErrDevice);
    }
    EXPECT_EQ(lx::getErrorCode(), lx::kErrDevice);
    EXPECT_EQ(lx::errorMessage(), "Timeout on COM3");
    const auto locations = lx::errorLocations();
    ASSERT_EQ(locations.size(), 3u);
    EXPECT_EQ(locations[0].file, "Inner");
    EXPECT_EQ(locations[0].line, 10);
    EXPECT_EQ(locations[1].file, "RegistryTest");
    EXPECT_EQ(locations[2].file, "RegistryTest");
    EXPECT_LT(locations[1].line, locations[2].line) << "inner guard first, outer guard second";
}

TEST_F(ErrorRegistry, ForeignExceptionsBecomeGeneralErrors) {
    const auto run = [](auto thrower) {
        try {
            lx::guarded("Unit", 7, thrower);
        } catch (unsigned long code) {
            return code;
        }
        // Reached only when nothing was thrown. The suffix matters: both returns must deduce
        // unsigned long, the type of the caught code.
        return 0ul;
    };
    EXPECT_EQ(run([] { throw std::runtime_error("disk full"); }), lx::kErrGeneral);
    EXPECT_EQ(lx::errorMessage(), "disk full");
    // The registry still holds "disk full" here and the new error has to replace it. A thrown
    // double has no text to take over, hence the fixed message.
    EXPECT_EQ(run([] { throw 3.5; }), lx::kErrGeneral);
    EXPECT_EQ(lx::errorMessage(), "Unknown exception catched");
    EXPECT_EQ(lx::errorLocations().at(0).file, "Unit");
}

TEST_F(ErrorRegistry, CodeZeroIsRegisteredButReportsZeroAndDeleteClears) {
    // Constructing the error registers it without a throw. Its code is 0, so hasError, not a
    // nonzero code, shows that something is registered.
    lx::error(0, "Unit", 1, "Error reading ini file (%s)", "x.ini");
    EXPECT_TRUE(lx::hasError());
    EXPECT_EQ(lx::getErrorCode(), 0u);
    lx::deleteError();
    EXPECT_FALSE(lx::hasError());
    EXPECT_TRUE(lx::errorReport().empty());
}

TEST_F(ErrorRegistry, MessageBoxShowsMessageAndEveryLocation) {
    std::string shown;
    plat::setMessageHook([&](const std::string&, const std::string& text, plat::MessageButtons) {
        shown = text;
        return plat::MessageAnswer::Ok;
    });
    lx::error(lx::kErrConfig, "Mechanic", 120, "entry '%s' not found", "MOTOR1-NAME");
    lx::trace("GonioMotorControl", 300, "opening %s", "set.ini");
    lx::ErrorMessageBox();
    EXPECT_NE(shown.find("entry 'MOTOR1-NAME' not found"), std::string::npos);
    EXPECT_NE(shown.find("Mechanic(120)"), std::string::npos);
    EXPECT_NE(shown.find("GonioMotorControl(300): opening set.ini"), std::string::npos);
}

TEST_F(ErrorRegistry, NullFormatCarriesOnlyCodeAndLocation) {
    lx::error(lx::kErrMutex, "Unit", 5, nullptr);
    EXPECT_EQ(lx::getErrorCode(), lx::kErrMutex);
    EXPECT_EQ(lx::errorMessage(), "");
    EXPECT_NE(lx::errorReport().find("0x00100000"), std::string::npos);
}

} // namespace
