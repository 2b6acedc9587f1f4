/*
 * Keeps a flag under a mutex and wakes waiters through a condition variable; a set() before the
 * wait is remembered by the flag.
 */
#include "platform/Event.h"

#include <chrono>

namespace plat {

void Event::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    // One wake-up is enough for auto-reset, because the first waiter through clears the flag.
    if (manualReset_)
        changed_.notify_all();
    else
        changed_.notify_one();
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool Event::wait(int timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return set_; };
    if (timeoutMs < 0)
        changed_.wait(lock, ready);
    else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    if (!manualReset_)
        set_ = false;
    return true;
}

bool Event::isSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

} // namespace plat
