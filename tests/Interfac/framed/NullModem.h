#pragma once
// Two pseudo-terminals joined by a relay thread, like a null-modem cable between two serial
// ports: what one port writes arrives at the other. A hook may change, drop or add bytes on
// their way, or cut the line.
#include "PseudoTerminal.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

class NullModem {
public:
    // Direction 0: from end A to end B; 1: from B to A. The hook edits the bytes in place.
    using Hook = std::function<void(int direction, std::vector<unsigned char>& bytes)>;

    NullModem() {
        if (a_.ok() && b_.ok()) {
            fcntl(a_.masterFd(), F_SETFL, O_NONBLOCK);
            fcntl(b_.masterFd(), F_SETFL, O_NONBLOCK);
        }
        if (a_.ok() && b_.ok())
            relay_ = std::thread([this] { run(); });
    }
    ~NullModem() {
        stop_ = true;
        if (relay_.joinable())
            relay_.join();
    }
    bool ok() const { return a_.ok() && b_.ok(); }
    const std::string& pathA() const { return a_.path(); }
    const std::string& pathB() const { return b_.path(); }
    void setHook(Hook hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }
    // Closes both far ends: the ports see their line vanish.
    void cut() {
        std::lock_guard<std::mutex> lock(mutex_);
        a_.closeFarEnd();
        b_.closeFarEnd();
    }

private:
    void run() {
        while (!stop_) {
            // The wait runs outside the lock, so that setHook and cut are never starved by it.
            pollfd p[2];
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (a_.masterFd() < 0)
                    return;
                p[0] = {a_.masterFd(), POLLIN, 0};
                p[1] = {b_.masterFd(), POLLIN, 0};
            }
            if (poll(p, 2, 2) <= 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex_);
            if (a_.masterFd() < 0)
                return;
            for (int direction = 0; direction < 2; ++direction) {
                if (!(p[direction].revents & POLLIN))
                    continue;
                std::vector<unsigned char> bytes(4096);
                const ssize_t n = read(p[direction].fd, bytes.data(), bytes.size());
                if (n <= 0)
                    continue;
                bytes.resize(static_cast<std::size_t>(n));
                if (hook_)
                    hook_(direction, bytes);
                forward((direction == 0 ? b_ : a_).masterFd(), bytes);
            }
        }
    }

    // Writes without blocking the relay for good: gives up when the relay stops.
    void forward(int fd, const std::vector<unsigned char>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size() && !stop_) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN)
                return;
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 2);
        }
    }

    PseudoTerminal a_;
    PseudoTerminal b_;
    std::mutex mutex_;
    Hook hook_;
    std::atomic<bool> stop_{false};
    std::thread relay_;
};
