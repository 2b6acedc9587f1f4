#include "sim/isc/IscSimController.h"

#include "sim/isc/IscNumberScan.h"

#include <cmath>

namespace iscsim {
namespace {

int iChannelOf(char letter) {
    return letter == 'A' ? 0 : letter == 'B' ? 1 : -1;
}

char cLetterOf(int channel) {
    return channel == 0 ? 'A' : 'B';
}

// Channel B reports the per-channel errors ten above channel A.
int iChannelError(int errorA, int channel) {
    return errorA + 10 * channel;
}

} // namespace

TIscSimController::TIscSimController(const TIscControllerConfig& config, const TIscSpeedLimits& limits)
    : iAddress(config.iAddress), cGroup(config.cGroup), limits_(limits) {
    channels_[0].lSwitch = config.a.lReferenceSwitch;
    channels_[0].bReferenceOk = config.a.bReferenced;
    channels_[1].lSwitch = config.b.lReferenceSwitch;
    channels_[1].bReferenceOk = config.b.bReferenced;
    channels_[0].bIgnoresShutDown = config.a.bIgnoresShutDown;
    channels_[1].bIgnoresShutDown = config.b.bIgnoresShutDown;
}

double TIscSimController::dPositionAt(const TChannel& channel, double now) const {
    return channel.bMoving ? channel.profile.position(now) : channel.dPosition;
}

TIscChannelState TIscSimController::state(int channel, double now) const {
    const TChannel& c = channels_[channel];
    TIscChannelState s;
    s.dPosition = dPositionAt(c, now);
    s.lCounter = std::lround(s.dPosition) - c.lOffset;
    s.dSpeed = c.bMoving ? c.profile.speed(now) : 0.0;
    s.bRunning = c.bMoving && c.profile.running(now);
    s.bReferenceOk = c.bReferenceOk;
    s.bEnabled = c.bEnabled;
    s.iCurrent = c.iCurrent;
    return s;
}

double TIscSimController::dNextEvent() const {
    double next = std::numeric_limits<double>::infinity();
    for (const TChannel& c : channels_) {
        if (c.bMoving && c.profile.end() < next)
            next = c.profile.end();
    }
    return next;
}

std::vector<std::string> TIscSimController::vUpdate(double now) {
    std::vector<std::string> messages;
    for (int i = 0; i < 2; ++i) {
        TChannel& c = channels_[i];
        if (!c.bMoving || c.profile.running(now))
            continue;
        c.bMoving = false;
        c.dPosition = std::round(c.profile.target());
        std::string message = std::string("R") + cLetterOf(i);
        if (c.eMotion == EMotion::Reference && !c.bShutDown) {
            if (c.bSwitchOnPath) {
                c.lOffset = std::lround(c.dPosition);
                c.bReferenceOk = true;
            } else {
                message = sError(iChannelError(iscReferenceNotFound, i));
            }
        }
        messages.push_back(message);
    }
    return messages;
}

std::string TIscSimController::sStatus(double now) const {
    int word = 0;
    for (int i = 0; i < 2; ++i) {
        if (state(i, now).bRunning)
            word |= 1 << i;
    }
    return std::to_string(word);
}

std::string TIscSimController::sPositions(double now) const {
    return std::to_string(state(0, now).lCounter) + "," + std::to_string(state(1, now).lCounter);
}

std::string TIscSimController::sSetCounter(int channel, std::string_view value, double now) {
    const auto counter = optScanIscNumber(value);
    if (!counter)
        return sError(iscOutOfRange);
    TChannel& c = channels_[channel];
    c.lOffset = std::lround(dPositionAt(c, now)) - *counter;
    return std::string("YF") + cLetterOf(channel);
}

std::string TIscSimController::sSetCurrent(int channel, std::string_view value) {
    const auto level = optScanIscNumber(value);
    if (!level || *level < 0 || *level > kIscMaxCurrent)
        return sError(iscOutOfRange);
    channels_[channel].iCurrent = static_cast<int>(*level);
    return std::string("YI") + cLetterOf(channel);
}

std::string TIscSimController::sLoadProgram(std::string_view values) {
    const auto numbers = optScanIscNumbers(values);
    if (!numbers || numbers->size() != 5)
        return sError(iscIllegalRecord);
    const long number = (*numbers)[0];
    const TProgram program{(*numbers)[1], (*numbers)[2], (*numbers)[3], (*numbers)[4]};
    const bool inRange = number >= 0 && number <= kIscMaxProgram && program.lStartStop >= 0 &&
                         program.lStartStop * 10 <= limits_.lMaxStepsPerSecond &&
                         program.lSpeed * 10 >= limits_.lMinStepsPerSecond &&
                         program.lSpeed * 10 <= limits_.lMaxStepsPerSecond && program.lAcceleration > 0 &&
                         program.lAcceleration * 100 <= limits_.lMaxStepsPerSecond2;
    if (!inRange)
        return sError(iscOutOfRange);
    programs_[number] = program;
    return "YDS" + std::to_string(number);
}

std::string TIscSimController::sStart(char command, int channel, std::string_view programText,
                                      std::string_view reply, double now) {
    const auto number = optScanIscNumber(programText);
    if (!number || *number < 0 || *number > kIscMaxProgram)
        return sError(iscOutOfRange);
    if (!programs_[*number])
        return sError(iscIllegalRecord);
    const TProgram& program = *programs_[*number];
    TChannel& c = channels_[channel];
    if (c.bMoving)
        return sError(iChannelError(iscRunningA, channel));
    if (!c.bEnabled)
        return sError(iChannelError(iscStartCondition, channel));

    const double origin = c.dPosition;
    double distance = static_cast<double>(program.lDistance);
    EMotion motion = EMotion::Move;
    bool switchOnPath = false;
    if (command == 'G') {
        if (!c.bReferenceOk)
            return sError(iChannelError(iscNotReferenced, channel));
        distance = static_cast<double>(program.lDistance + c.lOffset) - origin;
    } else if (command == 'H') {
        if (program.lDistance == 0)
            return sError(iscOutOfRange);
        motion = EMotion::Reference;
        const double toSwitch = static_cast<double>(c.lSwitch) - origin;
        switchOnPath = (toSwitch == 0.0) ||
                       ((toSwitch > 0) == (distance > 0) && std::fabs(toSwitch) <= std::fabs(distance));
        if (switchOnPath)
            distance = toSwitch;
        c.bReferenceOk = false;
    }
    c.bMoving = true;
    c.eMotion = motion;
    c.bSwitchOnPath = switchOnPath;
    c.bShutDown = false;
    c.profile = motionsim::MotionProfile(now, origin, distance, program.lStartStop * 10.0,
                                         program.lSpeed * 10.0, program.lAcceleration * 100.0);
    // A motion of no length ends at once without a completion message, except a reference run,
    // which reports its result.
    if (distance == 0.0 && motion == EMotion::Move)
        c.bMoving = false;
    return std::string(reply);
}

std::string TIscSimController::sStopAll(double now) {
    for (TChannel& c : channels_) {
        if (!c.bMoving)
            continue;
        c.dPosition = std::round(c.profile.position(now));
        c.bMoving = false;
    }
    return "YK";
}

std::string TIscSimController::sShutDown(int firstChannel, int lastChannel, std::string_view reply,
                                         double now) {
    for (int i = firstChannel; i <= lastChannel; ++i) {
        TChannel& c = channels_[i];
        if (!c.bMoving || !c.profile.running(now) || c.bShutDown || c.bIgnoresShutDown)
            continue;
        c.profile = c.profile.rampDown(now);
        c.bShutDown = true;
    }
    return std::string(reply);
}

std::string TIscSimController::sExecute(std::string_view command, double now) {
    if (command == "!")
        return sStatus(now);
    if (command == "!F")
        return sPositions(now);
    if (command == "K")
        return sStopAll(now);
    if (command == "ZA" || command == "ZB" || command == "ZC") {
        const int first = command[1] == 'B' ? 1 : 0;
        const int last = command[1] == 'A' ? 0 : 1;
        return sShutDown(first, last, "Y" + std::string(command), now);
    }
    if (command == "FRA" || command == "FRB") {
        channels_[command[2] == 'B' ? 1 : 0].bReferenceOk = true;
        return "Y" + std::string(command);
    }
    if (command.size() >= 2) {
        const int channel = iChannelOf(command[1]);
        const std::string_view rest = command.substr(2);
        if (command.substr(0, 2) == "DS")
            return sLoadProgram(rest);
        if (command.size() >= 3 && command.substr(0, 2) == "HI" && iChannelOf(command[2]) >= 0)
            return sStart('H', iChannelOf(command[2]), command.substr(3), command.substr(0, 3), now);
        if (channel >= 0) {
            switch (command[0]) {
            case 'F':
                return sSetCounter(channel, rest, now);
            case 'I':
                return sSetCurrent(channel, rest);
            case 'M':
            case 'G':
            case 'H':
                return sStart(command[0], channel, rest, command.substr(0, 2), now);
            default:
                break;
            }
        }
    }
    return sError(iscUnknownCommand);
}

} // namespace iscsim
