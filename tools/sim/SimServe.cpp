#include "tools/sim/SimServe.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace lxsim {
namespace {

// SIGINT and SIGTERM, taken through a descriptor: blocked in every thread started afterwards, so
// no thread is interrupted by them. They stay blocked to the end of the program, so a second
// signal does not cut the stop short.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        fd_ = signalfd(-1, &signals_, SFD_CLOEXEC);
    }
    ~StopSignals() {
        if (fd_ >= 0)
            close(fd_);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int fd() const { return fd_; }

private:
    sigset_t signals_;
    int fd_ = -1;
};

// Waits for a stop signal or, when asked, the end of standard input.
void waitForStop(int signalFd, bool useStdin) {
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, useStdin ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN)
            return;
        if (useStdin && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            char buffer[256];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                return; // standard input closed
        }
    }
}

} // namespace

int serve(const Invocation& invocation) {
    StopSignals stopSignals;
    if (stopSignals.fd() < 0) {
        std::perror("lxsim: signalfd");
        return 1;
    }
    Settings settings{invocation.options, invocation.misbehaviour, nullptr};
    if (invocation.trace)
        settings.trace = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

    std::unique_ptr<Simulator> simulator;
    try {
        simulator = invocation.family->start(settings);
    } catch (const UsageError&) {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lxsim: %s\n", e.what());
        return 1;
    }
    std::printf("%s\n", simulator->deviceName().c_str());
    std::fflush(stdout);
    waitForStop(stopSignals.fd(), invocation.useStdin);
    return 0;
}

} // namespace lxsim
