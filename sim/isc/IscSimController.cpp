/*
 * Interprets command texts and moves two channels along motion profiles computed from the caller's
 * time. execute picks the handler; loadProgram stores motion records, and start turns a stored
 * record into a profile. A channel then stays 'moving' until update settles it at its target or
 * stopAll halts it, so update must run before execute at the same time. Positions are kept in
 * mechanical steps, and the reported counter is derived from them through an offset.
 */
#include "sim/isc/IscSimController.h"

#include "sim/isc/IscNumberScan.h"

#include <cmath>

namespace iscsim {
namespace {

int channelOf(char letter) {
    return letter == 'A' ? 0 : letter == 'B' ? 1 : -1;
}

char letterOf(int channel) {
    return channel == 0 ? 'A' : 'B';
}

// Channel B reports the per-channel errors ten above channel A.
int channelError(int errorA, int channel) {
    return errorA + 10 * channel;
}

} // namespace

IscSimController::IscSimController(const IscControllerConfig& config, const IscSpeedLimits& limits)
    : address(config.address), group(config.group), limits_(limits) {
    channels_[0].switchPosition = config.a.referenceSwitch;
    channels_[0].referenceOk = config.a.referenced;
    channels_[1].switchPosition = config.b.referenceSwitch;
    channels_[1].referenceOk = config.b.referenced;
    channels_[0].ignoresShutDown = config.a.ignoresShutDown;
    channels_[1].ignoresShutDown = config.b.ignoresShutDown;
}

// The stored position is stale while a channel moves; it is written again only when the motion is
// settled or stopped.
double IscSimController::positionAt(const Channel& channel, double now) const {
    return channel.moving ? channel.profile.position(now) : channel.position;
}

IscChannelState IscSimController::state(int channel, double now) const {
    const Channel& c = channels_[channel];
    IscChannelState s;
    s.position = positionAt(c, now);
    s.counter = std::lround(s.position) - c.offset;
    s.speed = c.moving ? c.profile.speed(now) : 0.0;
    // A motion whose time is up but which update has not settled yet counts as not running.
    s.running = c.moving && c.profile.running(now);
    s.referenceOk = c.referenceOk;
    s.enabled = c.enabled;
    s.current = c.current;
    return s;
}

double IscSimController::nextEvent() const {
    double next = std::numeric_limits<double>::infinity();
    for (const Channel& c : channels_) {
        if (c.moving && c.profile.end() < next)
            next = c.profile.end();
    }
    return next;
}

// Channel A is settled before B even if B ended first, so the messages come in channel order, not
// in order of time.
std::vector<std::string> IscSimController::update(double now) {
    std::vector<std::string> messages;
    for (int i = 0; i < 2; ++i) {
        Channel& c = channels_[i];
        if (!c.moving || c.profile.running(now))
            continue;
        c.moving = false;
        c.position = std::round(c.profile.target());
        std::string message = std::string("R") + letterOf(i);
        // A reference run cut short by a shutdown reports a plain completion, and the channel
        // stays unreferenced because start cleared the flag.
        if (c.motionKind == MotionKind::Reference && !c.shutDown) {
            if (c.switchOnPath) {
                // Taking the switch position as offset makes the counter zero at the switch.
                c.offset = std::lround(c.position);
                c.referenceOk = true;
            } else {
                message = error(channelError(iscReferenceNotFound, i));
            }
        }
        messages.push_back(message);
    }
    return messages;
}

// Bit 0 stands for channel A and bit 1 for B, so "3" means that both run.
std::string IscSimController::status(double now) const {
    int word = 0;
    for (int i = 0; i < 2; ++i) {
        if (state(i, now).running)
            word |= 1 << i;
    }
    return std::to_string(word);
}

std::string IscSimController::positions(double now) const {
    return std::to_string(state(0, now).counter) + "," + std::to_string(state(1, now).counter);
}

std::string IscSimController::setCounter(int channel, std::string_view value, double now) {
    const auto counter = scanNumber(value);
    if (!counter)
        return error(iscOutOfRange);
    Channel& c = channels_[channel];
    // Only the offset changes, so this also works during a motion. At position 500 a wanted
    // counter of 120 gives offset 380, and 500 - 380 reads 120.
    c.offset = std::lround(positionAt(c, now)) - *counter;
    return std::string("YF") + letterOf(channel);
}

std::string IscSimController::setCurrent(int channel, std::string_view value) {
    const auto level = scanNumber(value);
    if (!level || *level < 0 || *level > kIscMaxCurrent)
        return error(iscOutOfRange);
    channels_[channel].current = static_cast<int>(*level);
    return std::string("YI") + letterOf(channel);
}

// The values come as record number, start/stop speed, acceleration, speed, distance. A text that
// does not parse or has another count of values is an illegal record; five good numbers beyond the
// limits are out of range. With the default limits a speed of 4000 (40000 steps per second) is
// accepted and 4001 refused. A refused record leaves the stored one as it was.
std::string IscSimController::loadProgram(std::string_view values) {
    const auto numbers = scanNumbers(values);
    if (!numbers || numbers->size() != 5)
        return error(iscIllegalRecord);
    const long number = (*numbers)[0];
    const Program program{(*numbers)[1], (*numbers)[2], (*numbers)[3], (*numbers)[4]};
    const bool inRange = number >= 0 && number <= kIscMaxProgram && program.startStop >= 0 &&
                         program.startStop * 10 <= limits_.maxStepsPerSecond &&
                         program.speed * 10 >= limits_.minStepsPerSecond &&
                         program.speed * 10 <= limits_.maxStepsPerSecond && program.acceleration > 0 &&
                         program.acceleration * 100 <= limits_.maxStepsPerSecond2;
    if (!inRange)
        return error(iscOutOfRange);
    programs_[number] = program;
    return "YDS" + std::to_string(number);
}

// All checks come before the channel is changed, so a refused start leaves position, reference
// flag and profile untouched. 'M' travels by the record's distance, 'G' travels to it as a counter
// value, and 'H' searches the reference switch within it.
std::string IscSimController::start(char command, int channel, std::string_view programText,
                                    std::string_view reply, double now) {
    const auto number = scanNumber(programText);
    if (!number || *number < 0 || *number > kIscMaxProgram)
        return error(iscOutOfRange);
    if (!programs_[*number])
        return error(iscIllegalRecord);
    const Program& program = *programs_[*number];
    Channel& c = channels_[channel];
    // Tests the flag, not the time: a motion that has ended but is not settled would still be
    // refused as running.
    if (c.moving)
        return error(channelError(iscRunningA, channel));
    if (!c.enabled)
        return error(channelError(iscStartCondition, channel));

    const double origin = c.position;
    double distance = static_cast<double>(program.distance);
    MotionKind motion = MotionKind::Move;
    bool switchOnPath = false;
    if (command == 'G') {
        if (!c.referenceOk)
            return error(channelError(iscNotReferenced, channel));
        // The counter target becomes a mechanical one first. With offset 380, record distance 500
        // and origin 300 the target is 880 and the travel 580.
        distance = static_cast<double>(program.distance + c.offset) - origin;
    } else if (command == 'H') {
        if (program.distance == 0)
            return error(iscOutOfRange);
        motion = MotionKind::Reference;
        const double toSwitch = static_cast<double>(c.switchPosition) - origin;
        // The switch is found when the channel stands on it, or when it lies in the direction of
        // travel and no farther than the distance. From 0 with the switch at -200, a distance of
        // -1000 is cut to -200; a distance of 1000 runs in full and update then reports the switch
        // as not found.
        switchOnPath = (toSwitch == 0.0) ||
                       ((toSwitch > 0) == (distance > 0) && std::fabs(toSwitch) <= std::fabs(distance));
        if (switchOnPath)
            distance = toSwitch;
        // The old reference is given up at the start and comes back only when update settles a
        // successful run, or through "FRA" or "FRB".
        c.referenceOk = false;
    }
    c.moving = true;
    c.motionKind = motion;
    c.switchOnPath = switchOnPath;
    c.shutDown = false;
    c.profile = motionsim::MotionProfile(now, origin, distance, program.startStop * 10.0,
                                         program.speed * 10.0, program.acceleration * 100.0);
    // A motion of no length ends at once without a completion message, except a reference run,
    // which reports its result.
    if (distance == 0.0 && motion == MotionKind::Move)
        c.moving = false;
    return std::string(reply);
}

// Halts at the position of this moment without a ramp. As 'moving' is cleared here, update sends
// no completion message for these motions.
std::string IscSimController::stopAll(double now) {
    for (Channel& c : channels_) {
        if (!c.moving)
            continue;
        c.position = std::round(c.profile.position(now));
        c.moving = false;
    }
    return "YK";
}

std::string IscSimController::shutDown(int firstChannel, int lastChannel, std::string_view reply,
                                       double now) {
    for (int i = firstChannel; i <= lastChannel; ++i) {
        Channel& c = channels_[i];
        // A channel already ramping down is skipped, so a repeated command does not plan a second
        // ramp. The reply is the same whether or not a channel was slowed.
        if (!c.moving || !c.profile.running(now) || c.shutDown || c.ignoresShutDown)
            continue;
        // The channel stays 'moving', so the end of the ramp is still settled and reported by
        // update.
        c.profile = c.profile.rampDown(now);
        c.shutDown = true;
    }
    return std::string(reply);
}

std::string IscSimController::execute(std::string_view command, double now) {
    if (command == "!")
        return status(now);
    if (command == "!F")
        return positions(now);
    if (command == "K")
        return stopAll(now);
    if (command == "ZA" || command == "ZB" || command == "ZC") {
        // "ZA" covers channels 0 to 0, "ZB" 1 to 1 and "ZC" 0 to 1.
        const int first = command[1] == 'B' ? 1 : 0;
        const int last = command[1] == 'A' ? 0 : 1;
        return shutDown(first, last, "Y" + std::string(command), now);
    }
    if (command == "FRA" || command == "FRB") {
        channels_[command[2] == 'B' ? 1 : 0].referenceOk = true;
        return "Y" + std::string(command);
    }
    if (command.size() >= 2) {
        const int channel = channelOf(command[1]);
        const std::string_view rest = command.substr(2);
        if (command.substr(0, 2) == "DS")
            return loadProgram(rest);
        // "HI" has its channel letter in third place, so it must be handled before the commands
        // that carry it in second place.
        if (command.size() >= 3 && command.substr(0, 2) == "HI" && channelOf(command[2]) >= 0)
            return start('H', channelOf(command[2]), command.substr(3), command.substr(0, 3), now);
        if (channel >= 0) {
            switch (command[0]) {
            case 'F':
                return setCounter(channel, rest, now);
            case 'I':
                return setCurrent(channel, rest);
            case 'M':
            case 'G':
            case 'H':
                return start(command[0], channel, rest, command.substr(0, 2), now);
            default:
                break;
            }
        }
    }
    return error(iscUnknownCommand);
}

} // namespace iscsim
