#include "sim/pase/PaseSimController.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace pasesim {
namespace {

enum : unsigned long {
    kNotInTarget = 0x2,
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

constexpr unsigned long kNewHomingDate = 20080127;

// The value after the letter: a sign and digits, or nothing.
bool bParseValue(const std::string& text, bool& present, long& value) {
    present = text.size() > 1;
    if (!present)
        return true;
    const char* start = text.c_str() + 1;
    if (*start != '+' && *start != '-')
        return false;
    for (const char* p = start + 1; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    if (start[1] == '\0')
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtol(start, &end, 10);
    return errno != ERANGE && *end == '\0';
}

std::string sError(int code) {
    char text[32];
    std::snprintf(text, sizeof text, "E%+d;", code);
    return text;
}

} // namespace

TPaseSimController::TPaseSimController(const TPaseSimulatorConfig& config)
    : config_(config), strokeUp_(config.bStrokeUp) {
    channels_[0].config = config.a;
    channels_[1].config = config.b;
    for (TChannel& c : channels_)
        c.bReferenced = c.bRefFound = c.config.bReferenced;
}

double TPaseSimController::dSpeed(const TChannel& c) const {
    const double percent = config_.bHighResSpeed ? c.lSpeed / 100.0 : static_cast<double>(c.lSpeed);
    return std::max(1.0, percent / 100.0 * config_.dMaxStepsPerSecond);
}

double TPaseSimController::dAcceleration(const TChannel& c) const {
    return std::max(1.0, c.lAcceleration / 100.0 * config_.dMaxStepsPerSecond2);
}

void TPaseSimController::vStart(TChannel& c, double now, double target) {
    const double from = c.profile.position(now);
    c.profile = motionsim::MotionProfile(now, from, target - from, 0.0, dSpeed(c), dAcceleration(c));
    c.bRunning = true;
}

void TPaseSimController::vStop(TChannel& c, double now) {
    if (!c.bRunning)
        return;
    c.profile = c.profile.rampDown(now);
    c.bHoming = false; // a stopped reference run found nothing
}

void TPaseSimController::vUpdate(double now) {
    if (endless_)
        return;
    for (TChannel& c : channels_) {
        if (!c.bRunning || c.profile.running(now))
            continue;
        c.bRunning = false;
        if (c.bHoming) {
            c.bHoming = false;
            if (!c.config.bSwitchMissing) {
                c.dOffset = static_cast<double>(c.config.lReferenceSwitch);
                c.bRefFound = c.bReferenced = true;
            }
        }
    }
}

long TPaseSimController::lCounter(int channel, double now) {
    const TChannel& c = channels_[channel];
    const double counter = std::round(c.profile.position(now) - c.dOffset);
    return static_cast<long>(std::clamp(counter, -2147483648.0, 2147483647.0));
}

int TPaseSimController::iStroke(double now) {
    if (now < strokeEnd_)
        return -1;
    return strokeUp_ ? 1 : 0;
}

unsigned long TPaseSimController::ulStatus(int channel, double now) {
    vUpdate(now);
    const TChannel& c = channels_[channel];
    unsigned long status = 0;
    if (c.bRunning)
        status |= kNotInTarget;
    else
        status |= kNoMoving;
    if (safetyClosed_)
        status |= kSafety;
    const bool newHoming = config_.ulSpsVersionDate >= kNewHomingDate;
    if (c.bHoming && !newHoming)
        status |= kRefRun;
    if (c.bRefFound && newHoming)
        status |= kRefFound;
    if (c.bReferenced)
        status |= kReferenced;
    if (channel == 0) {
        const int stroke = iStroke(now);
        if (stroke == 1)
            status |= kStrokeUp;
        else if (stroke == 0)
            status |= kStrokeDown;
    }
    return status;
}

TPaseChannelState TPaseSimController::state(int channel, double now) {
    TPaseChannelState s;
    s.ulStatus = ulStatus(channel, now);
    const TChannel& c = channels_[channel];
    s.lCounter = lCounter(channel, now);
    s.dPosition = c.profile.position(now);
    s.bRunning = c.bRunning;
    s.bReferenced = c.bReferenced;
    s.lSpeed = c.lSpeed;
    s.lAcceleration = c.lAcceleration;
    return s;
}

std::string TPaseSimController::sValue(char letter, long value) const {
    char text[48];
    std::snprintf(text, sizeof text, "%c%+ld;", letter, value);
    return text;
}

std::string TPaseSimController::sExecute(const std::string& command, double now) {
    vUpdate(now);
    if (command.empty())
        return sError(errUnknownCommand);
    const char letter = command[0];
    if (auto it = nextErrors_.find(letter); it != nextErrors_.end()) {
        const int code = it->second;
        nextErrors_.erase(it);
        return sError(code);
    }
    bool hasValue = false;
    long value = 0;
    if (!bParseValue(command, hasValue, value))
        return sError(errOutOfLimits);
    // Axis A answers to the later letter of each pair, axis B to the earlier one.
    const auto channelOf = [](char a) { return (a - 'a') % 2 == 1 ? 0 : 1; };
    const std::string plain = std::string(1, letter) + ";";
    switch (letter) {
    case 'a':
    case 'b':
        return hasValue ? sError(errOutOfLimits)
                        : sValue(letter, static_cast<long>(ulStatus(channelOf(letter), now)));
    case 'c':
    case 'd':
        return hasValue ? sError(errOutOfLimits) : sValue(letter, lCounter(channelOf(letter), now));
    case 'p':
    case 'q': {
        const int index = letter == 'q' ? 0 : 1;
        TChannel& c = channels_[index];
        if (!hasValue)
            return sError(errOutOfLimits);
        if (c.bRunning)
            return sError(index == 0 ? errBusyA : errBusyB);
        if (!safetyClosed_)
            return sError(errSafetyOpen);
        if (index == 0 && config_.ulSpsVersionDate < kNewHomingDate && iStroke(now) != 1)
            return sError(errStrokeNotUp);
        vStart(c, now, static_cast<double>(value) + c.dOffset);
        return sValue(letter, value);
    }
    case 'n':
    case 'o': {
        TChannel& c = channels_[letter == 'o' ? 0 : 1];
        if (hasValue)
            return sError(errOutOfLimits);
        if (c.bRunning)
            return sError(letter == 'o' ? errBusyA : errBusyB);
        if (!safetyClosed_)
            return sError(errSafetyOpen);
        c.bHoming = true;
        c.bRefFound = c.bReferenced = false;
        const double from = c.profile.position(now);
        vStart(c, now,
               c.config.bSwitchMissing ? from + static_cast<double>(config_.lSearchSteps)
                                       : static_cast<double>(c.config.lReferenceSwitch));
        if (!c.config.bSwitchMissing &&
            std::fabs(from - static_cast<double>(c.config.lReferenceSwitch)) < 0.5)
            c.profile = motionsim::MotionProfile(now, from, 0.0, 0.0, 1.0, 1.0);
        return plain;
    }
    case 'r':
    case 's':
    case 't':
    case 'u':
        if (hasValue)
            return sError(errOutOfLimits);
        vStop(channels_[(letter == 's' || letter == 'u') ? 0 : 1], now);
        return plain;
    case 'e':
    case 'f': {
        const long most = config_.bHighResSpeed ? 10000 : 100;
        if (!hasValue || value <= 0 || value > most)
            return sError(errOutOfLimits);
        channels_[letter == 'f' ? 0 : 1].lSpeed = value;
        return sValue(letter, value);
    }
    case 'g':
    case 'h':
        return hasValue ? sError(errOutOfLimits) : sValue(letter, channels_[letter == 'h' ? 0 : 1].lSpeed);
    case 'i':
    case 'j':
        if (!hasValue || value <= 0 || value > 100)
            return sError(errOutOfLimits);
        channels_[letter == 'j' ? 0 : 1].lAcceleration = value;
        return sValue(letter, value);
    case 'k':
    case 'l':
        return hasValue ? sError(errOutOfLimits)
                        : sValue(letter, channels_[letter == 'l' ? 0 : 1].lAcceleration);
    case 'z':
        return hasValue ? sError(errOutOfLimits) : sValue(letter, 0);
    case 'w':
        if (hasValue) {
            if (value < 0 || value % 8 != 0 || (value >> 3) >= 64)
                return sError(errOutOfLimits);
            outputs_ = static_cast<unsigned long>(value >> 3);
            return sValue(letter, value);
        }
        if (!strokeUp_) {
            strokeUp_ = true;
            strokeEnd_ = now + config_.dStrokeSeconds;
        }
        return plain;
    case 'x': {
        // Lowers the cylinder and reports the inputs: the query and the command are one text.
        if (hasValue)
            return sError(errOutOfLimits);
        if (strokeUp_) {
            const TChannel& a = channels_[0];
            if (!a.bReferenced)
                return sError(errNotReferenced);
            if (a.bRunning || lCounter(0, now) != 0)
                return sError(errNotAtZero);
            strokeUp_ = false;
            strokeEnd_ = now + config_.dStrokeSeconds;
        }
        return sValue(letter, inputs_);
    }
    default:
        return sError(errUnknownCommand);
    }
}

} // namespace pasesim
