#pragma once
// The controller behind the line: two axes moving over time, homing by the program date, the
// stroke cylinder with its interlocks, outputs and inputs. Pure state, no line: the simulator
// feeds it commands and reads replies.
#include "sim/motion/MotionProfile.h"
#include "sim/pase/PaseSimTypes.h"

#include <map>
#include <string>

namespace pasesim {

class TPaseSimController {
public:
    explicit TPaseSimController(const TPaseSimulatorConfig& config);

    // One command without its ';' ("q+1200"); returns the reply with its ';'.
    std::string sExecute(const std::string& command, double now);
    void vUpdate(double now);
    TPaseChannelState state(int channel, double now);
    unsigned long ulStatus(int channel, double now);
    long lCounter(int channel, double now);

    void vSetSafety(bool closed) { safetyClosed_ = closed; }
    void vSetEndless(bool endless) { endless_ = endless; }
    void vSetInputs(long inputs) { inputs_ = inputs; }
    unsigned long ulOutputs() const { return outputs_; }
    // The next command with this letter is refused with the error number.
    void vSetNextError(char letter, int code) { nextErrors_[letter] = code; }
    // 1 up, 0 down, -1 between.
    int iStroke(double now);

private:
    struct TChannel {
        TPaseChannelConfig config;
        motionsim::MotionProfile profile;
        double dOffset = 0; // counter = position - offset
        long lSpeed = 50;
        long lAcceleration = 50;
        bool bRunning = false;
        bool bHoming = false;
        bool bReferenced = false;
        bool bRefFound = false;
        double dEnd = 0;
    };

    double dSpeed(const TChannel& c) const;
    double dAcceleration(const TChannel& c) const;
    void vStart(TChannel& c, double now, double target);
    void vStop(TChannel& c, double now);
    std::string sValue(char letter, long value) const;

    TPaseSimulatorConfig config_;
    TChannel channels_[2];
    bool safetyClosed_ = true;
    bool endless_ = false;
    long inputs_ = 0;
    unsigned long outputs_ = 0;
    bool strokeUp_ = true;
    double strokeEnd_ = 0; // end of the cylinder's travel
    std::map<char, int> nextErrors_;
};

} // namespace pasesim
