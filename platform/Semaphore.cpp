/*
 * Keeps a count between 0 and a fixed maximum under one mutex; release() wakes waiters, and each
 * rechecks the count before taking one.
 */
#include "platform/Semaphore.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace plat {

CountingSemaphore::CountingSemaphore(long initialCount, long maximumCount)
    : count_(std::clamp(initialCount, 0L, std::max(maximumCount, 0L))), maximum_(std::max(maximumCount, 0L)) {
}

bool CountingSemaphore::release(long count) {
    {
        std::lock_guard lock(mutex_);
        // Subtracting avoids overflow in the sum: with maximum 5 and count 3, releasing 3 fails
        // because 3 > 2.
        if (count <= 0 || count > maximum_ - count_)
            return false;
        count_ += count;
    }
    available_.notify_all();
    return true;
}

bool CountingSemaphore::wait(int timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return count_ > 0; };
    // Zero tests the count without waiting; spurious wakeups are absorbed by the predicate.
    if (timeoutMs < 0)
        available_.wait(lock, ready);
    else if (!available_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    --count_;
    return true;
}

long CountingSemaphore::drain() {
    std::lock_guard lock(mutex_);
    return std::exchange(count_, 0L);
}

long CountingSemaphore::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

} // namespace plat
