#pragma once
// The master side of a pseudo-terminal as a port transfer: the far end of a serial port opened on
// the device path, with its own receiver thread and receive FIFO, and no relay in between.
#include "Interfac/serial/CPortTransfer.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

class PtyMasterPort : public CPortTransfer {
public:
    // The descriptor is not owned; it is switched to non-blocking reads.
    explicit PtyMasterPort(int masterFd)
        : CPortTransfer(kCapacity), fd_(masterFd), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (fd_ >= 0)
            ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        // A waiting reader waits on the descriptor itself, as on a serial port.
        waitForDevice_ = [this](int timeoutMs) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeoutMs);
            if (ready > 0 && (p.revents & POLLIN))
                return 1;
            return ready == 0 ? 0 : -1;
        };
    }
    ~PtyMasterPort() override {
        stopping_ = true;
        const std::uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0)
            lastError_ = errno;
        CPortTransfer::StopThread();
        ::close(wake_);
    }

    bool IsValid() override { return fd_ >= 0 && wake_ >= 0; }
    int GetLastError() override { return lastError_; }
    int WaitEvent() override { return IsValid() && !stopping_ ? 1 : 0; }
    int CheckForEvent(int block) override {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(p, 2, block ? -1 : 0) <= 0 || (p[1].revents & POLLIN))
            return 0;
        return (p[0].revents & POLLIN) ? 1 : 0;
    }
    // Only what is queued; the wait flag is ignored.
    int ReadBlock(unsigned char* buffer, int count, int) override {
        const ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(count));
        return n > 0 ? static_cast<int>(n) : 0;
    }
    int WriteBlock(unsigned char* data, int count, int) override {
        int done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd_, data + done, static_cast<std::size_t>(count - done));
            if (n > 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, kWriteTimeoutMs) <= 0)
                break;
        }
        return done;
    }
    int ResetError() override {
        lastError_ = 0;
        return 1;
    }
    void vSetUserTag(unsigned int) override {}

private:
    static constexpr int kCapacity = 16384;
    static constexpr int kWriteTimeoutMs = 1000;

    int fd_;
    int wake_;
    std::atomic<bool> stopping_{false};
};
