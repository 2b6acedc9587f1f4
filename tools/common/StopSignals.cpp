/*
 * Receives stop signals on a thread of its own, so the reaction runs as ordinary code and not
 * inside a signal handler. The first signal is recorded and handed to onFirst; the program can
 * also poll it with taken or check. A later one ends the process, after a grace period if one was
 * given, in which the program sees it through second and confirms with abortDone.
 */
#include "tools/common/StopSignals.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace lx {
namespace {

// Zero stands for no signal yet, as no signal has that number.
std::atomic<int> first{0};
std::atomic<int> secondSignal{0};
std::atomic<bool> aborted{false};

} // namespace

StopRequested::StopRequested(int signal)
    : std::runtime_error("stopped by " + StopSignals::name(signal)), signal_(signal) {}

void StopSignals::install(std::initializer_list<int> signals, std::function<void(int)> onFirst,
                          double abortGraceSeconds) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals)
        sigaddset(&set, s);
    // Threads started later inherit this mask. One started earlier could still receive the signal
    // and end the process by its default action.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, onFirst = std::move(onFirst), abortGraceSeconds] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0)
                continue;
            int none = 0;
            // Succeeds only while first is 0, so the signal that began the stop is kept.
            if (!first.compare_exchange_strong(none, signal)) {
                if (abortGraceSeconds > 0 && secondSignal.exchange(signal) == 0) {
                    // A second signal while stopping: the program aborts its axes, then it ends.
                    static const char text[] = "\nstopping interrupted: aborting the axes\n";
                    (void)!write(STDERR_FILENO, text, sizeof text - 1);
                    const auto end =
                        std::chrono::steady_clock::now() + std::chrono::duration<double>(abortGraceSeconds);
                    while (!aborted.load() && std::chrono::steady_clock::now() < end)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    if (!aborted.load()) {
                        static const char late[] = "abort not confirmed in time: ending at once\n";
                        (void)!write(STDERR_FILENO, late, sizeof late - 1);
                    }
                } else {
                    // A second signal while stopping: end at once.
                    static const char text[] = "\nstopping interrupted: ending at once\n";
                    (void)!write(STDERR_FILENO, text, sizeof text - 1);
                }
                endWithSignal(signal);
            }
            // Runs on the waiting thread: until onFirst returns, no further signal is taken.
            if (onFirst)
                onFirst(signal);
        }
    }).detach();
}

int StopSignals::second() {
    return secondSignal.load();
}

void StopSignals::abortDone() {
    aborted.store(true);
}

int StopSignals::taken() {
    return first.load();
}

void StopSignals::check() {
    if (const int signal = taken())
        throw StopRequested(signal);
}

// Ends the process by the signal itself, so the parent sees that cause and a shell reports, for
// SIGINT, 130. Output is flushed first because such a death skips the flush of a normal exit. The
// default action is restored and the signal unblocked before raise, or it would stay pending.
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
    if (!first.compare_exchange_strong(none, signal)) {
        // The failed exchange left the first signal's number in none. It must be 0 again so that
        // only an empty secondSignal is filled: after requests 2, 15 and 1, first holds 2 and
        // secondSignal 15.
        none = 0;
        secondSignal.compare_exchange_strong(none, signal);
    }
}

// Clears the records only; the waiting thread and the blocked signals stay as they are.
void StopSignals::reset() {
    first.store(0);
    secondSignal.store(0);
    aborted.store(false);
}

} // namespace lx
