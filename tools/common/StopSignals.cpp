#include "tools/common/StopSignals.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace lx {
namespace {

std::atomic<int> first{0};

} // namespace

StopRequested::StopRequested(int signal)
    : std::runtime_error("stopped by " + StopSignals::name(signal)), signal_(signal) {}

void StopSignals::install(std::initializer_list<int> signals, std::function<void(int)> onFirst) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals)
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, onFirst = std::move(onFirst)] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0)
                continue;
            int none = 0;
            if (!first.compare_exchange_strong(none, signal)) {
                // A second signal while stopping: end at once.
                static const char text[] = "\nstopping interrupted: ending at once\n";
                (void)!write(STDERR_FILENO, text, sizeof text - 1);
                endWithSignal(signal);
            }
            if (onFirst)
                onFirst(signal);
        }
    }).detach();
}

int StopSignals::taken() {
    return first.load();
}

void StopSignals::check() {
    if (const int signal = taken())
        throw StopRequested(signal);
}

void StopSignals::endWithSignal(int signal) {
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // A signal whose default is not to end the process.
    std::_Exit(128 + signal);
}

std::string StopSignals::name(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

void StopSignals::request(int signal) {
    int none = 0;
    first.compare_exchange_strong(none, signal);
}

void StopSignals::reset() {
    first.store(0);
}

} // namespace lx
