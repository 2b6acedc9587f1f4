/*
 * Simulates the two axes and the stroke cylinder as pure functions of the time passed in:
 * execute() decodes a one-letter command, checks its interlocks and changes the state. A motion is
 * a profile evaluated on demand, so nothing advances between calls. update() is what turns a
 * finished profile into an idle axis or a completed reference run; execute() and status() run it
 * first, while counter() and stroke() do not. Profiles use steps from the start position, whereas
 * targets and counters on the line are shifted by the channel's offset. There is no locking here,
 * so callers must serialise their calls.
 */
#include "sim/pase/PaseSimController.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace pasesim {
namespace {

// Bits of the status word, sent as a signed decimal number. An idle, unreferenced axis B away from
// its limits with the safety circuit closed gives 0x100 + 0x40000, so the reply is "a+262400;".
enum : unsigned long {
    kNotInTarget = 0x2,
    kEndMinus = 0x10,
    kEndPlus = 0x20,
    kNoMoving = 0x100,
    kRefRun = 0x2000,
    kRefFound = 0x10000,
    kSafety = 0x40000,
    kStrokeUp = 0x100000,
    kStrokeDown = 0x200000,
    kReferenced = 0x800000,
};

enum : int {
    errUnknownCommand = 1,
    errOutOfLimits = 8,
    errBusyB = 9,
    errBusyA = 10,
    errStrokeNotUp = 13,
    errNotReferenced = 14,
    errNotAtZero = 15,
    errSafetyOpen = 16,
};

// Programs from this date on report a found reference instead of a reference run in progress, and
// let axis A move whatever the cylinder's position.
constexpr unsigned long kNewHomingDate = 20080127;

// The value after the letter: a sign and digits, or nothing.
bool parseValue(const std::string& text, bool& present, long& value) {
    present = text.size() > 1;
    if (!present)
        return true;
    const char* start = text.c_str() + 1;
    // The sign is mandatory: "q+1200" gives 1200, "q1200" is refused. Checking by hand also keeps
    // out the leading blanks that strtol would accept.
    if (*start != '+' && *start != '-')
        return false;
    for (const char* p = start + 1; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    if (start[1] == '\0')
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good value.
    errno = 0;
    char* end = nullptr;
    value = std::strtol(start, &end, 10);
    return errno != ERANGE && *end == '\0';
}

std::string error(int code) {
    char text[32];
    std::snprintf(text, sizeof text, "E%+d;", code);
    return text;
}

} // namespace

PaseSimController::PaseSimController(const PaseSimulatorConfig& config)
    : config_(config), strokeUp_(config.strokeUp) {
    channels_[0].config = config.a;
    channels_[1].config = config.b;
    for (Channel& c : channels_)
        c.referenced = c.refFound = c.config.referenced;
}

// Steps per second from the set speed. With the default maximum of 20000, a setting of 50 means 50
// % or 10000 steps/s, but only 0.5 % or 100 steps/s with highResSpeed. The lower bound of 1 keeps
// a tiny setting from giving a speed near zero.
double PaseSimController::speed(const Channel& c) const {
    const double percent = config_.highResSpeed ? c.speed / 100.0 : static_cast<double>(c.speed);
    return std::max(1.0, percent / 100.0 * config_.maxStepsPerSecond);
}

double PaseSimController::acceleration(const Channel& c) const {
    return std::max(1.0, c.acceleration / 100.0 * config_.maxStepsPerSecond2);
}

void PaseSimController::start(Channel& c, double now, double target) {
    const double from = c.profile.position(now);
    const auto minus = static_cast<double>(c.config.minusLimitSwitch);
    const auto plus = static_cast<double>(c.config.plusLimitSwitch);
    // A switch limits only motion towards it. From 0 to 8000 with the plus switch at 5000 the axis
    // ends at 5000; from 6000, already beyond it, a target of 7000 leaves it at 6000. Moving back
    // is not restricted.
    if (target < from && target < minus)
        target = std::min(from, minus);
    else if (target > from && target > plus)
        target = std::max(from, plus);
    c.profile = motionsim::MotionProfile(now, from, target - from, 0.0, speed(c), acceleration(c));
    c.running = true;
}

void PaseSimController::stop(Channel& c, double now) {
    if (!c.running)
        return;
    // running stays set during the ramp, so the axis is still busy until update() sees the ramp
    // finished.
    c.profile = c.profile.rampDown(now);
    c.homing = false; // a stopped reference run found nothing
}

void PaseSimController::update(double now) {
    // In endless mode the running flags are never cleared, so axes stay busy even after their
    // profiles have ended. The first update() after the mode is lifted completes them.
    if (endless_)
        return;
    for (Channel& c : channels_) {
        if (!c.running || c.profile.running(now))
            continue;
        c.running = false;
        if (c.homing) {
            c.homing = false;
            if (!c.config.switchMissing) {
                // Makes the counter read 0 at the switch: with the switch at 1200, position 1200
                // gives 1200 - 1200. Without a switch the old offset stays and the axis remains
                // unreferenced.
                c.offset = static_cast<double>(c.config.referenceSwitch);
                c.refFound = c.referenced = true;
            }
        }
    }
}

long PaseSimController::counter(int channel, double now) {
    const Channel& c = channels_[channel];
    const double counter = std::round(c.profile.position(now) - c.offset);
    // Clamped to the signed 32-bit range before the cast, since converting an out-of-range double
    // to an integer is undefined.
    return static_cast<long>(std::clamp(counter, -2147483648.0, 2147483647.0));
}

int PaseSimController::stroke(double now) {
    // strokeUp_ already holds the destination while the cylinder travels, so the end time has to
    // be checked first.
    if (now < strokeEnd_)
        return -1;
    return strokeUp_ ? 1 : 0;
}

unsigned long PaseSimController::status(int channel, double now) {
    update(now);
    const Channel& c = channels_[channel];
    unsigned long status = 0;
    if (c.running)
        status |= kNotInTarget;
    else
        status |= kNoMoving;
    if (safetyClosed_)
        status |= kSafety;
    const double position = c.profile.position(now);
    // The comparison includes equality because start() ends a limited motion exactly on the
    // switch.
    if (position <= static_cast<double>(c.config.minusLimitSwitch))
        status |= kEndMinus;
    if (position >= static_cast<double>(c.config.plusLimitSwitch))
        status |= kEndPlus;
    const bool newHoming = config_.spsVersionDate >= kNewHomingDate;
    if (c.homing && !newHoming)
        status |= kRefRun;
    if (c.refFound && newHoming)
        status |= kRefFound;
    if (c.referenced)
        status |= kReferenced;
    // Only axis A's word carries the cylinder; while it travels neither bit is set.
    if (channel == 0) {
        const int cylinder = stroke(now);
        if (cylinder == 1)
            status |= kStrokeUp;
        else if (cylinder == 0)
            status |= kStrokeDown;
    }
    return status;
}

PaseChannelState PaseSimController::state(int channel, double now) {
    PaseChannelState s;
    // Must come first: status() runs update(), which may change the running and referenced flags
    // copied below.
    s.status = status(channel, now);
    const Channel& c = channels_[channel];
    s.counter = counter(channel, now);
    s.position = c.profile.position(now);
    s.running = c.running;
    s.referenced = c.referenced;
    s.speed = c.speed;
    s.acceleration = c.acceleration;
    return s;
}

std::string PaseSimController::valueText(char letter, long value) const {
    char text[48];
    std::snprintf(text, sizeof text, "%c%+ld;", letter, value);
    return text;
}

std::string PaseSimController::execute(const std::string& command, double now) {
    update(now);
    if (command.empty())
        return error(errUnknownCommand);
    const char letter = command[0];
    // A planted error is used once, and before the value is parsed, so even a malformed command
    // consumes it.
    if (auto it = nextErrors_.find(letter); it != nextErrors_.end()) {
        const int code = it->second;
        nextErrors_.erase(it);
        return error(code);
    }
    bool hasValue = false;
    long value = 0;
    if (!parseValue(command, hasValue, value))
        return error(errOutOfLimits);
    // Axis A answers to the later letter of each pair, axis B to the earlier one.
    const auto channelOf = [](char a) { return (a - 'a') % 2 == 1 ? 0 : 1; };
    const std::string plain = std::string(1, letter) + ";";
    switch (letter) {
    case 'a':
    case 'b':
        return hasValue ? error(errOutOfLimits)
                        : valueText(letter, static_cast<long>(status(channelOf(letter), now)));
    case 'c':
    case 'd':
        return hasValue ? error(errOutOfLimits) : valueText(letter, counter(channelOf(letter), now));
    case 'p':
    case 'q': {
        const int index = letter == 'q' ? 0 : 1;
        Channel& c = channels_[index];
        if (!hasValue)
            return error(errOutOfLimits);
        if (c.running)
            return error(index == 0 ? errBusyA : errBusyB);
        if (!safetyClosed_)
            return error(errSafetyOpen);
        // A cylinder still travelling (-1) is refused just like a lowered one.
        if (index == 0 && config_.spsVersionDate < kNewHomingDate && stroke(now) != 1)
            return error(errStrokeNotUp);
        // Converts a counter target to steps from the start position: with an offset of 1200,
        // "q+300" drives to 1500. The reply goes out at once; the end of the motion shows only in
        // the status.
        start(c, now, static_cast<double>(value) + c.offset);
        return valueText(letter, value);
    }
    case 'n':
    case 'o': {
        Channel& c = channels_[letter == 'o' ? 0 : 1];
        if (hasValue)
            return error(errOutOfLimits);
        if (c.running)
            return error(letter == 'o' ? errBusyA : errBusyB);
        if (!safetyClosed_)
            return error(errSafetyOpen);
        c.homing = true;
        // The old reference is lost as soon as the run starts, so a run that is stopped or misses
        // its switch leaves the axis unreferenced.
        c.refFound = c.referenced = false;
        const double from = c.profile.position(now);
        start(c, now,
              c.config.switchMissing ? from + static_cast<double>(config_.searchSteps)
                                     : static_cast<double>(c.config.referenceSwitch));
        // Already within half a step of the switch: a profile of zero distance replaces the one
        // from start(). The run still completes through update(), which sets the offset and the
        // reference.
        if (!c.config.switchMissing && std::fabs(from - static_cast<double>(c.config.referenceSwitch)) < 0.5)
            c.profile = motionsim::MotionProfile(now, from, 0.0, 0.0, 1.0, 1.0);
        return plain;
    }
    case 'r':
    case 's':
    case 't':
    case 'u':
        if (hasValue)
            return error(errOutOfLimits);
        stop(channels_[(letter == 's' || letter == 'u') ? 0 : 1], now);
        return plain;
    case 'e':
    case 'f': {
        const long most = config_.highResSpeed ? 10000 : 100;
        if (!hasValue || value <= 0 || value > most)
            return error(errOutOfLimits);
        // Read by start() when it builds a profile, so a motion under way keeps its speed.
        channels_[letter == 'f' ? 0 : 1].speed = value;
        return valueText(letter, value);
    }
    case 'g':
    case 'h':
        return hasValue ? error(errOutOfLimits) : valueText(letter, channels_[letter == 'h' ? 0 : 1].speed);
    case 'i':
    case 'j':
        if (!hasValue || value <= 0 || value > 100)
            return error(errOutOfLimits);
        channels_[letter == 'j' ? 0 : 1].acceleration = value;
        return valueText(letter, value);
    case 'k':
    case 'l':
        return hasValue ? error(errOutOfLimits)
                        : valueText(letter, channels_[letter == 'l' ? 0 : 1].acceleration);
    case 'z':
        return hasValue ? error(errOutOfLimits) : valueText(letter, 0);
    case 'w':
        if (hasValue) {
            // Accepts multiples of 8 from 0 to 504, as the outputs sit above the three lowest
            // bits: 40 stores 5, and 504 stores 63.
            if (value < 0 || value % 8 != 0 || (value >> 3) >= 64)
                return error(errOutOfLimits);
            outputs_ = static_cast<unsigned long>(value >> 3);
            return valueText(letter, value);
        }
        // Without a value the letter raises the cylinder. If it is up or rising already, its end
        // time is left alone.
        if (!strokeUp_) {
            strokeUp_ = true;
            strokeEnd_ = now + config_.strokeSeconds;
        }
        return plain;
    case 'x': {
        // Lowers the cylinder and reports the inputs: the query and the command are one text.
        if (hasValue)
            return error(errOutOfLimits);
        // The interlocks apply only when the cylinder would really be lowered; if it is down
        // already, the command just reports the inputs.
        if (strokeUp_) {
            const Channel& a = channels_[0];
            if (!a.referenced)
                return error(errNotReferenced);
            if (a.running || counter(0, now) != 0)
                return error(errNotAtZero);
            strokeUp_ = false;
            strokeEnd_ = now + config_.strokeSeconds;
        }
        return valueText(letter, inputs_);
    }
    default:
        return error(errUnknownCommand);
    }
}

} // namespace pasesim
