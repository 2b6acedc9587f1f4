#pragma once
// One simulated ISC controller: two stepper channels, the motion records and the command set.
#include "sim/isc/IscSimTypes.h"
#include "sim/motion/MotionProfile.h"

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace iscsim {

class IscSimController {
public:
    IscSimController(const IscControllerConfig& config, const IscSpeedLimits& limits);

    // Executes one command (the text after any address, without check sum) at time 'now' and
    // returns the reply text without check sum: an acknowledgement, values, or "?" and an error.
    // update(now) comes first, so that motions that have ended are settled.
    std::string execute(std::string_view command, double now);

    // Ends the motions whose time is up and returns their completion messages in order.
    std::vector<std::string> update(double now);

    // Time of the next motion end; infinity when no channel runs.
    double nextEvent() const;

    IscChannelState state(int channel, double now) const; // 0 = A, 1 = B
    void setEnabled(int channel, bool enabled) { channels_[channel].enabled = enabled; }

    int address = 1;
    char group = 'A';

private:
    struct Program {
        long startStop, acceleration, speed, distance;
    };
    enum class MotionKind { Move, Reference };
    struct Channel {
        double position = 0.0; // while standing
        long offset = 0;       // counter = rounded position - offset
        long switchPosition = 0;
        bool referenceOk = false;
        bool enabled = true;
        int current = 0;
        bool moving = false;
        MotionKind motionKind = MotionKind::Move;
        bool switchOnPath = false;
        bool shutDown = false;
        bool ignoresShutDown = false;
        motionsim::MotionProfile profile;
    };

    double positionAt(const Channel& channel, double now) const;
    std::string status(double now) const;
    std::string positions(double now) const;
    std::string setCounter(int channel, std::string_view value, double now);
    std::string setCurrent(int channel, std::string_view value);
    std::string loadProgram(std::string_view values);
    std::string start(char command, int channel, std::string_view program, std::string_view reply,
                      double now);
    std::string stopAll(double now);
    std::string shutDown(int firstChannel, int lastChannel, std::string_view reply, double now);
    static std::string error(int number) { return "?" + std::to_string(number); }

    IscSpeedLimits limits_;
    std::array<Channel, 2> channels_;
    std::array<std::optional<Program>, kIscMaxProgram + 1> programs_;
};

} // namespace iscsim
