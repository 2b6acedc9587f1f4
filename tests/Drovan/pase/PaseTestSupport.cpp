/*
 * Builds the key text from which the Pase tests configure a driver and an axis. Each function
 * joins a prefix made from the id, such as "MOTOR1-", with default entries and hands the caller's
 * changes to keyLines; the tests concatenate both texts into one file.
 */
#include "tests/Drovan/pase/PaseTestSupport.h"

#include "tests/support/KeyLines.h"

namespace pasetest {

// With TRANSLATION 100 a move to 12.5 units ends at step 1250.
std::string driverKeys(int id, const std::map<std::string, std::string>& changes) {
    return testsupport::keyLines(
        "MOTORDRIVER" + std::to_string(id) + "-",
        {{"COMMNUMBER", "1"}, {"TRANSLATION", "100"}, {"SPSVersionDate", "20080127"}}, changes);
}

// The position limits of -10 and 370 are why a move to 1000 is refused in the motor tests.
std::string axisKeys(int id, const std::map<std::string, std::string>& changes) {
    return testsupport::keyLines("MOTOR" + std::to_string(id) + "-",
                                 {{"NAME", "phi"},
                                  {"Dimension", "deg"},
                                  {"Device", "1"},
                                  {"MINSPEED", "1"},
                                  {"MAXSPEED", "20"},
                                  {"NORMSPEED", "10"},
                                  {"MAXACCELERATION", "100"},
                                  {"NORMACCELERATION", "50"},
                                  {"MINPOSITION", "-10"},
                                  {"MAXPOSITION", "370"},
                                  {"NORMPOSITION", "0"},
                                  {"TOLERANZ", "0.01"}},
                                 changes);
}

} // namespace pasetest
