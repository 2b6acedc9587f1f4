#include "sim/pase/PaseSimulator.h"

#include "services/LxTime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pasesim {
namespace {

constexpr int kMaxPollMs = 5;
constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kOverlongBytes = 300;
constexpr std::size_t kMaxQueued = 1000;
constexpr std::size_t kRecordLimit = 100000;

int iChannel(char channel) {
    return (channel == 'B' || channel == 'b') ? 1 : 0;
}

} // namespace

TPaseSimulator::TPaseSimulator(TPaseSimulatorConfig config)
    : config_(std::move(config)), controller_(config_), server_(*this, mutex_) {}

TPaseSimulator::~TPaseSimulator() {
    vStop();
}

void TPaseSimulator::vSetMisbehaviour(const TPaseMisbehaviour& misbehaviour) {
    std::lock_guard lock(mutex_);
    misbehaviour_ = misbehaviour;
    controller_.vSetEndless(misbehaviour.eKind == EPaseMisbehaviour::EndlessMotion);
}

void TPaseSimulator::vSetSafety(bool closed) {
    std::lock_guard lock(mutex_);
    controller_.vSetSafety(closed);
}

void TPaseSimulator::vSetInputs(long inputs) {
    std::lock_guard lock(mutex_);
    controller_.vSetInputs(inputs);
}

void TPaseSimulator::vSetNextError(char letter, int code) {
    std::lock_guard lock(mutex_);
    controller_.vSetNextError(letter, code);
}

unsigned long TPaseSimulator::ulOutputs() const {
    std::lock_guard lock(mutex_);
    return controller_.ulOutputs();
}

int TPaseSimulator::iStroke() const {
    std::lock_guard lock(mutex_);
    return const_cast<TPaseSimController&>(controller_).iStroke(simserial::dNow());
}

TPaseChannelState TPaseSimulator::channelState(char channel) const {
    std::lock_guard lock(mutex_);
    return const_cast<TPaseSimController&>(controller_).state(iChannel(channel), simserial::dNow());
}

void TPaseSimulator::vQueueTriggerReplies(double now) {
    char text[64];
    std::snprintf(text, sizeof text, "d%+ld;", controller_.lCounter(0, now));
    vReply(text, now);
    std::snprintf(text, sizeof text, "c%+ld;", controller_.lCounter(1, now));
    vReply(text, now);
}

void TPaseSimulator::vTriggerEdge() {
    {
        std::lock_guard lock(mutex_);
        vQueueTriggerReplies(simserial::dNow());
    }
    vWake();
}

std::vector<TPaseReceivedCommand> TPaseSimulator::receivedCommands() const {
    std::lock_guard lock(mutex_);
    return {commands_.begin(), commands_.end()};
}

std::vector<std::string> TPaseSimulator::takeCommands() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (std::size_t i = taken_; i < commands_.size(); ++i)
        texts.push_back(commands_[i].sCommand);
    taken_ = commands_.size();
    return texts;
}

void TPaseSimulator::vSend(std::string bytes, double due) {
    if (bytes.empty())
        return;
    if (output_.size() >= kMaxQueued)
        output_.pop_front();
    output_.push_back({due, std::move(bytes)});
}

// The reply as it goes on the line, with the misbehaviour in effect.
void TPaseSimulator::vReply(std::string reply, double now) {
    const EPaseMisbehaviour kind = misbehaviour_.iCount == 0 ? EPaseMisbehaviour::None : misbehaviour_.eKind;
    if (kind != EPaseMisbehaviour::None && kind != EPaseMisbehaviour::EndlessMotion &&
        misbehaviour_.iCount > 0)
        --misbehaviour_.iCount;
    const double late = misbehaviour_.iLateMs / 1000.0;
    const std::string previous = lastReply_;
    lastReply_ = reply;
    switch (kind) {
    case EPaseMisbehaviour::Silence:
        return;
    case EPaseMisbehaviour::LateFirstByte:
        vSend(reply, now + late);
        return;
    case EPaseMisbehaviour::ByteGaps:
        for (std::size_t i = 0; i < reply.size(); ++i)
            vSend(reply.substr(i, 1), now + late * static_cast<double>(i));
        return;
    case EPaseMisbehaviour::NoTerminator:
        if (!reply.empty() && reply.back() == ';')
            reply.pop_back();
        break;
    case EPaseMisbehaviour::Overlong:
        if (reply.size() >= 2)
            reply.insert(reply.size() - 1, std::string(kOverlongBytes, '0'));
        break;
    case EPaseMisbehaviour::StaleReply:
        vSend(previous.empty() ? std::string("z+0;") : previous, now);
        vSend(reply, now + late);
        return;
    case EPaseMisbehaviour::NonDigits:
        if (reply.size() >= 4)
            reply[reply.size() - 2] = 'A';
        break;
    case EPaseMisbehaviour::None:
    case EPaseMisbehaviour::EndlessMotion:
        break;
    }
    vSend(reply, now);
}

void TPaseSimulator::vReceive(const char* bytes, std::size_t count, double now) {
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n')
            continue;
        if (c != ';') {
            if (input_.size() < kMaxLine)
                input_ += c;
            continue;
        }
        TPaseReceivedCommand received;
        received.dTime = now;
        received.sCommand = input_ + ";";
        received.sReply = controller_.sExecute(input_, now);
        input_.clear();
        vReply(received.sReply, now);
        commands_.push_back(received);
        while (commands_.size() > kRecordLimit) {
            commands_.pop_front();
            taken_ = taken_ > 0 ? taken_ - 1 : 0;
        }
        if (config_.onCommand)
            config_.onCommand(received.sCommand, received.sReply);
    }
}

void TPaseSimulator::vTick(double now) {
    controller_.vUpdate(now);
    if (config_.triggerEdges) {
        const long edges = config_.triggerEdges();
        for (; triggerEdges_ < edges; ++triggerEdges_)
            vQueueTriggerReplies(now);
    }
}

std::string TPaseSimulator::sTakeDueOutput(double now) {
    std::string due;
    while (!output_.empty() && output_.front().dDue <= now) {
        due += output_.front().sBytes;
        output_.pop_front();
    }
    if (!due.empty() && config_.beforeOutput) {
        const double a = controller_.state(0, now).dPosition;
        const double b = controller_.state(1, now).dPosition;
        config_.beforeOutput(now, [a, b](char channel) { return iChannel(channel) == 1 ? b : a; });
    }
    return due;
}

int TPaseSimulator::iPollTimeoutMs(double now) const {
    if (config_.triggerEdges)
        return 1;
    const double next = output_.empty() ? std::numeric_limits<double>::infinity() : output_.front().dDue;
    if (std::isinf(next))
        return -1;
    return std::clamp(static_cast<int>(std::ceil((next - now) * 1000.0)), 1, kMaxPollMs);
}

namespace {

const simserial::MisbehaviourName<EPaseMisbehaviour> kMisbehaviourNames[] = {
    {EPaseMisbehaviour::Silence, "silence", "no reply"},
    {EPaseMisbehaviour::LateFirstByte, "late", "the reply after --late-ms"},
    {EPaseMisbehaviour::ByteGaps, "gaps", "--late-ms between the bytes of the reply"},
    {EPaseMisbehaviour::NoTerminator, "noend", "reply without ';'"},
    {EPaseMisbehaviour::Overlong, "long", "value padded to more than 255 bytes"},
    {EPaseMisbehaviour::StaleReply, "stale", "the previous reply at once, the reply itself after --late-ms"},
    {EPaseMisbehaviour::NonDigits, "letters", "a letter among the digits of a value"},
    {EPaseMisbehaviour::EndlessMotion, "endless", "motions never end"},
    {EPaseMisbehaviour::None, "none", "no misbehaviour (the default)"},
};

} // namespace

std::span<const simserial::MisbehaviourName<EPaseMisbehaviour>> misbehaviourNames() {
    return kMisbehaviourNames;
}

const char* cpMisbehaviourName(EPaseMisbehaviour kind) {
    return simserial::misbehaviourName(misbehaviourNames(), kind);
}

bool bMisbehaviourFromName(const std::string& name, EPaseMisbehaviour& kind) {
    return simserial::misbehaviourFromName(misbehaviourNames(), name, kind);
}

} // namespace pasesim
