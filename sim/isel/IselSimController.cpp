#include "sim/isel/IselSimController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace iselsim {
namespace {

constexpr std::size_t kMaxCommand = 300;
constexpr unsigned kAxisBits[3] = {1, 2, 4};

int axisCount(unsigned axes) {
    return ((axes & 1) ? 1 : 0) + ((axes & 2) ? 1 : 0) + ((axes & 4) ? 2 : 0); // z carries two pairs
}

// Comma-separated decimal numbers; false when one is not a number.
bool bNumbers(const std::string& text, std::vector<long>& numbers) {
    numbers.clear();
    if (text.empty())
        return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string field =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        const long value = std::strtol(field.c_str(), &end, 10);
        if (field.empty() || *end != '\0')
            return false;
        numbers.push_back(value);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

int msUntil(double due, double now) {
    return std::max(1, static_cast<int>(std::ceil((due - now) * 1000)));
}

} // namespace

TIselSimController::TIselSimController(TIselSimConfig config)
    : config_(std::move(config)), device_(config_.iDevice) {
    std::copy(std::begin(config_.lStart), std::end(config_.lStart), position_);
}

std::string TIselSimController::sPositionReply(long x, long y, long z) {
    char text[32];
    std::snprintf(text, sizeof text, "0%06lX%06lX%06lX", static_cast<unsigned long>(x) & 0xFFFFFF,
                  static_cast<unsigned long>(y) & 0xFFFFFF, static_cast<unsigned long>(z) & 0xFFFFFF);
    return text;
}

bool TIselSimController::bAffected() {
    if (misbehaviour_.eKind == EIselMisbehaviour::None || misbehaviour_.iCount == 0)
        return false;
    if (misbehaviour_.iCount > 0)
        --misbehaviour_.iCount;
    return true;
}

void TIselSimController::vReceive(const char* bytes, std::size_t count, double now) {
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (static_cast<unsigned char>(c) == 0xFF) {
            received_.push_back("\xFF");
            input_.clear();
            if (motion_.bRunning) {
                for (int a = 0; a < 3; ++a)
                    position_[a] = lPositionAt(a, now);
                motion_ = {};
            }
            waiting_.clear();
            vReply("\xFF", "0", now);
            continue;
        }
        if (config_.bTerminator) {
            if (c == '\n') {
                std::string command = input_;
                input_.clear();
                if (!command.empty() && command.back() == '\r')
                    command.pop_back();
                if (!command.empty())
                    vCommand(command, now);
            } else if (input_.size() < kMaxCommand) {
                input_ += c;
            }
        } else {
            if (input_.size() < kMaxCommand)
                input_ += c;
            lastInput_ = now;
        }
    }
}

void TIselSimController::vCommand(const std::string& command, double now) {
    received_.push_back(command);
    command_ = command;
    if (motion_.bRunning) {
        waiting_.push_back(command);
        return;
    }
    const std::string reply = sExecute(command, now);
    if (!reply.empty())
        vReply(command, reply, now);
}

std::string TIselSimController::sExecute(const std::string& command, double now) {
    if (!config_.bTerminator && command.find_first_of("\r\n") != std::string::npos)
        return "Fehler";
    if (command.size() < 3 || command[0] != '@' || command[1] < '0' || command[1] > '9')
        return "5";
    if (command[1] - '0' != device_)
        return ""; // another controller's command
    const std::string rest = command.substr(2);
    std::vector<long> numbers;
    if (rest[0] >= '0' && rest[0] <= '9') {
        if (!bNumbers(rest, numbers) || numbers.size() != 1)
            return "1";
        if (numbers[0] < 1 || numbers[0] > 7)
            return "3";
        axes_ = static_cast<unsigned>(numbers[0]);
        return "0";
    }
    const std::string args = rest.substr(1);
    switch (rest[0]) {
    case 'd': {
        if (!bNumbers(args, numbers))
            return "1";
        std::size_t used = 0;
        for (int a = 0; a < 3; ++a)
            if (axes_ & kAxisBits[a])
                ++used;
        if (numbers.size() != used)
            return "7";
        std::size_t n = 0;
        for (int a = 0; a < 3; ++a)
            if (axes_ & kAxisBits[a])
                refSpeed_[a] = numbers[n++];
        return "0";
    }
    case 'P': {
        std::string reply = sPositionReply(position_[0], position_[1], position_[2]);
        if (misbehaviour_.eKind == EIselMisbehaviour::StatusDigit && bAffected())
            reply[0] = '1';
        return reply;
    }
    case 'A':
    case 'M':
        return sStartMotion(args, rest[0] == 'M', now);
    case 'R':
        if (!bNumbers(args, numbers) || numbers.size() != 1)
            return "1";
        return sStartReference(static_cast<unsigned>(numbers[0]) & 7, now);
    case 'G':
        if (!bNumbers(args, numbers) || numbers.size() != 1 || numbers[0] < 0 || numbers[0] > 9)
            return "1";
        device_ = static_cast<int>(numbers[0]);
        return "0";
    case 'g':
        if (args != "0" && args != "1")
            return "1";
        if (misbehaviour_.eKind == EIselMisbehaviour::BrakeFault && bAffected())
            return "5";
        brake_ = args == "1";
        return "0";
    default:
        return "5";
    }
}

std::string TIselSimController::sStartMotion(const std::string& args, bool absolute, double now) {
    if (axes_ == 0)
        return "4";
    std::vector<long> numbers;
    if (!bNumbers(args, numbers))
        return "1";
    if (static_cast<int>(numbers.size()) != 2 * axisCount(axes_))
        return "7";
    TMotion motion;
    std::size_t n = 0;
    double duration = 0;
    for (int a = 0; a < 3; ++a) {
        motion.lFrom[a] = motion.lTo[a] = position_[a];
        if (!(axes_ & kAxisBits[a]))
            continue;
        const long value = numbers[n], speed = numbers[n + 1];
        n += 2;
        if (speed <= 0 || speed > config_.lMaxSpeed)
            return "D";
        motion.lTo[a] = absolute ? value : position_[a] + value;
        duration =
            std::max(duration, std::fabs(static_cast<double>(motion.lTo[a] - motion.lFrom[a])) / speed);
    }
    motion.bRunning = true;
    motion.dStart = now;
    motion.dEnd = now + duration;
    if (misbehaviour_.eKind == EIselMisbehaviour::Endless && bAffected())
        motion.bEndless = true;
    if (misbehaviour_.eKind == EIselMisbehaviour::LimitSwitch && bAffected()) {
        motion.cEndStatus = '2'; // stopped half way by a limit switch
        for (int a = 0; a < 3; ++a)
            motion.lTo[a] = motion.lFrom[a] + (motion.lTo[a] - motion.lFrom[a]) / 2;
        motion.dEnd = now + duration / 2;
    }
    if (misbehaviour_.eKind == EIselMisbehaviour::NoFault && bAffected())
        motion.cEndStatus = 'B';
    motion_ = motion;
    motionCommand_ = command_;
    return "";
}

std::string TIselSimController::sStartReference(unsigned axes, double now) {
    if (axes_ == 0)
        return "4";
    if ((axes & axes_) == 0)
        return "3";
    TMotion motion;
    double duration = 0;
    for (int a = 0; a < 3; ++a) {
        motion.lFrom[a] = motion.lTo[a] = position_[a];
        if (!(axes & axes_ & kAxisBits[a]))
            continue;
        const long speed = refSpeed_[a] > 0 ? refSpeed_[a] : 30;
        motion.lTo[a] = config_.lReferenceSwitch[a];
        duration =
            std::max(duration, std::fabs(static_cast<double>(motion.lTo[a] - motion.lFrom[a])) / speed);
    }
    motion.bRunning = true;
    motion.bReference = true;
    motion.uReferenced = axes & axes_;
    motion.dStart = now;
    motion.dEnd = now + duration;
    if (misbehaviour_.eKind == EIselMisbehaviour::LimitSwitch && bAffected()) {
        motion.cEndStatus = '2';
        motion.uReferenced = 0;
    }
    if (misbehaviour_.eKind == EIselMisbehaviour::Endless && bAffected())
        motion.bEndless = true;
    if (misbehaviour_.eKind == EIselMisbehaviour::NoFault && bAffected())
        motion.cEndStatus = 'B';
    motion_ = motion;
    motionCommand_ = command_;
    return "";
}

void TIselSimController::vEndMotion(double now) {
    const TMotion ended = motion_;
    motion_ = {};
    for (int a = 0; a < 3; ++a) {
        position_[a] = ended.lTo[a];
        if (ended.uReferenced & kAxisBits[a]) {
            position_[a] = 0;
            referenced_[a] = true;
        }
    }
    vReply(motionCommand_, std::string(1, ended.cEndStatus), now);
    while (!waiting_.empty() && !motion_.bRunning) {
        const std::string command = waiting_.front();
        waiting_.pop_front();
        command_ = command;
        const std::string reply = sExecute(command, now);
        if (!reply.empty())
            vReply(command, reply, now);
    }
}

void TIselSimController::vReply(const std::string& command, std::string reply, double now) {
    double due = now;
    const bool position = command.size() >= 3 && command[2] == 'P';
    switch (misbehaviour_.eKind) {
    case EIselMisbehaviour::Silence:
        if (bAffected())
            reply.clear();
        break;
    case EIselMisbehaviour::ShortReply:
        if (reply.size() > 1 && bAffected())
            reply.resize(reply.size() / 2);
        break;
    case EIselMisbehaviour::LateReply:
        if (bAffected())
            due = now + misbehaviour_.iLateMs / 1000.0;
        break;
    case EIselMisbehaviour::LostPosition:
        if (position && bAffected())
            reply.clear();
        break;
    case EIselMisbehaviour::BadHex:
        if (position && bAffected())
            reply[5] = 'G';
        break;
    default:
        break;
    }
    if (config_.onCommand)
        config_.onCommand(command, reply);
    if (!reply.empty())
        output_.push_back({due, reply});
}

long TIselSimController::lPositionAt(int axis, double now) const {
    if (!motion_.bRunning)
        return position_[axis];
    const double span = motion_.dEnd - motion_.dStart;
    const double share = span > 0 ? std::clamp((now - motion_.dStart) / span, 0.0, 1.0) : 1.0;
    return motion_.lFrom[axis] + std::lround((motion_.lTo[axis] - motion_.lFrom[axis]) * share);
}

TIselAxisState TIselSimController::axis(int index, double now) const {
    return {lPositionAt(index, now), motion_.bRunning, referenced_[index]};
}

void TIselSimController::vTick(double now) {
    if (!config_.bTerminator && !input_.empty() && now - lastInput_ >= config_.dCommandPause) {
        const std::string command = input_;
        input_.clear();
        vCommand(command, now);
    }
    if (motion_.bRunning && !motion_.bEndless && now >= motion_.dEnd)
        vEndMotion(now);
}

int TIselSimController::iPollTimeoutMs(double now) const {
    int timeout = -1;
    auto sooner = [&](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    if (motion_.bRunning && !motion_.bEndless)
        sooner(msUntil(motion_.dEnd, now));
    if (!output_.empty())
        sooner(msUntil(output_.front().dDue, now));
    if (!config_.bTerminator && !input_.empty())
        sooner(msUntil(lastInput_ + config_.dCommandPause, now));
    return timeout;
}

std::string TIselSimController::sTakeDueOutput(double now) {
    std::string bytes;
    while (!output_.empty() && output_.front().dDue <= now) {
        bytes += output_.front().sBytes;
        output_.pop_front();
    }
    return bytes;
}

namespace {

const simserial::MisbehaviourName<EIselMisbehaviour> kMisbehaviourNames[] = {
    {EIselMisbehaviour::Silence, "silence", "no reply"},
    {EIselMisbehaviour::ShortReply, "short", "replies cut to half their length"},
    {EIselMisbehaviour::LateReply, "late", "replies after --late-ms"},
    {EIselMisbehaviour::LostPosition, "lostposition", "position replies are not sent"},
    {EIselMisbehaviour::BadHex, "badhex", "position replies with a digit that is not hexadecimal"},
    {EIselMisbehaviour::LimitSwitch, "limit",
     "motions and reference runs end half way with \"2\" (limit switch)"},
    {EIselMisbehaviour::Endless, "endless", "motions never end"},
    {EIselMisbehaviour::NoFault, "nofault", "motions and reference runs end with \"B\" (no error)"},
    {EIselMisbehaviour::BrakeFault, "brakefault", "brake commands are answered with \"5\" (syntax error)"},
    {EIselMisbehaviour::StatusDigit, "statusdigit", "position replies carry the status digit 1"},
    {EIselMisbehaviour::None, "none", "no misbehaviour (the default)"},
};

} // namespace

std::span<const simserial::MisbehaviourName<EIselMisbehaviour>> misbehaviourNames() {
    return kMisbehaviourNames;
}

const char* cpMisbehaviourName(EIselMisbehaviour kind) {
    return simserial::misbehaviourName(misbehaviourNames(), kind);
}

bool bMisbehaviourFromName(const std::string& name, EIselMisbehaviour& kind) {
    return simserial::misbehaviourFromName(misbehaviourNames(), name, kind);
}

} // namespace iselsim
