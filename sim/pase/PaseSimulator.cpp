/*
 * Puts the controller on a serial line: received bytes are gathered into commands, executed and
 * recorded, and the replies, altered by the misbehaviour in effect, wait in a queue until they are
 * due. The line server calls receive(), tick(), pollTimeoutMs() and takeDueOutput() with mutex_
 * held. The public methods that touch the controller, the records or the queue lock the same
 * non-recursive mutex, so the callbacks in the settings must not call them.
 */
#include "sim/pase/PaseSimulator.h"

#include "services/LxTime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pasesim {
namespace {

// Longest wait while output is queued, which bounds how late an advanced manual clock is noticed.
constexpr int kMaxPollMs = 5;
constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kOverlongBytes = 300;
constexpr std::size_t kMaxQueued = 1000;
constexpr std::size_t kRecordLimit = 100000;

int channelIndex(char channel) {
    return (channel == 'B' || channel == 'b') ? 1 : 0;
}

} // namespace

// server_ gets references to this object and its mutex. It is declared last, so it is built after
// the members it works on and destroyed before them.
PaseSimulator::PaseSimulator(PaseSimulatorConfig config)
    : config_(std::move(config)), controller_(config_), server_(*this, mutex_) {}

PaseSimulator::~PaseSimulator() {
    // Joins the line's thread while the members it uses still exist.
    stop();
}

void PaseSimulator::setMisbehaviour(const PaseMisbehaviour& misbehaviour) {
    std::lock_guard lock(mutex_);
    misbehaviour_ = misbehaviour;
    // Endless motion acts in the controller, not on replies; setting another kind lets the motions
    // finish again.
    controller_.setEndless(misbehaviour.kind == PaseMisbehaviourKind::EndlessMotion);
}

void PaseSimulator::setSafety(bool closed) {
    std::lock_guard lock(mutex_);
    controller_.setSafety(closed);
}

void PaseSimulator::setInputs(long inputs) {
    std::lock_guard lock(mutex_);
    controller_.setInputs(inputs);
}

void PaseSimulator::setNextError(char letter, int code) {
    std::lock_guard lock(mutex_);
    controller_.setNextError(letter, code);
}

unsigned long PaseSimulator::outputs() const {
    std::lock_guard lock(mutex_);
    return controller_.outputs();
}

int PaseSimulator::stroke() const {
    std::lock_guard lock(mutex_);
    return const_cast<PaseSimController&>(controller_).stroke(serialsim::secondsNow());
}

PaseChannelState PaseSimulator::channelState(char channel) const {
    std::lock_guard lock(mutex_);
    // Not a pure read: state() runs update() and may complete a motion that has just ended.
    return const_cast<PaseSimController&>(controller_).state(channelIndex(channel), serialsim::secondsNow());
}

void PaseSimulator::queueTriggerReplies(double now) {
    char text[64];
    // Axis A is reported first, then B, both for the same instant. Each reply passes through
    // reply() and so uses up one count of a limited misbehaviour.
    std::snprintf(text, sizeof text, "d%+ld;", controller_.counter(0, now));
    reply(text, now);
    std::snprintf(text, sizeof text, "c%+ld;", controller_.counter(1, now));
    reply(text, now);
}

void PaseSimulator::triggerEdge() {
    {
        std::lock_guard lock(mutex_);
        queueTriggerReplies(serialsim::secondsNow());
    }
    // Called after the lock is released, because the server works with the same mutex.
    wake();
}

std::vector<PaseReceivedCommand> PaseSimulator::receivedCommands() const {
    std::lock_guard lock(mutex_);
    return {commands_.begin(), commands_.end()};
}

std::vector<std::string> PaseSimulator::takeCommands() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (std::size_t i = taken_; i < commands_.size(); ++i)
        texts.push_back(commands_[i].command);
    // Only the mark moves; the commands stay available to receivedCommands().
    taken_ = commands_.size();
    return texts;
}

void PaseSimulator::send(std::string bytes, double due) {
    if (bytes.empty())
        return;
    // A full queue loses its oldest entry, so the newest reply is kept.
    if (output_.size() >= kMaxQueued)
        output_.pop_front();
    output_.push_back({due, std::move(bytes)});
}

// The reply as it goes on the line, with the misbehaviour in effect.
void PaseSimulator::reply(std::string reply, double now) {
    // A count of 0 means used up. A count of -1 is never decremented and lasts until changed.
    const PaseMisbehaviourKind kind =
        misbehaviour_.count == 0 ? PaseMisbehaviourKind::None : misbehaviour_.kind;
    if (kind != PaseMisbehaviourKind::None && kind != PaseMisbehaviourKind::EndlessMotion &&
        misbehaviour_.count > 0)
        --misbehaviour_.count;
    const double late = misbehaviour_.lateMs / 1000.0;
    const std::string previous = lastReply_;
    // Keeps the reply unaltered, so a later stale reply repeats what was meant rather than a
    // damaged text.
    lastReply_ = reply;
    switch (kind) {
    case PaseMisbehaviourKind::Silence:
        return;
    case PaseMisbehaviourKind::LateFirstByte:
        send(reply, now + late);
        return;
    case PaseMisbehaviourKind::ByteGaps:
        // Byte i is due i gaps after now: with 1500 ms, "d+5;" goes out at 0, 1.5, 3 and 4.5 s.
        for (std::size_t i = 0; i < reply.size(); ++i)
            send(reply.substr(i, 1), now + late * static_cast<double>(i));
        return;
    case PaseMisbehaviourKind::NoTerminator:
        if (!reply.empty() && reply.back() == ';')
            reply.pop_back();
        break;
    case PaseMisbehaviourKind::Overlong:
        // The zeros go in before the ';', so the reply stays terminated: "d+5;" grows from 4 to
        // 304 bytes.
        if (reply.size() >= 2)
            reply.insert(reply.size() - 1, std::string(kOverlongBytes, '0'));
        break;
    case PaseMisbehaviourKind::StaleReply:
        send(previous.empty() ? std::string("z+0;") : previous, now);
        send(reply, now + late);
        return;
    case PaseMisbehaviourKind::NonDigits:
        // Replaces the last digit: "c+12;" becomes "c+1A;". Replies without a value, such as "n;",
        // are too short and stay as they are.
        if (reply.size() >= 4)
            reply[reply.size() - 2] = 'A';
        break;
    case PaseMisbehaviourKind::None:
    case PaseMisbehaviourKind::EndlessMotion:
        break;
    }
    send(reply, now);
}

void PaseSimulator::receive(const char* bytes, std::size_t count, double now) {
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n')
            continue;
        if (c != ';') {
            // Bytes beyond the limit are dropped, and the ';' then executes the shortened text. An
            // incomplete command stays in input_ for the next call.
            if (input_.size() < kMaxLine)
                input_ += c;
            continue;
        }
        PaseReceivedCommand received;
        received.time = now;
        received.command = input_ + ";";
        received.reply = controller_.execute(input_, now);
        input_.clear();
        reply(received.reply, now);
        commands_.push_back(received);
        while (commands_.size() > kRecordLimit) {
            commands_.pop_front();
            // taken_ is an index into commands_, so it moves down with each record dropped from
            // the front, but not below 0.
            taken_ = taken_ > 0 ? taken_ - 1 : 0;
        }
        if (config_.onCommand)
            config_.onCommand(received.command, received.reply);
    }
}

void PaseSimulator::tick(double now) {
    controller_.update(now);
    if (config_.triggerEdges) {
        const long edges = config_.triggerEdges();
        // Catches up on edges missed between ticks: a count going from 3 to 5 queues two pairs of
        // replies, both with the counters of this instant.
        for (; triggerEdges_ < edges; ++triggerEdges_)
            queueTriggerReplies(now);
    }
}

std::string PaseSimulator::takeDueOutput(double now) {
    std::string due;
    // Only the front is checked, so replies keep their order: one that is due now still waits
    // behind a delayed one.
    while (!output_.empty() && output_.front().due <= now) {
        due += output_.front().bytes;
        output_.pop_front();
    }
    if (!due.empty() && config_.beforeOutput) {
        const double a = controller_.state(0, now).position;
        const double b = controller_.state(1, now).position;
        // The positions are captured by value, so the function stays valid after this call
        // returns.
        config_.beforeOutput(now, [a, b](char channel) { return channelIndex(channel) == 1 ? b : a; });
    }
    return due;
}

int PaseSimulator::pollTimeoutMs(double now) const {
    // Edges are noticed only by polling in tick(), so the wait must stay short even with nothing
    // queued.
    if (config_.triggerEdges)
        return 1;
    const double next = output_.empty() ? std::numeric_limits<double>::infinity() : output_.front().due;
    if (std::isinf(next))
        return -1;
    // Rounded up so as not to wake before the reply is due: 2.3 ms gives 3, 1500 ms is capped at
    // 5, and an overdue reply gives 1.
    return std::clamp(static_cast<int>(std::ceil((next - now) * 1000.0)), 1, kMaxPollMs);
}

namespace {

// Both name lookups below search this table, so a new kind needs a row here to be found.
const serialsim::MisbehaviourName<PaseMisbehaviourKind> kMisbehaviourNames[] = {
    {PaseMisbehaviourKind::Silence, "silence", "no reply"},
    {PaseMisbehaviourKind::LateFirstByte, "late", "the reply after --late-ms"},
    {PaseMisbehaviourKind::ByteGaps, "gaps", "--late-ms between the bytes of the reply"},
    {PaseMisbehaviourKind::NoTerminator, "noend", "reply without ';'"},
    {PaseMisbehaviourKind::Overlong, "long", "value padded to more than 255 bytes"},
    {PaseMisbehaviourKind::StaleReply, "stale",
     "the previous reply at once, the reply itself after --late-ms"},
    {PaseMisbehaviourKind::NonDigits, "letters", "a letter among the digits of a value"},
    {PaseMisbehaviourKind::EndlessMotion, "endless", "motions never end"},
    {PaseMisbehaviourKind::None, "none", "no misbehaviour (the default)"},
};

} // namespace

std::span<const serialsim::MisbehaviourName<PaseMisbehaviourKind>> misbehaviourNames() {
    return kMisbehaviourNames;
}

const char* misbehaviourName(PaseMisbehaviourKind kind) {
    return serialsim::misbehaviourName(misbehaviourNames(), kind);
}

bool misbehaviourFromName(const std::string& name, PaseMisbehaviourKind& kind) {
    return serialsim::misbehaviourFromName(misbehaviourNames(), name, kind);
}

} // namespace pasesim
