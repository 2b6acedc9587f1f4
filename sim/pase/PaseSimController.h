#pragma once
// The controller behind the line: two axes moving over time, homing by the program date, the
// stroke cylinder with its interlocks, outputs and inputs. Pure state, no line: the simulator
// feeds it commands and reads replies.
#include "sim/motion/MotionProfile.h"
#include "sim/pase/PaseSimTypes.h"

#include <map>
#include <string>

namespace pasesim {

class PaseSimController {
public:
    explicit PaseSimController(const PaseSimulatorConfig& config);

    // One command without its ';' ("q+1200"); returns the reply with its ';'.
    std::string execute(const std::string& command, double now);
    void update(double now);
    PaseChannelState state(int channel, double now);
    unsigned long status(int channel, double now);
    long counter(int channel, double now);

    void setSafety(bool closed) { safetyClosed_ = closed; }
    void setEndless(bool endless) { endless_ = endless; }
    void setInputs(long inputs) { inputs_ = inputs; }
    unsigned long outputs() const { return outputs_; }
    // The next command with this letter is refused with the error number.
    void setNextError(char letter, int code) { nextErrors_[letter] = code; }
    // 1 up, 0 down, -1 between.
    int stroke(double now);

private:
    struct Channel {
        PaseChannelConfig config;
        motionsim::MotionProfile profile;
        double offset = 0; // counter = position - offset
        long speed = 50;
        long acceleration = 50;
        bool running = false;
        bool homing = false;
        bool referenced = false;
        bool refFound = false;
        double end = 0;
    };

    double speed(const Channel& c) const;
    double acceleration(const Channel& c) const;
    void start(Channel& c, double now, double target);
    void stop(Channel& c, double now);
    std::string valueText(char letter, long value) const;

    PaseSimulatorConfig config_;
    Channel channels_[2];
    bool safetyClosed_ = true;
    bool endless_ = false;
    long inputs_ = 0;
    unsigned long outputs_ = 0;
    bool strokeUp_ = true;
    double strokeEnd_ = 0; // end of the cylinder's travel
    std::map<char, int> nextErrors_;
};

} // namespace pasesim
