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

class TIscSimController {
public:
    TIscSimController(const TIscControllerConfig& config, const TIscSpeedLimits& limits);

    // Executes one command (the text after any address, without check sum) at time 'now' and
    // returns the reply text without check sum: an acknowledgement, values, or "?" and an error.
    // vUpdate(now) comes first, so that motions that have ended are settled.
    std::string sExecute(std::string_view command, double now);

    // Ends the motions whose time is up and returns their completion messages in order.
    std::vector<std::string> vUpdate(double now);

    // Time of the next motion end; infinity when no channel runs.
    double dNextEvent() const;

    TIscChannelState state(int channel, double now) const; // 0 = A, 1 = B
    void vSetEnabled(int channel, bool enabled) { channels_[channel].bEnabled = enabled; }

    int iAddress = 1;
    char cGroup = 'A';

private:
    struct TProgram {
        long lStartStop, lAcceleration, lSpeed, lDistance;
    };
    enum class EMotion { Move, Reference };
    struct TChannel {
        double dPosition = 0.0; // while standing
        long lOffset = 0;       // counter = rounded position - offset
        long lSwitch = 0;
        bool bReferenceOk = false;
        bool bEnabled = true;
        int iCurrent = 0;
        bool bMoving = false;
        EMotion eMotion = EMotion::Move;
        bool bSwitchOnPath = false;
        bool bShutDown = false;
        bool bIgnoresShutDown = false;
        motionsim::MotionProfile profile;
    };

    double dPositionAt(const TChannel& channel, double now) const;
    std::string sStatus(double now) const;
    std::string sPositions(double now) const;
    std::string sSetCounter(int channel, std::string_view value, double now);
    std::string sSetCurrent(int channel, std::string_view value);
    std::string sLoadProgram(std::string_view values);
    std::string sStart(char command, int channel, std::string_view program, std::string_view reply,
                       double now);
    std::string sStopAll(double now);
    std::string sShutDown(int firstChannel, int lastChannel, std::string_view reply, double now);
    static std::string sError(int number) { return "?" + std::to_string(number); }

    TIscSpeedLimits limits_;
    std::array<TChannel, 2> channels_;
    std::array<std::optional<TProgram>, kIscMaxProgram + 1> programs_;
};

} // namespace iscsim
