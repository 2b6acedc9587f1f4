#pragma once
// The lock every call into one axis holds: a plain lock with a bounded wait, built on a mutex and a
// condition variable (the thread sanitizer follows these, not the monotonic timed locks).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tangosrv {

class CallLock {
public:
    void lock() {
        std::unique_lock guard(mutex_);
        free_.wait(guard, [this] { return !held_; });
        held_ = true;
    }
    bool try_lock_for(std::chrono::milliseconds timeout) {
        std::unique_lock guard(mutex_);
        if (!free_.wait_for(guard, timeout, [this] { return !held_; }))
            return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            held_ = false;
        }
        free_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
};

} // namespace tangosrv
