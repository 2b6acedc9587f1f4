#include "sim/pase/PaseSimulator.h"

#include "services/LxTime.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace pasesim {
namespace {

constexpr int kMaxPollMs = 5;
constexpr int kHangUpPollMs = 10;
constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kOverlongBytes = 300;
constexpr std::size_t kMaxQueued = 1000;
constexpr std::size_t kRecordLimit = 100000;

double dNow() {
    return lx::tickSource().seconds();
}

int iChannel(char channel) {
    return (channel == 'B' || channel == 'b') ? 1 : 0;
}

} // namespace

TPaseSimulator::TPaseSimulator(TPaseSimulatorConfig config)
    : config_(std::move(config)), controller_(config_) {}

TPaseSimulator::~TPaseSimulator() {
    vStop();
}

void TPaseSimulator::vStart() {
    if (thread_.joinable())
        return;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("Pase simulator: no pseudo-terminal: ") + std::strerror(errno));
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    close(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        close(master_);
        master_ = -1;
        throw std::runtime_error(std::string("Pase simulator: no wake pipe: ") + std::strerror(errno));
    }
    deviceName_ = name;
    stop_ = false;
    thread_ = std::thread([this] { vServe(); });
}

void TPaseSimulator::vStop() {
    if (!thread_.joinable())
        return;
    stop_ = true;
    vWake();
    thread_.join();
    close(master_);
    close(wake_[0]);
    close(wake_[1]);
    master_ = wake_[0] = wake_[1] = -1;
    clientConnected_ = false;
}

void TPaseSimulator::vWake() {
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
    }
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
    return const_cast<TPaseSimController&>(controller_).iStroke(dNow());
}

TPaseChannelState TPaseSimulator::channelState(char channel) const {
    std::lock_guard lock(mutex_);
    return const_cast<TPaseSimController&>(controller_).state(iChannel(channel), dNow());
}

void TPaseSimulator::vTriggerEdge() {
    {
        std::lock_guard lock(mutex_);
        const double now = dNow();
        char text[64];
        std::snprintf(text, sizeof text, "d%+ld;", controller_.lCounter(0, now));
        vSend(text, now);
        std::snprintf(text, sizeof text, "c%+ld;", controller_.lCounter(1, now));
        vSend(text, now);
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

void TPaseSimulator::vFeed(const char* bytes, std::size_t count, std::vector<TPaseReceivedCommand>& done) {
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n')
            continue;
        if (c != ';') {
            if (input_.size() < kMaxLine)
                input_ += c;
            continue;
        }
        const double now = dNow();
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
        done.push_back(std::move(received));
    }
}

void TPaseSimulator::vFlushOutput(double now) {
    if (!clientConnected_) {
        output_.clear();
        return;
    }
    while (!output_.empty() && output_.front().dDue <= now) {
        std::string& bytes = output_.front().sBytes;
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                output_.clear();
            return;
        }
        bytes.erase(0, static_cast<std::size_t>(n));
        if (bytes.empty())
            output_.pop_front();
    }
}

int TPaseSimulator::iPollTimeoutMs(double now) const {
    if (config_.triggerEdges)
        return 1;
    const double next = output_.empty() ? std::numeric_limits<double>::infinity() : output_.front().dDue;
    if (std::isinf(next))
        return kMaxPollMs;
    return std::clamp(static_cast<int>(std::ceil((next - now) * 1000.0)), 1, kMaxPollMs);
}

void TPaseSimulator::vServe() {
    std::vector<TPaseReceivedCommand> done;
    char buffer[512];
    while (!stop_) {
        int timeout = 0;
        bool wantWrite = false;
        {
            std::lock_guard lock(mutex_);
            const double now = dNow();
            timeout = iPollTimeoutMs(now);
            wantWrite = !output_.empty() && output_.front().dDue <= now;
        }
        if (!clientConnected_)
            timeout = std::min(timeout, kHangUpPollMs);
        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                         {wake_[0], POLLIN, 0}};
        // While no client holds the slave end the master reports a hang-up at once: wait on the
        // wake pipe alone then, so the loop does not spin.
        const int count = clientConnected_ ? poll(fds, 2, timeout) : poll(fds + 1, 1, timeout);
        if (count < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        if (!clientConnected_) {
            pollfd probe{master_, POLLIN, 0};
            poll(&probe, 1, 0);
            fds[0].revents = probe.revents;
        }
        clientConnected_ = !((fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN));
        if (config_.triggerEdges) {
            const long edges = config_.triggerEdges();
            for (; triggerEdges_ < edges; ++triggerEdges_)
                vTriggerEdge();
        }
        {
            std::lock_guard lock(mutex_);
            if (fds[0].revents & POLLIN) {
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0)
                    vFeed(buffer, static_cast<std::size_t>(n), done);
            }
            const double now = dNow();
            controller_.vUpdate(now);
            vFlushOutput(now);
        }
        if (config_.onCommand)
            for (const TPaseReceivedCommand& command : done)
                config_.onCommand(command.sCommand, command.sReply);
        done.clear();
    }
}

const char* cpMisbehaviourName(EPaseMisbehaviour kind) {
    switch (kind) {
    case EPaseMisbehaviour::Silence:
        return "silence";
    case EPaseMisbehaviour::LateFirstByte:
        return "late";
    case EPaseMisbehaviour::ByteGaps:
        return "gaps";
    case EPaseMisbehaviour::NoTerminator:
        return "noend";
    case EPaseMisbehaviour::Overlong:
        return "long";
    case EPaseMisbehaviour::StaleReply:
        return "stale";
    case EPaseMisbehaviour::NonDigits:
        return "letters";
    case EPaseMisbehaviour::EndlessMotion:
        return "endless";
    case EPaseMisbehaviour::None:
        break;
    }
    return "none";
}

bool bMisbehaviourFromName(const std::string& name, EPaseMisbehaviour& kind) {
    for (EPaseMisbehaviour k :
         {EPaseMisbehaviour::None, EPaseMisbehaviour::Silence, EPaseMisbehaviour::LateFirstByte,
          EPaseMisbehaviour::ByteGaps, EPaseMisbehaviour::NoTerminator, EPaseMisbehaviour::Overlong,
          EPaseMisbehaviour::StaleReply, EPaseMisbehaviour::NonDigits, EPaseMisbehaviour::EndlessMotion}) {
        if (name == cpMisbehaviourName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

} // namespace pasesim
