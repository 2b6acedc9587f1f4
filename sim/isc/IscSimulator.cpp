/*
 * Plays one or more controllers on a serial line. receive collects bytes into frames; frameHandled
 * settles ended motions, picks the addressed controllers, runs the command and passes the answer
 * to replyBytes, which applies the misbehaviour and queues the bytes with a due time.
 * takeDueOutput releases them, and pollTimeoutMs tells how long the line may wait. Public
 * accessors lock the mutex themselves, while the line-handling methods take no lock and need it
 * held by their caller. afterRound delivers the frame callbacks outside the lock.
 */
#include "sim/isc/IscSimulator.h"

#include "sim/isc/IscCheckSum.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace iscsim {
namespace {

constexpr int kMaxPollMs = 5; // while motions run or bytes are due

using serialsim::secondsNow;

// Every letter other than 'B' or 'b' selects channel A.
int channelIndex(char channel) {
    return (channel == 'B' || channel == 'b') ? 1 : 0;
}

// These commands change addresses or the network state, so they go to networkCommand instead of a
// controller's execute.
bool isNetworkCommand(std::string_view command) {
    return command.size() >= 2 && command[0] == 'N' &&
           (command[1] == 'C' || command[1] == 'S' || command[1] == 'I' || command[1] == 'N');
}

} // namespace

IscSimulator::IscSimulator(IscSimulatorConfig config) : config_(std::move(config)) {
    // At least one controller must exist: frames without an address go to index 0, and
    // takeDueOutput reads its positions.
    if (config_.controllers.empty())
        config_.controllers.emplace_back();
    for (const IscControllerConfig& c : config_.controllers)
        controllers_.emplace_back(c, config_.limits);
    // Parallel to controllers_, with the same index.
    lastAddressed_.assign(controllers_.size(), false);
}

IscSimulator::~IscSimulator() {
    // Stopped in the destructor body, while the other members still exist.
    server_.stop();
}

void IscSimulator::setMisbehaviour(const IscMisbehaviour& misbehaviour) {
    std::lock_guard lock(mutex_);
    misbehaviour_ = misbehaviour;
}

void IscSimulator::setEnabled(int controller, char channel, bool enabled) {
    std::lock_guard lock(mutex_);
    // The index is checked by at(), which throws std::out_of_range for a controller that does not
    // exist.
    controllers_.at(controller).setEnabled(channelIndex(channel), enabled);
}

IscChannelState IscSimulator::channelState(int controller, char channel) const {
    std::lock_guard lock(mutex_);
    return controllers_.at(controller).state(channelIndex(channel), secondsNow());
}

bool IscSimulator::networkStarted() const {
    std::lock_guard lock(mutex_);
    return networkStarted_;
}

int IscSimulator::controllerAddress(int controller) const {
    std::lock_guard lock(mutex_);
    return controllers_.at(controller).address;
}

std::vector<IscReceivedFrame> IscSimulator::receivedFrames() const {
    std::lock_guard lock(mutex_);
    return {frames_.begin(), frames_.end()};
}

void IscSimulator::clearReceivedFrames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

// Address 3 in group 'B' gives "3B". One character holds the address, so it must stay within 0 to
// 9.
std::string IscSimulator::addressPart(const IscSimController& controller) {
    return std::string(1, static_cast<char>('0' + controller.address)) + controller.group;
}

// The queue keeps the order of the calls, not of the due times, so a delayed entry also holds back
// everything queued after it.
void IscSimulator::send(std::string bytes, double due) {
    constexpr std::size_t kMaxQueued = 1000; // a client that never reads loses the oldest lines
    if (bytes.empty())
        return;
    if (output_.size() >= kMaxQueued)
        output_.pop_front();
    output_.push_back({due, std::move(bytes)});
}

void IscSimulator::tick(double now) {
    if (!config_.completionMessages) {
        // Motions must be settled even when their messages are not wanted, or the channels would
        // refuse the next start as running.
        for (IscSimController& c : controllers_)
            c.update(now);
        return;
    }
    for (std::size_t i = 0; i < controllers_.size(); ++i) {
        // Completion messages follow the form of the last frame the controller answered: "1ARA"
        // after an addressed one, "RA" otherwise. Errors go without the address part.
        const std::string prefix = lastAddressed_[i] ? addressPart(controllers_[i]) : std::string();
        for (const std::string& message : controllers_[i].update(now))
            send(iscFrame(message[0] == '?' ? message : prefix + message), now);
    }
}

// The reply as it goes on the line, with the misbehaviour that is in effect.
std::string IscSimulator::replyBytes(std::string text, const std::string& prefix, double now,
                                     std::string& echo) {
    // A negative count never runs out; a positive one drops by one for each reply until zero
    // switches the misbehaviour off.
    const IscMisbehaviourKind kind =
        misbehaviour_.count == 0 ? IscMisbehaviourKind::None : misbehaviour_.kind;
    if (kind != IscMisbehaviourKind::None && misbehaviour_.count > 0)
        --misbehaviour_.count;
    if (kind == IscMisbehaviourKind::Silence) {
        echo.clear();
        return {};
    }
    // Changed before framing, so the check sum fits the wrong text: "YFA" goes out as a
    // well-formed "XFA".
    if (kind == IscMisbehaviourKind::WrongLetters && !text.empty())
        text[0] = text[0] == 'X' ? 'W' : 'X';
    std::string line = iscFrame(text[0] == '?' ? text : prefix + text);
    // The check-sum character sits just before the carriage return. Flipping its lowest bit always
    // gives a different character, such as '%' for '$'.
    if (kind == IscMisbehaviourKind::WrongCheckSum)
        line[line.size() - 2] = static_cast<char>(line[line.size() - 2] ^ 0x01);
    if (kind == IscMisbehaviourKind::CutReply)
        line.resize(line.size() - 2);
    // Sent for channel A whether or not anything moved.
    if (kind == IscMisbehaviourKind::CompletionInExchange)
        line += iscFrame(prefix + "RA");
    // The line is remembered as altered above. Before the first reply there is no previous line,
    // so a stale reply then sends only the echo, if there is one.
    const std::string previous = lastReply_;
    lastReply_ = line;
    if (kind == IscMisbehaviourKind::StaleReply) {
        send(echo + previous, now);
        echo.clear();
        send(line, now + misbehaviour_.lateMs / 1000.0);
        return line;
    }
    // Echo and first part go into one entry so that nothing can be queued between them.
    send(echo + (kind == IscMisbehaviourKind::LateBytes ? line.substr(0, 1) : line), now);
    echo.clear();
    if (kind == IscMisbehaviourKind::LateBytes)
        send(line.substr(1), now + misbehaviour_.lateMs / 1000.0);
    // The whole line is returned even when part of it is still waiting, so the frame record shows
    // the complete reply.
    return line;
}

// Needs a command that isNetworkCommand accepted, since two characters are read without a check.
// The target may be null; only the 'N' case uses it.
std::string IscSimulator::networkCommand(std::string_view command, IscSimController* target) {
    const std::string_view args = command.substr(2);
    // Takes exactly one digit and one capital letter, such as "3B", and writes the outputs only on
    // success.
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
        // Controllers get consecutive addresses that must all stay single digits. With three
        // controllers a first address of 7 gives 7, 8 and 9, while 8 is refused.
        if (networkStarted_ || !assignment(first, group) ||
            first + static_cast<int>(controllers_.size()) - 1 > 9)
            return refused;
        for (std::size_t i = 0; i < controllers_.size(); ++i) {
            controllers_[i].address = first + static_cast<int>(i);
            controllers_[i].group = group;
        }
        return "NI" + std::to_string(controllers_.size());
    }
    default: { // 'N': the address of one controller
        int address = 0;
        char group = 0;
        // Addresses are fixed while the network is started; "NC" must come first.
        if (networkStarted_ || target == nullptr || !assignment(address, group))
            return refused;
        target->address = address;
        target->group = group;
        return "YNN";
    }
    }
}

IscReceivedFrame IscSimulator::frameHandled(const std::string& body, double now) {
    IscReceivedFrame frame;
    frame.time = now;
    frame.frame = body;
    frame.overlapped = inputOverlapped_;
    frame.checkSumOk = checkSumMatches(body);
    // Comes before the command so that ended motions are settled and their completion messages are
    // queued ahead of this reply.
    tick(now);

    // Part of the frame was dropped, so it is neither parsed nor run; the error goes out without
    // echo or address part and is booked on controller 0.
    if (inputOverflow_) {
        frame.controller = 0;
        std::string echo;
        frame.reply = replyBytes("?" + std::to_string(iscBufferOverflow), "", now, echo);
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
    // The body is not empty here, so there is a last character to remove even when the check sum
    // is wrong.
    command.remove_suffix(1); // check sum
    if (addressed) {
        const char selector = body.size() >= 2 ? body[1] : 0;
        for (std::size_t i = 0; i < controllers_.size(); ++i) {
            // If two controllers share an address, the first one takes the frame.
            if (selector >= '0' && selector <= '9' && controllers_[i].address == selector - '0' && target < 0)
                target = static_cast<int>(i);
            if (selector >= 'A' && selector <= 'Z' && controllers_[i].group == selector)
                group.push_back(static_cast<int>(i));
        }
        // Drops '$' and the selector: body "$1!F" plus its check sum leaves "!F".
        command = command.size() >= 2 ? command.substr(2) : std::string_view();
    } else {
        target = 0;
    }
    if (addressed && target < 0) {
        // Nobody answers; a group executes without reply.
        if (frame.checkSumOk) {
            for (int i : group) {
                if (isNetworkCommand(command))
                    networkCommand(command, &controllers_[i]);
                else
                    controllers_[i].execute(command, now);
            }
        }
        frame.controller = group.empty() ? -1 : -2;
        // The echo comes back even if no controller matches. Silence suppresses it, but this path
        // does not use up the misbehaviour count.
        if (misbehaviour_.kind != IscMisbehaviourKind::Silence || misbehaviour_.count == 0) {
            frame.reply = echo;
            send(echo, now);
        }
        return frame;
    }

    frame.controller = target;
    IscSimController& controller = controllers_[target];
    // Read by tick later to choose the form of completion messages; it is updated even if the
    // check sum is wrong.
    lastAddressed_[target] = addressed;
    const std::string prefix = addressed ? addressPart(controller) : std::string();
    std::string text;
    // A frame with a wrong check sum is answered but never executed.
    if (!frame.checkSumOk)
        text = "?" + std::to_string(iscCheckSum);
    else if (isNetworkCommand(command))
        text = networkCommand(command, &controller);
    else
        text = controller.execute(command, now);
    // replyBytes clears the echo once it is queued or suppressed, so the record needs its own
    // copy.
    const std::string echoSent = echo;
    const std::string line = replyBytes(text, prefix, now, echo);
    frame.reply = line.empty() ? std::string() : echoSent + line;
    return frame;
}

// Frames may be split over several calls or share one. The unfinished frame, its overflow flag and
// its overlap flag are therefore kept in members.
void IscSimulator::receive(const char* bytes, std::size_t count, double now) {
    bool afterLineEnd = false;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        // Decided at the first byte of a frame. Output still queued counts, as does an earlier
        // frame that ended in this same call.
        if (input_.empty() && !inputOverflow_) {
            // A frame that starts before the previous reply is out was sent without waiting.
            inputOverlapped_ = afterLineEnd || !output_.empty();
        }
        if (c == kIscLineEnd) {
            IscReceivedFrame frame = frameHandled(input_, now);
            input_.clear();
            inputOverflow_ = false;
            frames_.push_back(frame);
            while (frames_.size() > config_.recordLimit)
                frames_.pop_front();
            // Queued only when a callback exists, because afterRound does not empty the list
            // without one.
            if (config_.onFrame)
                done_.push_back(std::move(frame));
            afterLineEnd = true;
            continue;
        }
        // 255 characters are kept; the rest is dropped up to the carriage return, which then
        // triggers the overflow error.
        if (input_.size() >= kIscMaxLine) {
            inputOverflow_ = true;
            continue;
        }
        input_ += c;
    }
}

std::string IscSimulator::takeDueOutput(double now) {
    std::string due;
    // Stops at the first entry that is not due, even if a later one is, so bytes never overtake
    // each other.
    while (!output_.empty() && output_.front().due <= now) {
        due += output_.front().bytes;
        output_.pop_front();
    }
    if (!due.empty() && config_.beforeOutput) {
        // The channels of the first controller, as they stand when the bytes go out.
        const double a = controllers_[0].state(0, now).position;
        const double b = controllers_[0].state(1, now).position;
        // Captures the two numbers, not the controller, so the function stays valid after this
        // call.
        config_.beforeOutput(now, [a, b](char channel) { return channelIndex(channel) == 1 ? b : a; });
    }
    return due;
}

// Gives -1 when nothing is pending. Otherwise the wait is rounded up so as not to wake early and
// held between 1 and 5: 2.3 ms gives 3, 200 ms gives 5, and an overdue event gives 1.
int IscSimulator::pollTimeoutMs(double now) const {
    double next = output_.empty() ? std::numeric_limits<double>::infinity() : output_.front().due;
    for (const IscSimController& c : controllers_)
        next = std::min(next, c.nextEvent());
    if (std::isinf(next))
        return -1;
    return std::clamp(static_cast<int>(std::ceil((next - now) * 1000.0)), 1, kMaxPollMs);
}

void IscSimulator::afterRound() {
    if (!config_.onFrame)
        return;
    std::vector<IscReceivedFrame> done;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and delivered after its release, so a callback may call the
        // locking accessors without a deadlock.
        done.swap(done_);
    }
    for (const IscReceivedFrame& frame : done)
        config_.onFrame(frame);
}

namespace {

// One table serves both lookups, from name to kind and from kind to name, so a new kind needs a
// row here to be found by either.
const serialsim::MisbehaviourName<IscMisbehaviourKind> kMisbehaviourNames[] = {
    {IscMisbehaviourKind::Silence, "silence", "no reply, no echo"},
    {IscMisbehaviourKind::CutReply, "cut", "reply without check sum and carriage return"},
    {IscMisbehaviourKind::WrongCheckSum, "checksum", "wrong check-sum character"},
    {IscMisbehaviourKind::WrongLetters, "letters", "reply starts with a wrong letter"},
    {IscMisbehaviourKind::LateBytes, "late", "first byte at once, the rest after --late-ms"},
    {IscMisbehaviourKind::CompletionInExchange, "completion",
     "a completion message follows the reply at once"},
    {IscMisbehaviourKind::StaleReply, "stale",
     "the previous reply once more at once, the reply itself after --late-ms"},
    {IscMisbehaviourKind::None, "none", "no misbehaviour (the default)"},
};

} // namespace

std::span<const serialsim::MisbehaviourName<IscMisbehaviourKind>> misbehaviourNames() {
    return kMisbehaviourNames;
}

const char* misbehaviourName(IscMisbehaviourKind kind) {
    return serialsim::misbehaviourName(misbehaviourNames(), kind);
}

bool misbehaviourFromName(const std::string& name, IscMisbehaviourKind& kind) {
    return serialsim::misbehaviourFromName(misbehaviourNames(), name, kind);
}

} // namespace iscsim
