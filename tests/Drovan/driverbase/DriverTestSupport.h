#pragma once
// Helpers of the driver-base tests: a concrete step driver that shows its configuration, and key
// files of drivers.
#include "Drovan/core/Motordrv.h"
#include "services/lxexception.h"
#include "tests/Drovan/core/TestSupport.h"

#include <gtest/gtest.h>

#include "tests/support/ExpectError.h"
#include "tests/support/IdleStepDriver.h"
#include "tests/support/KeyLines.h"

#include <functional>
#include <map>
#include <string>

namespace drivertest {

// A step driver without a controller behind it: only the base configuration is under test.
class TTestStepDriver : public testsupport::TIdleStepDriver {
public:
    void init(const std::string& file, int id) { InitInstance(const_cast<char*>(file.c_str()), id); }

    CSerialPort* serialPort() const { return pSerialPort; }
    TCANTransfer* canTransfer() const { return pCANTransfer; }
    CLptPin* triggerPin() const { return pTriggerPin; }
    int triggerActive() const { return iTriggerActive; }
    int triggerPortNr() const { return iTriggerLptPortNr; }
    int triggerPin_() const { return iTriggerLptPin; }
    int triggerPolarity() const { return iTriggerPolarity; }
    int triggerLibrary() const { return iTriggerLPTLibrary; }
    double triggerTimeOffset() const { return dTriggerTimeOffset; }
    int motorId() const { return iMotorId; }
};

// The keys of driver id as "MOTORDRIVER<id>-NAME=VALUE" lines.
inline std::string driverKeys(int id, const std::map<std::string, std::string>& keys) {
    return testsupport::keyLines("MOTORDRIVER" + std::to_string(id) + "-", keys);
}

} // namespace drivertest
