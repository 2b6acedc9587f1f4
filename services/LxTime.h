#pragma once
// Time of the services contract: sleeps, the millisecond tick and day-based date-time values.
// All of them go through one tick source, which tests replace by a manual clock.
#include "platform/Clock.h"

#include <atomic>

namespace lx {

class TickSource {
public:
    virtual ~TickSource() = default;
    virtual double seconds() = 0; // steady seconds
    virtual double days() = 0;    // local date-time in days
    virtual void sleep(int ms) = 0;
};

// Installs a tick source (not owned); nullptr restores the real clock.
void setTickSource(TickSource* source);
TickSource& tickSource();

// A clock that moves only when told to; a sleep advances it by the time slept at once.
class ManualTickSource : public TickSource {
public:
    explicit ManualTickSource(double startDays = 46000.5) : startDays_(startDays) {}
    double seconds() override { return micros_.load() * 1e-6; }
    double days() override { return startDays_ + seconds() / 86400.0; }
    void sleep(int ms) override { advance(ms > 0 ? ms * 1e-3 : 0.0); }
    void advance(double seconds) { micros_ += static_cast<long long>(seconds * 1e6 + 0.5); }

private:
    double startDays_;
    std::atomic<long long> micros_{0};
};

// Millisecond tick of the steady clock (does not wrap on this platform).
unsigned long timeGetTime();

} // namespace lx

void SleepMS(int ms);

class TExactDateTime {
public:
    // Current local date and time in days since 1899-12-30, sub-millisecond resolution.
    static double CurrentDateTime();
    // Reading of the steady performance counter, in seconds.
    static double dGetStartPerfCounter();
    static double dSeconds2DateTime(double seconds) { return seconds / 86400.0; }
};
