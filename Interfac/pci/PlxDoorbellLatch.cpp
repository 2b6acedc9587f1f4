#include "Interfac/pci/PlxDoorbellLatch.h"

namespace plx {

DoorbellLatch::Signal DoorbellLatch::onInterrupt(unsigned long doorbell, unsigned long mailbox2) {
    if (mailbox2 != 0) {
        length_.store(mailbox2);
        return Signal::Mailbox;
    }
    if (doorbell == 0)
        return Signal::None;
    unsigned long none = 0;
    if (doorbell_.compare_exchange_strong(none, doorbell))
        return Signal::Doorbell;
    doorbell_.store(0);
    return Signal::None;
}

void DoorbellLatch::signalled() {
    signals_.fetch_add(1);
    // A waiter registers before it tests the count under the mutex: taking the mutex before the
    // notification means no signal goes unnoticed.
    if (waiters_.fetch_add(0) > 0) {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }
}

bool DoorbellLatch::waitForSignal(std::uint64_t seen, std::chrono::steady_clock::time_point until) {
    if (signals_.load() != seen)
        return true;
    waiters_.fetch_add(1);
    bool result;
    {
        std::unique_lock lock(mutex_);
        result = changed_.wait_until(lock, until, [&] { return signals_.load() != seen; });
    }
    waiters_.fetch_sub(1);
    return result;
}

} // namespace plx
