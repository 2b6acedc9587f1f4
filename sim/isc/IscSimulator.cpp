#include "sim/isc/IscSimulator.h"

#include "sim/isc/IscCheckSum.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace iscsim {
namespace {

constexpr int kMaxPollMs = 5; // while motions run or bytes are due

using simserial::dNow;

int iChannelIndex(char channel) {
    return (channel == 'B' || channel == 'b') ? 1 : 0;
}

bool bIsNetworkCommand(std::string_view command) {
    return command.size() >= 2 && command[0] == 'N' &&
           (command[1] == 'C' || command[1] == 'S' || command[1] == 'I' || command[1] == 'N');
}

} // namespace

TIscSimulator::TIscSimulator(TIscSimulatorConfig config) : config_(std::move(config)) {
    if (config_.controllers.empty())
        config_.controllers.emplace_back();
    for (const TIscControllerConfig& c : config_.controllers)
        controllers_.emplace_back(c, config_.limits);
    lastAddressed_.assign(controllers_.size(), false);
}

TIscSimulator::~TIscSimulator() {
    server_.vStop();
}

void TIscSimulator::vSetMisbehaviour(const TIscMisbehaviour& misbehaviour) {
    std::lock_guard lock(mutex_);
    misbehaviour_ = misbehaviour;
}

void TIscSimulator::vSetEnabled(int controller, char channel, bool enabled) {
    std::lock_guard lock(mutex_);
    controllers_.at(controller).vSetEnabled(iChannelIndex(channel), enabled);
}

TIscChannelState TIscSimulator::channelState(int controller, char channel) const {
    std::lock_guard lock(mutex_);
    return controllers_.at(controller).state(iChannelIndex(channel), dNow());
}

bool TIscSimulator::bNetworkStarted() const {
    std::lock_guard lock(mutex_);
    return networkStarted_;
}

int TIscSimulator::iControllerAddress(int controller) const {
    std::lock_guard lock(mutex_);
    return controllers_.at(controller).iAddress;
}

std::vector<TIscReceivedFrame> TIscSimulator::receivedFrames() const {
    std::lock_guard lock(mutex_);
    return {frames_.begin(), frames_.end()};
}

void TIscSimulator::vClearReceivedFrames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

std::string TIscSimulator::sAddressPart(const TIscSimController& controller) {
    return std::string(1, static_cast<char>('0' + controller.iAddress)) + controller.cGroup;
}

void TIscSimulator::vSend(std::string bytes, double due) {
    constexpr std::size_t kMaxQueued = 1000; // a client that never reads loses the oldest lines
    if (bytes.empty())
        return;
    if (output_.size() >= kMaxQueued)
        output_.pop_front();
    output_.push_back({due, std::move(bytes)});
}

void TIscSimulator::vTick(double now) {
    if (!config_.bCompletionMessages) {
        for (TIscSimController& c : controllers_)
            c.vUpdate(now);
        return;
    }
    for (std::size_t i = 0; i < controllers_.size(); ++i) {
        const std::string prefix = lastAddressed_[i] ? sAddressPart(controllers_[i]) : std::string();
        for (const std::string& message : controllers_[i].vUpdate(now))
            vSend(sIscFrame(message[0] == '?' ? message : prefix + message), now);
    }
}

// The reply as it goes on the line, with the misbehaviour that is in effect.
std::string TIscSimulator::sReplyBytes(std::string text, const std::string& prefix, double now,
                                       std::string& echo) {
    const EIscMisbehaviour kind = misbehaviour_.iCount == 0 ? EIscMisbehaviour::None : misbehaviour_.eKind;
    if (kind != EIscMisbehaviour::None && misbehaviour_.iCount > 0)
        --misbehaviour_.iCount;
    if (kind == EIscMisbehaviour::Silence) {
        echo.clear();
        return {};
    }
    if (kind == EIscMisbehaviour::WrongLetters && !text.empty())
        text[0] = text[0] == 'X' ? 'W' : 'X';
    std::string line = sIscFrame(text[0] == '?' ? text : prefix + text);
    if (kind == EIscMisbehaviour::WrongCheckSum)
        line[line.size() - 2] = static_cast<char>(line[line.size() - 2] ^ 0x01);
    if (kind == EIscMisbehaviour::CutReply)
        line.resize(line.size() - 2);
    if (kind == EIscMisbehaviour::CompletionInExchange)
        line += sIscFrame(prefix + "RA");
    const std::string previous = lastReply_;
    lastReply_ = line;
    if (kind == EIscMisbehaviour::StaleReply) {
        vSend(echo + previous, now);
        echo.clear();
        vSend(line, now + misbehaviour_.iLateMs / 1000.0);
        return line;
    }
    vSend(echo + (kind == EIscMisbehaviour::LateBytes ? line.substr(0, 1) : line), now);
    echo.clear();
    if (kind == EIscMisbehaviour::LateBytes)
        vSend(line.substr(1), now + misbehaviour_.iLateMs / 1000.0);
    return line;
}

std::string TIscSimulator::sNetworkCommand(std::string_view command, TIscSimController* target) {
    const std::string_view args = command.substr(2);
    const auto assignment = [&](int& address, char& group) {
        if (args.size() != 2 || args[0] < '0' || args[0] > '9' || args[1] < 'A' || args[1] > 'Z')
            return false;
        address = args[0] - '0';
        group = args[1];
        return true;
    };
    const std::string refused = "?" + std::to_string(iscNetAssignment);
    switch (command[1]) {
    case 'C':
        if (!args.empty())
            return "?" + std::to_string(iscOutOfRange);
        networkStarted_ = false;
        return "YNC";
    case 'S':
        if (!args.empty())
            return "?" + std::to_string(iscOutOfRange);
        networkStarted_ = true;
        return "YNS";
    case 'I': {
        int first = 0;
        char group = 0;
        if (networkStarted_ || !assignment(first, group) ||
            first + static_cast<int>(controllers_.size()) - 1 > 9)
            return refused;
        for (std::size_t i = 0; i < controllers_.size(); ++i) {
            controllers_[i].iAddress = first + static_cast<int>(i);
            controllers_[i].cGroup = group;
        }
        return "NI" + std::to_string(controllers_.size());
    }
    default: { // 'N': the address of one controller
        int address = 0;
        char group = 0;
        if (networkStarted_ || target == nullptr || !assignment(address, group))
            return refused;
        target->iAddress = address;
        target->cGroup = group;
        return "YNN";
    }
    }
}

TIscReceivedFrame TIscSimulator::frameHandled(const std::string& body, double now) {
    TIscReceivedFrame frame;
    frame.dTime = now;
    frame.sFrame = body;
    frame.bOverlapped = inputOverlapped_;
    frame.bCheckSumOk = bIscCheckSumOk(body);
    vTick(now);

    if (inputOverflow_) {
        frame.iController = 0;
        std::string echo;
        frame.sReply = sReplyBytes("?" + std::to_string(iscBufferOverflow), "", now, echo);
        return frame;
    }
    if (body.empty())
        return frame; // a lone carriage return

    // Addressed frames come back as an echo before the reply; their replies carry the address part.
    const bool addressed = body[0] == '$';
    std::string echo = addressed ? body + kIscLineEnd : std::string();
    std::vector<int> group;
    int target = -1;
    std::string_view command(body);
    command.remove_suffix(1); // check sum
    if (addressed) {
        const char selector = body.size() >= 2 ? body[1] : 0;
        for (std::size_t i = 0; i < controllers_.size(); ++i) {
            if (selector >= '0' && selector <= '9' && controllers_[i].iAddress == selector - '0' &&
                target < 0)
                target = static_cast<int>(i);
            if (selector >= 'A' && selector <= 'Z' && controllers_[i].cGroup == selector)
                group.push_back(static_cast<int>(i));
        }
        command = command.size() >= 2 ? command.substr(2) : std::string_view();
    } else {
        target = 0;
    }
    if (addressed && target < 0) {
        // Nobody answers; a group executes without reply.
        if (frame.bCheckSumOk) {
            for (int i : group) {
                if (bIsNetworkCommand(command))
                    sNetworkCommand(command, &controllers_[i]);
                else
                    controllers_[i].sExecute(command, now);
            }
        }
        frame.iController = group.empty() ? -1 : -2;
        if (misbehaviour_.eKind != EIscMisbehaviour::Silence || misbehaviour_.iCount == 0) {
            frame.sReply = echo;
            vSend(echo, now);
        }
        return frame;
    }

    frame.iController = target;
    TIscSimController& controller = controllers_[target];
    lastAddressed_[target] = addressed;
    const std::string prefix = addressed ? sAddressPart(controller) : std::string();
    std::string text;
    if (!frame.bCheckSumOk)
        text = "?" + std::to_string(iscCheckSum);
    else if (bIsNetworkCommand(command))
        text = sNetworkCommand(command, &controller);
    else
        text = controller.sExecute(command, now);
    const std::string echoSent = echo;
    const std::string line = sReplyBytes(text, prefix, now, echo);
    frame.sReply = line.empty() ? std::string() : echoSent + line;
    return frame;
}

void TIscSimulator::vReceive(const char* bytes, std::size_t count, double now) {
    bool afterLineEnd = false;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (input_.empty() && !inputOverflow_) {
            // A frame that starts before the previous reply is out was sent without waiting.
            inputOverlapped_ = afterLineEnd || !output_.empty();
        }
        if (c == kIscLineEnd) {
            TIscReceivedFrame frame = frameHandled(input_, now);
            input_.clear();
            inputOverflow_ = false;
            frames_.push_back(frame);
            while (frames_.size() > config_.uRecordLimit)
                frames_.pop_front();
            if (config_.onFrame)
                done_.push_back(std::move(frame));
            afterLineEnd = true;
            continue;
        }
        if (input_.size() >= kIscMaxLine) {
            inputOverflow_ = true;
            continue;
        }
        input_ += c;
    }
}

std::string TIscSimulator::sTakeDueOutput(double now) {
    std::string due;
    while (!output_.empty() && output_.front().dDue <= now) {
        due += output_.front().sBytes;
        output_.pop_front();
    }
    if (!due.empty() && config_.beforeOutput) {
        // The channels of the first controller, as they stand when the bytes go out.
        const double a = controllers_[0].state(0, now).dPosition;
        const double b = controllers_[0].state(1, now).dPosition;
        config_.beforeOutput(now, [a, b](char channel) { return iChannelIndex(channel) == 1 ? b : a; });
    }
    return due;
}

int TIscSimulator::iPollTimeoutMs(double now) const {
    double next = output_.empty() ? std::numeric_limits<double>::infinity() : output_.front().dDue;
    for (const TIscSimController& c : controllers_)
        next = std::min(next, c.dNextEvent());
    if (std::isinf(next))
        return -1;
    return std::clamp(static_cast<int>(std::ceil((next - now) * 1000.0)), 1, kMaxPollMs);
}

void TIscSimulator::vAfterRound() {
    if (!config_.onFrame)
        return;
    std::vector<TIscReceivedFrame> done;
    {
        std::lock_guard lock(mutex_);
        done.swap(done_);
    }
    for (const TIscReceivedFrame& frame : done)
        config_.onFrame(frame);
}

namespace {

const simserial::MisbehaviourName<EIscMisbehaviour> kMisbehaviourNames[] = {
    {EIscMisbehaviour::Silence, "silence", "no reply, no echo"},
    {EIscMisbehaviour::CutReply, "cut", "reply without check sum and carriage return"},
    {EIscMisbehaviour::WrongCheckSum, "checksum", "wrong check-sum character"},
    {EIscMisbehaviour::WrongLetters, "letters", "reply starts with a wrong letter"},
    {EIscMisbehaviour::LateBytes, "late", "first byte at once, the rest after --late-ms"},
    {EIscMisbehaviour::CompletionInExchange, "completion", "a completion message follows the reply at once"},
    {EIscMisbehaviour::StaleReply, "stale",
     "the previous reply once more at once, the reply itself after --late-ms"},
    {EIscMisbehaviour::None, "none", "no misbehaviour (the default)"},
};

} // namespace

std::span<const simserial::MisbehaviourName<EIscMisbehaviour>> misbehaviourNames() {
    return kMisbehaviourNames;
}

const char* cpMisbehaviourName(EIscMisbehaviour kind) {
    return simserial::misbehaviourName(misbehaviourNames(), kind);
}

bool bMisbehaviourFromName(const std::string& name, EIscMisbehaviour& kind) {
    return simserial::misbehaviourFromName(misbehaviourNames(), name, kind);
}

} // namespace iscsim
