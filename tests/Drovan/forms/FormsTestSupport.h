#pragma once
// Support of the form tests: the Qt application on the offscreen platform, scripted message
// boxes, the manual clock, and simulated axes that count their readings and can be told to
// refuse a reference run or to give another timer period.
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/MotorSim.h"
#include "platform/MessageHook.h"
#include "tests/Drovan/core/TestSupport.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace formstest {

void ensureQtApplication();

struct ShownMessage {
    std::string caption;
    std::string text;
    plat::MessageButtons buttons;
    unsigned long code; // registered error at the time of the box
    std::string message;
};

// A simulated axis configured from its own key file.
class TestAxis : public TSimMotor {
public:
    int getPositionCalls = 0;
    int initCalls = 0;
    int initResult = 0;           // a non-zero result refuses the reference run
    unsigned long periodMs = 500; // ulGetMinCommTimePeriod
    int throwOnIsMotorOn = 0;     // the next n IsMotorOn calls fail with a registered error

    int throwOnGetPosition = 0; // the next n GetPosition calls fail with a registered error

    double GetPosition() override {
        ++getPositionCalls;
        if (throwOnGetPosition > 0) {
            --throwOnGetPosition;
            throw lx::error(lx::kErrDevice, "TestAxis", __LINE__, "encoder does not answer");
        }
        return TSimMotor::GetPosition();
    }
    int Init(int mode) override {
        ++initCalls;
        return initResult != 0 ? initResult : TSimMotor::Init(mode);
    }
    int IsMotorOn() override;
    unsigned long ulGetMinCommTimePeriod() override { return periodMs; }
    // With an input mask configured, the base check applies: without a driver there is no input
    // status, so the reference run is not enabled.
    int CheckInitCondition() override {
        return ulInitConditionPortMask ? TMotor::CheckInitCondition() : TSimMotor::CheckInitCondition();
    }
};

class FormsFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An axis with identifier id, name and key changes (testsupport::axisKeys); initialised
    // unless told otherwise.
    std::unique_ptr<TestAxis> axis(int id, const std::string& name,
                                   std::map<std::string, std::string> changes = {}, bool initialised = true);
    // A motor set file of simulated axes in the temporary folder: one key file per axis.
    std::string writeSet(const std::vector<std::pair<std::string, std::map<std::string, std::string>>>& axes);
    // Moves the manual clock on.
    void advance(double seconds) { clock_.advance(seconds); }
    std::vector<std::string> texts() const;

    testsupport::TempDir dir_;
    testsupport::ManualClock clock_;
    std::deque<plat::MessageAnswer> answers_;
    std::vector<ShownMessage> messages_;

private:
    plat::MessageHook previousHook_;
};

} // namespace formstest
