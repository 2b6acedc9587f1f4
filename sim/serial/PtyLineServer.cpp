#include "sim/serial/PtyLineServer.h"

#include "services/LxTime.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace serialsim {
namespace {

constexpr int kMaxPollMs = 5;     // while bytes wait for the master end
constexpr int kIdlePollMs = 100;  // a look at the device at least this often
constexpr int kHangUpPollMs = 10; // while no client holds the slave end

} // namespace

double secondsNow() {
    return lx::tickSource().seconds();
}

PtyLineServer::PtyLineServer(LineDevice& device, std::mutex& deviceMutex)
    : device_(device), mutex_(deviceMutex) {}

PtyLineServer::~PtyLineServer() {
    stop();
}

void PtyLineServer::start() {
    if (running())
        return;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("simulated line: no pseudo-terminal: ") + std::strerror(errno));
    // Raw line on the slave end; the settings stay with the pair after the slave end is closed.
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
        throw std::runtime_error(std::string("simulated line: no wake pipe: ") + std::strerror(errno));
    }
    deviceName_ = name;
    stop_ = false;
    thread_ = std::thread([this] { serve(); });
}

void PtyLineServer::stop() {
    if (!thread_.joinable())
        return;
    stop_ = true;
    wake();
    thread_.join();
    close(master_);
    close(wake_[0]);
    close(wake_[1]);
    master_ = wake_[0] = wake_[1] = -1;
    clientConnected_ = false;
}

void PtyLineServer::wake() {
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
    }
}

void PtyLineServer::serve() {
    char buffer[512];
    while (!stop_) {
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            const double now = secondsNow();
            device_.tick(now);
            pending_ += device_.takeDueOutput(now);
            timeout = device_.pollTimeoutMs(now);
        }
        if (!pending_.empty())
            timeout = kMaxPollMs;
        if (timeout < 0 || timeout > kIdlePollMs)
            timeout = kIdlePollMs;
        if (!clientConnected_ && timeout > kHangUpPollMs)
            timeout = kHangUpPollMs;
        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0},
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
        const bool hungUp = (fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN);
        if (hungUp && clientConnected_) {
            std::lock_guard lock(mutex_);
            device_.clientGone();
        }
        clientConnected_ = !hungUp;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                // A reply due at once goes out in this round.
                std::lock_guard lock(mutex_);
                const double now = secondsNow();
                device_.receive(buffer, static_cast<std::size_t>(n), now);
                device_.tick(now);
                pending_ += device_.takeDueOutput(now);
            }
        }
        if (!pending_.empty() && clientConnected_) {
            const ssize_t n = write(master_, pending_.data(), pending_.size());
            if (n > 0)
                pending_.erase(0, static_cast<std::size_t>(n));
        } else if (!clientConnected_) {
            pending_.clear(); // nobody listens: what the device said is lost, as on a real line
        }
        device_.afterRound();
    }
}

} // namespace serialsim
