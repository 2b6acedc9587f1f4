#pragma once
// Stop signals of the programs that move axes. The signals are blocked in every thread and taken by
// one thread that only records the first one (and runs the program's own reaction, if it has one):
// the thread that drives the axes sees the request in its waits, stops what it started and ends the
// program with endWithSignal. A second signal while stopping ends the program at once.
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace lx {

// A stop signal ended the work: the program stops its axes and ends with the signal's status.
class StopRequested : public std::runtime_error {
public:
    explicit StopRequested(int signal);
    int signal() const { return signal_; }

private:
    int signal_;
};

class StopSignals {
public:
    // Blocks the signals and starts the thread that takes them. Call before any other thread starts
    // (threads inherit the mask), once. onFirst runs on the signal thread at the first signal.
    static void install(std::initializer_list<int> signals, std::function<void(int)> onFirst = {},
                        double abortGraceSeconds = 0);
    // The second stop signal taken, 0 while none came.
    static int second();
    // The program aborted its axes after the second signal: the process ends now.
    static void abortDone();
    // The first stop signal taken, 0 while none came.
    static int taken();
    static bool requested() { return taken() != 0; }
    // Throws StopRequested once a stop signal came.
    static void check();
    // Ends the process as the signal ends it by default (status 128 + signal in a shell), after
    // flushing the standard streams.
    [[noreturn]] static void endWithSignal(int signal);
    // "SIGINT", "SIGTERM", "SIGHUP" or "signal N".
    static std::string name(int signal);

    // For tests in process: records a signal as the signal thread does (a second one as second()).
    static void request(int signal);
    static void reset();
};

} // namespace lx
