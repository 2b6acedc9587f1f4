#pragma once
// Watches a simulated axis from a thread of its own and notes when its motion ends, so that a
// benchmark can say how late a wait ended and what the watching cost.
#include "bench/support/CpuTime.h"
#include "services/LxTime.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace benchsupport {

class EndProbe {
public:
    // running(): whether the watched axis moves (read on the probe's thread).
    explicit EndProbe(std::function<bool()> running)
        : thread_([this, running = std::move(running)] {
              const double cpu = dThreadCpuSeconds();
              bool started = false;
              while (!stop_ && end_ == 0) {
                  const bool moving = running();
                  if (started && !moving)
                      end_ = TExactDateTime::dGetStartPerfCounter();
                  started = started || moving;
                  std::this_thread::sleep_for(std::chrono::microseconds(500));
              }
              cpu_ = dThreadCpuSeconds() - cpu;
          }) {}
    ~EndProbe() { stop(); }
    EndProbe(const EndProbe&) = delete;
    EndProbe& operator=(const EndProbe&) = delete;

    // Milliseconds from the end of the motion to when (negative: before it), after the end was
    // seen (at most 2 s later); 0 when no end was seen.
    double lateMs(double when) {
        const double give = TExactDateTime::dGetStartPerfCounter() + 2;
        while (end_ == 0 && TExactDateTime::dGetStartPerfCounter() < give)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop();
        return end_ > 0 ? (when - end_) * 1000.0 : 0.0;
    }
    // CPU seconds of the probe's own thread, once it stopped.
    double cpuSeconds() const { return cpu_; }

private:
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::atomic<bool> stop_{false};
    std::atomic<double> end_{0};
    double cpu_ = 0;
    std::thread thread_;
};

} // namespace benchsupport
