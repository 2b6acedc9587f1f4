/*
 * Checks the table that maps motor class names to factories, both directly and by opening a
 * one-axis set from temporary files. A class without a factory and a name the table lacks must
 * fail with different messages.
 */
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/MotorClass.h"
#include "tests/Drovan/core/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using testsupport::TempDir;
using testsupport::thrownCode;

// Opens a one-axis set of the given class; the error message, or empty when it opened.
std::string openError(const std::string& className) {
    TempDir dir;
    dir.write("axis.cfg", testsupport::axisKeys(1));
    LxStdIniFile ini(dir.write("gonio.ini", "[Number]\nNumber=1\n[Motor0]\nClass=" + className +
                                                "\nIniFile=axis.cfg\nDevice=1\n"));
    TGonioMotorControl set;
    // The error text outlives the exception, so it is copied first and then deleted; left in place
    // it would reach the next test.
    const unsigned long code = thrownCode([&] { set.openMotoren(ini); });
    const std::string message = code ? lx::errorMessage() : "";
    lx::deleteError();
    if (code) {
        EXPECT_EQ(code, lx::kErrConfig) << className;
    }
    return message;
}

TEST(MotorClasses, EveryBuiltClassNameCreatesItsClass) {
    for (const char* name :
         {"TSimMotor", "TIscMotor", "TIselMotor", "TNuboMotor", "TTrinamicMotor", "TEcostepMotor",
          "TPaseMotor", "TIscIK220Motor", "TPaseIK220Motor", "TPaseStrokeMotor"}) {
        const drovan::MotorClass* entry = drovan::findMotorClass(name);
        ASSERT_NE(entry, nullptr) << name;
        ASSERT_NE(entry->create, nullptr) << name;
        // The created motor must report the very name it was looked up by, which catches a table
        // entry wired to the wrong factory.
        std::unique_ptr<TMotor> motor(entry->create());
        EXPECT_STREQ(motor->cpGetClassName(), name);
    }
    EXPECT_EQ(openError("TSimMotor"), "");
}

TEST(MotorClasses, KnownClassesNotBuiltAndUnknownNamesGiveTheirMessages) {
    // A known class whose family is not built into the package (none, once every family is).
    for (const char* name :
         {"TSimMotor", "TPaseMotor", "TIscMotor", "TIscIK220Motor", "TPaseIK220Motor", "TIselMotor",
          "TPaseStrokeMotor", "TEcostepMotor", "TTrinamicMotor", "TNuboMotor"})
        if (!drovan::findMotorClass(name)->create) {
            EXPECT_EQ(openError(name),
                      std::string("Motor class (") + name + ") is not built into this package");
        }
    // The second name differs from TIscMotor only in case, so the lookup must be case sensitive.
    for (const char* name : {"TFooMotor", "tiscmotor"})
        EXPECT_EQ(openError(name), std::string("Unknown Motor class (") + name + ")");
}

} // namespace
