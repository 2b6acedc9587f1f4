/*
 * Simulates the controller as a state machine that runs on its caller's clock. receive gathers
 * bytes into commands, tick ends pauses and motions, pollTimeoutMs says how long the caller may
 * sleep, and takeDueOutput hands over the bytes that are due. A command passes through
 * handleCommand, execute and sendReply; starting a motion yields an empty reply, and endMotion
 * sends the real one later before it works off waiting_. Nothing here locks, and the times passed
 * in must share one clock because stored times are compared with them.
 */
#include "sim/isel/IselSimController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace iselsim {
namespace {

constexpr std::size_t kMaxCommand = 300;
constexpr unsigned kAxisBits[3] = {1, 2, 4};

// Counts value and speed pairs, not axes: axes 3 (x and y) gives 2, axes 7 gives 4, so a motion
// over all three axes needs 8 numbers.
int axisCount(unsigned axes) {
    return ((axes & 1) ? 1 : 0) + ((axes & 2) ? 1 : 0) + ((axes & 4) ? 2 : 0); // z carries two pairs
}

// Comma-separated decimal numbers; false when one is not a number.
bool parseNumbers(const std::string& text, std::vector<long>& numbers) {
    numbers.clear();
    // No text is a valid empty list; callers reject it by checking the count.
    if (text.empty())
        return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string field =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        const long value = std::strtol(field.c_str(), &end, 10);
        // An empty field fails, so "5,,6" and "5," are both refused, as is a field with anything
        // left after its digits.
        if (field.empty() || *end != '\0')
            return false;
        numbers.push_back(value);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// Rounds up so that the caller does not wake just before the event: 20.3 ms becomes 21. An overdue
// event gives 1, never a negative value that would read as "no timeout".
int msUntil(double due, double now) {
    return std::max(1, static_cast<int>(std::ceil((due - now) * 1000)));
}

} // namespace

IselSimController::IselSimController(IselSimConfig config)
    : config_(std::move(config)), device_(config_.device) {
    // position_ has no initialiser of its own, so it is undefined until this copy.
    std::copy(std::begin(config_.start), std::end(config_.start), position_);
}

// Each counter is cut to 24 bits in two's complement, so -1 is sent as FFFFFF. The result is 19
// characters long: the status digit and three groups of six.
std::string IselSimController::positionReply(long x, long y, long z) {
    char text[32];
    std::snprintf(text, sizeof text, "0%06lX%06lX%06lX", static_cast<unsigned long>(x) & 0xFFFFFF,
                  static_cast<unsigned long>(y) & 0xFFFFFF, static_cast<unsigned long>(z) & 0xFFFFFF);
    return text;
}

// Decides whether the misbehaviour strikes now and uses up one of its count; with count 2 the
// third call returns false. A negative count is not decremented and so never runs out. Callers
// test the kind and their other conditions first, since a call that is not acted on would waste a
// count.
bool IselSimController::affected() {
    if (misbehaviour_.kind == IselMisbehaviourKind::None || misbehaviour_.count == 0)
        return false;
    if (misbehaviour_.count > 0)
        --misbehaviour_.count;
    return true;
}

void IselSimController::receive(const char* bytes, std::size_t count, double now) {
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        // The byte 0xFF acts at once, even in the middle of a command or during a motion. It drops
        // the partial input and all waiting commands, and the motion it breaks off gets no reply
        // of its own.
        if (static_cast<unsigned char>(c) == 0xFF) {
            received_.push_back("\xFF");
            input_.clear();
            if (motion_.running) {
                // The positions must be taken before motion_ is reset, because positionAt
                // interpolates from it.
                for (int a = 0; a < 3; ++a)
                    position_[a] = positionAt(a, now);
                motion_ = {};
            }
            waiting_.clear();
            sendReply("\xFF", "0", now);
            continue;
        }
        if (config_.terminator) {
            if (c == '\n') {
                std::string command = input_;
                input_.clear();
                if (!command.empty() && command.back() == '\r')
                    command.pop_back();
                if (!command.empty())
                    handleCommand(command, now);
            } else if (input_.size() < kMaxCommand) {
                // Characters beyond kMaxCommand are dropped, but the line feed still ends the
                // command, which then runs with its first 300 characters.
                input_ += c;
            }
        } else {
            if (input_.size() < kMaxCommand)
                input_ += c;
            // Every byte restarts the pause, even one that was dropped; tick ends the command once
            // commandPause has gone by without input.
            lastInput_ = now;
        }
    }
}

void IselSimController::handleCommand(const std::string& command, double now) {
    received_.push_back(command);
    command_ = command;
    // During a motion a command is only queued, whatever it asks; endMotion executes it later. It
    // is already in received_ by then, so that list shows arrival order, not execution order.
    if (motion_.running) {
        waiting_.push_back(command);
        return;
    }
    const std::string reply = execute(command, now);
    if (!reply.empty())
        sendReply(command, reply, now);
}

// Returns the reply to send now. An empty string means none: either the command names another
// device, or a motion has started and endMotion will answer.
std::string IselSimController::execute(const std::string& command, double now) {
    if (!config_.terminator && command.find_first_of("\r\n") != std::string::npos)
        return "Fehler";
    if (command.size() < 3 || command[0] != '@' || command[1] < '0' || command[1] > '9')
        return "5";
    if (command[1] - '0' != device_)
        return ""; // another controller's command
    const std::string rest = command.substr(2);
    std::vector<long> numbers;
    // A number straight after the device selects the axes as a bit mask (x 1, y 2, z 4): "@05"
    // selects x and z. The selection stays for later commands until it is replaced.
    if (rest[0] >= '0' && rest[0] <= '9') {
        if (!parseNumbers(rest, numbers) || numbers.size() != 1)
            return "1";
        if (numbers[0] < 1 || numbers[0] > 7)
            return "3";
        axes_ = static_cast<unsigned>(numbers[0]);
        return "0";
    }
    const std::string args = rest.substr(1);
    switch (rest[0]) {
    case 'd': {
        if (!parseNumbers(args, numbers))
            return "1";
        // Reference speeds come one for each selected axis, z included, unlike motions where z
        // takes two pairs. With axes 5, the two numbers go to x and z and refSpeed_ of y is kept.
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
        std::string reply = positionReply(position_[0], position_[1], position_[2]);
        if (misbehaviour_.kind == IselMisbehaviourKind::StatusDigit && affected())
            reply[0] = '1';
        return reply;
    }
    case 'A':
    case 'M':
        return startMotion(args, rest[0] == 'M', now);
    case 'R':
        if (!parseNumbers(args, numbers) || numbers.size() != 1)
            return "1";
        return startReference(static_cast<unsigned>(numbers[0]) & 7, now);
    case 'G':
        if (!parseNumbers(args, numbers) || numbers.size() != 1 || numbers[0] < 0 || numbers[0] > 9)
            return "1";
        // The reply still goes out, but from the next command on only the new number is answered.
        device_ = static_cast<int>(numbers[0]);
        return "0";
    case 'g':
        if (args != "0" && args != "1")
            return "1";
        // Tested after the argument check, so a malformed command uses up no count; brake_ keeps
        // its old state.
        if (misbehaviour_.kind == IselMisbehaviourKind::BrakeFault && affected())
            return "5";
        brake_ = args == "1";
        return "0";
    default:
        return "5";
    }
}

std::string IselSimController::startMotion(const std::string& args, bool absolute, double now) {
    if (axes_ == 0)
        return "4";
    std::vector<long> numbers;
    if (!parseNumbers(args, numbers))
        return "1";
    // With z selected the count includes a second z pair, which the loop below does not read.
    if (static_cast<int>(numbers.size()) != 2 * axisCount(axes_))
        return "7";
    Motion motion;
    std::size_t n = 0;
    double duration = 0;
    for (int a = 0; a < 3; ++a) {
        motion.from[a] = motion.to[a] = position_[a];
        if (!(axes_ & kAxisBits[a]))
            continue;
        const long value = numbers[n], speed = numbers[n + 1];
        n += 2;
        if (speed <= 0 || speed > config_.maxSpeed)
            return "D";
        motion.to[a] = absolute ? value : position_[a] + value;
        // The slowest axis sets the duration for all, and positionAt moves every axis over that
        // whole time. With x going 1000 steps at 500 and y 300 steps at 300, both take 2 s; after
        // 1 s they stand at 500 and 150.
        duration = std::max(duration, std::fabs(static_cast<double>(motion.to[a] - motion.from[a])) / speed);
    }
    motion.running = true;
    motion.start = now;
    motion.end = now + duration;
    if (misbehaviour_.kind == IselMisbehaviourKind::Endless && affected())
        motion.endless = true;
    if (misbehaviour_.kind == IselMisbehaviourKind::LimitSwitch && affected()) {
        motion.endStatus = '2'; // stopped half way by a limit switch
        for (int a = 0; a < 3; ++a)
            motion.to[a] = motion.from[a] + (motion.to[a] - motion.from[a]) / 2;
        // Half the way in half the time keeps the speed unchanged.
        motion.end = now + duration / 2;
    }
    if (misbehaviour_.kind == IselMisbehaviourKind::NoFault && affected())
        motion.endStatus = 'B';
    motion_ = motion;
    // Kept apart from command_, which handleCommand overwrites with each command that arrives
    // during the motion, while the final reply must be reported for this one.
    motionCommand_ = command_;
    return "";
}

std::string IselSimController::startReference(unsigned axes, double now) {
    if (axes_ == 0)
        return "4";
    // Only axes that are both requested and selected are referenced: a request of 7 with axes 1
    // selected moves x alone.
    if ((axes & axes_) == 0)
        return "3";
    Motion motion;
    double duration = 0;
    for (int a = 0; a < 3; ++a) {
        motion.from[a] = motion.to[a] = position_[a];
        if (!(axes & axes_ & kAxisBits[a]))
            continue;
        // A speed of zero or below falls back to 30, which also keeps the division below valid.
        const long speed = refSpeed_[a] > 0 ? refSpeed_[a] : 30;
        motion.to[a] = config_.referenceSwitch[a];
        duration = std::max(duration, std::fabs(static_cast<double>(motion.to[a] - motion.from[a])) / speed);
    }
    motion.running = true;
    motion.reference = true;
    motion.referenced = axes & axes_;
    motion.start = now;
    motion.end = now + duration;
    if (misbehaviour_.kind == IselMisbehaviourKind::LimitSwitch && affected()) {
        motion.endStatus = '2';
        // Without these bits endMotion neither zeroes the counters nor marks the axes as
        // referenced; they keep the switch positions as their values.
        motion.referenced = 0;
    }
    if (misbehaviour_.kind == IselMisbehaviourKind::Endless && affected())
        motion.endless = true;
    if (misbehaviour_.kind == IselMisbehaviourKind::NoFault && affected())
        motion.endStatus = 'B';
    motion_ = motion;
    motionCommand_ = command_;
    return "";
}

void IselSimController::endMotion(double now) {
    // Work on a copy and clear motion_ first: the waiting commands executed below see no motion
    // running and may start a new one, which a later reset would wipe out.
    const Motion ended = motion_;
    motion_ = {};
    for (int a = 0; a < 3; ++a) {
        position_[a] = ended.to[a];
        if (ended.referenced & kAxisBits[a]) {
            // The axis stands on its switch, and that point becomes the new zero of its counter.
            position_[a] = 0;
            referenced_[a] = true;
        }
    }
    sendReply(motionCommand_, std::string(1, ended.endStatus), now);
    // The motion's own reply goes out first, then the waiting commands in order of arrival. If one
    // of them starts a motion, the loop stops and the rest wait for that motion's end.
    while (!waiting_.empty() && !motion_.running) {
        const std::string command = waiting_.front();
        waiting_.pop_front();
        command_ = command;
        const std::string reply = execute(command, now);
        if (!reply.empty())
            sendReply(command, reply, now);
    }
}

void IselSimController::sendReply(const std::string& command, std::string reply, double now) {
    double due = now;
    const bool position = command.size() >= 3 && command[2] == 'P';
    // Handles the kinds that alter a reply on its way out; the others take effect in execute,
    // startMotion and startReference. One-character replies cannot be cut and use up no count.
    switch (misbehaviour_.kind) {
    case IselMisbehaviourKind::Silence:
        if (affected())
            reply.clear();
        break;
    case IselMisbehaviourKind::ShortReply:
        if (reply.size() > 1 && affected())
            reply.resize(reply.size() / 2);
        break;
    case IselMisbehaviourKind::LateReply:
        if (affected())
            due = now + misbehaviour_.lateMs / 1000.0;
        break;
    case IselMisbehaviourKind::LostPosition:
        if (position && affected())
            reply.clear();
        break;
    case IselMisbehaviourKind::BadHex:
        if (position && affected())
            reply[5] = 'G';
        break;
    default:
        break;
    }
    // Reports the reply after the misbehaviour was applied, so a silenced command shows an empty
    // one. Motion commands are reported here only when they end.
    if (config_.onCommand)
        config_.onCommand(command, reply);
    if (!reply.empty())
        output_.push_back({due, reply});
}

long IselSimController::positionAt(int axis, double now) const {
    if (!motion_.running)
        return position_[axis];
    const double span = motion_.end - motion_.start;
    // A motion without distance has no span and counts as complete, which avoids dividing by zero.
    // The clamp holds an endless motion at its target although it still counts as running.
    const double share = span > 0 ? std::clamp((now - motion_.start) / span, 0.0, 1.0) : 1.0;
    return motion_.from[axis] + std::lround((motion_.to[axis] - motion_.from[axis]) * share);
}

IselAxisState IselSimController::axis(int index, double now) const {
    return {positionAt(index, now), motion_.running, referenced_[index]};
}

void IselSimController::tick(double now) {
    // Input is ended before the motion: if both fall due in one tick, the command joins waiting_
    // and endMotion then executes it after the motion's reply.
    if (!config_.terminator && !input_.empty() && now - lastInput_ >= config_.commandPause) {
        const std::string command = input_;
        input_.clear();
        handleCommand(command, now);
    }
    if (motion_.running && !motion_.endless && now >= motion_.end)
        endMotion(now);
}

int IselSimController::pollTimeoutMs(double now) const {
    // -1 means that no event is pending. An endless motion adds none, since only the byte 0xFF
    // ends it.
    int timeout = -1;
    auto sooner = [&](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    if (motion_.running && !motion_.endless)
        sooner(msUntil(motion_.end, now));
    if (!output_.empty())
        sooner(msUntil(output_.front().due, now));
    if (!config_.terminator && !input_.empty())
        sooner(msUntil(lastInput_ + config_.commandPause, now));
    return timeout;
}

std::string IselSimController::takeDueOutput(double now) {
    std::string bytes;
    // Only the front is examined, so replies stay in order and a late one holds back those queued
    // behind it.
    while (!output_.empty() && output_.front().due <= now) {
        bytes += output_.front().bytes;
        output_.pop_front();
    }
    return bytes;
}

namespace {

// Both lookups below read this one table, so a new kind needs a row here to have a name.
const serialsim::MisbehaviourName<IselMisbehaviourKind> kMisbehaviourNames[] = {
    {IselMisbehaviourKind::Silence, "silence", "no reply"},
    {IselMisbehaviourKind::ShortReply, "short", "replies cut to half their length"},
    {IselMisbehaviourKind::LateReply, "late", "replies after --late-ms"},
    {IselMisbehaviourKind::LostPosition, "lostposition", "position replies are not sent"},
    {IselMisbehaviourKind::BadHex, "badhex", "position replies with a digit that is not hexadecimal"},
    {IselMisbehaviourKind::LimitSwitch, "limit",
     "motions and reference runs end half way with \"2\" (limit switch)"},
    {IselMisbehaviourKind::Endless, "endless", "motions never end"},
    {IselMisbehaviourKind::NoFault, "nofault", "motions and reference runs end with \"B\" (no error)"},
    {IselMisbehaviourKind::BrakeFault, "brakefault", "brake commands are answered with \"5\" (syntax error)"},
    {IselMisbehaviourKind::StatusDigit, "statusdigit", "position replies carry the status digit 1"},
    {IselMisbehaviourKind::None, "none", "no misbehaviour (the default)"},
};

} // namespace

std::span<const serialsim::MisbehaviourName<IselMisbehaviourKind>> misbehaviourNames() {
    return kMisbehaviourNames;
}

const char* misbehaviourName(IselMisbehaviourKind kind) {
    return serialsim::misbehaviourName(misbehaviourNames(), kind);
}

bool misbehaviourFromName(const std::string& name, IselMisbehaviourKind& kind) {
    return serialsim::misbehaviourFromName(misbehaviourNames(), name, kind);
}

} // namespace iselsim
