#include "sim/ecostep/EcostepSerialSim.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace ecostepsim {
namespace {

// A telegram left incomplete this long is dropped, so the next one starts clean.
constexpr int kGapMs = 50;

constexpr struct {
    ESerialMisbehaviour kind;
    const char* name;
} kNames[] = {
    {ESerialMisbehaviour::None, "none"},           {ESerialMisbehaviour::Silence, "silence"},
    {ESerialMisbehaviour::NoEcho, "noecho"},       {ESerialMisbehaviour::Short, "short"},
    {ESerialMisbehaviour::CheckSum, "checksum"},   {ESerialMisbehaviour::Abort, "abort"},
    {ESerialMisbehaviour::WrongNode, "wrongnode"}, {ESerialMisbehaviour::StrayByte, "stray"},
};

std::string hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += byte;
    }
    return text;
}

} // namespace

const char* cpSerialMisbehaviourName(ESerialMisbehaviour kind) {
    for (const auto& entry : kNames)
        if (entry.kind == kind)
            return entry.name;
    return "none";
}

bool bSerialMisbehaviourFromName(const std::string& name, ESerialMisbehaviour& kind) {
    for (const auto& entry : kNames)
        if (name == entry.name) {
            kind = entry.kind;
            return true;
        }
    return false;
}

std::uint8_t ucTelegramCheck(const std::uint8_t* bytes) {
    unsigned sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += bytes[i];
    return static_cast<std::uint8_t>(-sum);
}

TEcostepSerialSim::TEcostepSerialSim(Config config) : config_(std::move(config)) {
    for (const TDriveConfig& d : config_.drives)
        drives_.push_back(std::make_unique<TDrive>(d));
}

TEcostepSerialSim::~TEcostepSerialSim() {
    vStop();
}

void TEcostepSerialSim::vStart() {
    if (thread_.joinable())
        return;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("Ecostep simulator: no pseudo-terminal: ") +
                                 std::strerror(errno));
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
        throw std::runtime_error(std::string("Ecostep simulator: no wake pipe: ") + std::strerror(errno));
    }
    deviceName_ = name;
    stop_ = false;
    thread_ = std::thread([this] { vServe(); });
}

void TEcostepSerialSim::vStop() {
    if (!thread_.joinable())
        return;
    stop_ = true;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
    thread_.join();
    close(master_);
    close(wake_[0]);
    close(wake_[1]);
    master_ = wake_[0] = wake_[1] = -1;
}

TDrive& TEcostepSerialSim::drive(int nodeId) {
    for (auto& d : drives_)
        if (d->iNodeId() == nodeId)
            return *d;
    throw std::out_of_range("no drive with node id " + std::to_string(nodeId));
}

void TEcostepSerialSim::vSetMisbehaviour(ESerialMisbehaviour kind, int count) {
    std::lock_guard lock(mutex_);
    misbehaviour_ = kind;
    iCount_ = count;
}

std::vector<TTelegram> TEcostepSerialSim::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void TEcostepSerialSim::vWrite(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = write(master_, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return; // the far end went away
        pollfd out{master_, POLLOUT, 0};
        if (poll(&out, 1, 100) <= 0 || stop_)
            return;
    }
}

void TEcostepSerialSim::vHandle(const TTelegram& in) {
    ESerialMisbehaviour kind = ESerialMisbehaviour::None;
    {
        std::lock_guard lock(mutex_);
        constexpr std::size_t kMaxKept = 100000;
        if (received_.size() < kMaxKept)
            received_.push_back(in);
        if (iCount_ != 0) {
            kind = misbehaviour_;
            if (iCount_ > 0)
                --iCount_;
        }
    }
    std::string outText;
    if (kind == ESerialMisbehaviour::Silence) {
        if (config_.onTelegram)
            config_.onTelegram(in, "(silence)");
        return;
    }
    if (kind == ESerialMisbehaviour::StrayByte) {
        const std::uint8_t stray = 0x55;
        vWrite(&stray, 1);
        outText += "55 ";
    }
    if (kind != ESerialMisbehaviour::NoEcho) {
        vWrite(in.data(), in.size());
        outText += "echo";
    }
    TDrive* target = nullptr;
    for (auto& d : drives_)
        if (d->iNodeId() == in[0])
            target = d.get();
    if (!target || ucTelegramCheck(in.data()) != in[9]) {
        if (config_.onTelegram)
            config_.onTelegram(in, outText + (target ? " (check byte wrong)" : " (no such node)"));
        return;
    }
    TSdoFrame request{};
    std::copy(in.begin() + 1, in.begin() + 9, request.begin());
    TSdoFrame reply = target->answer(request);
    if (kind == ESerialMisbehaviour::Abort)
        reply = {0x80, request[1], request[2], request[3], 0x00, 0x00, 0x00, 0x08};
    TTelegram out{};
    out[0] = static_cast<std::uint8_t>(kind == ESerialMisbehaviour::WrongNode ? in[0] % 127 + 1 : in[0]);
    std::copy(reply.begin(), reply.end(), out.begin() + 1);
    out[9] = ucTelegramCheck(out.data());
    if (kind == ESerialMisbehaviour::CheckSum)
        ++out[9];
    const std::size_t count = kind == ESerialMisbehaviour::Short ? 6 : out.size();
    vWrite(out.data(), count);
    if (config_.onTelegram)
        config_.onTelegram(in, outText + (outText.empty() ? "" : ", ") + hex(out.data(), count));
}

void TEcostepSerialSim::vServe() {
    TTelegram input{};
    std::size_t have = 0;
    auto lastByte = std::chrono::steady_clock::now();
    while (!stop_) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = poll(fds, 2, have > 0 ? kGapMs : 200);
        if (stop_)
            break;
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            char drain[16];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        if (have > 0 && std::chrono::steady_clock::now() - lastByte > std::chrono::milliseconds(kGapMs))
            have = 0; // an incomplete telegram: dropped
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLHUP | POLLERR))
                std::this_thread::sleep_for(std::chrono::milliseconds(5)); // no client yet
            continue;
        }
        std::uint8_t bytes[256];
        const ssize_t n = read(master_, bytes, sizeof bytes);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        lastByte = std::chrono::steady_clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            input[have++] = bytes[i];
            if (have == input.size()) {
                vHandle(input);
                have = 0;
            }
        }
    }
}

} // namespace ecostepsim
