#pragma once
// Counting semaphore with a maximum count and timed waits.
#include <condition_variable>
#include <mutex>

namespace plat {

class CountingSemaphore {
public:
    CountingSemaphore(long initialCount, long maximumCount);
    CountingSemaphore(const CountingSemaphore&) = delete;
    CountingSemaphore& operator=(const CountingSemaphore&) = delete;

    // Adds count; false (and no change) when that would pass the maximum or count is not positive.
    bool release(long count = 1);
    // Takes one; waits at most timeoutMs (negative: without limit). True when one was taken.
    bool wait(int timeoutMs);
    // Takes every count at once; returns how many there were.
    long drain();
    long count() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable available_;
    long count_;
    long maximum_;
};

} // namespace plat
