#pragma once
// What the doorbell thread keeps of each interrupt: the block length the board put in mailbox 2,
// and the doorbell value (the board's cycle count), of which every second one is signalled.
// Written by the doorbell thread, read by any thread. It also counts the signals the thread gives,
// so a thread can wait for the board's next interrupt with a fine deadline.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plx {

class DoorbellLatch {
public:
    enum class Signal { None, Mailbox, Doorbell };

    // One interrupt with its doorbell value and the mailbox-2 value read after it.
    Signal onInterrupt(unsigned long doorbell, unsigned long mailbox2);

    unsigned long lastLength() const { return length_.load(); }
    // The last length, cleared in the same step, so one block is taken once.
    unsigned long takeLength() { return length_.exchange(0); }
    // The kept doorbell value, cleared when read.
    unsigned long takeCycleCount() { return doorbell_.exchange(0); }

    // One more signal of the doorbell thread; wakes the waiters.
    void signalled();
    std::uint64_t signals() const { return signals_.load(); }
    // Waits until the count of signals differs from seen, at most until then; true when it does.
    bool waitForSignal(std::uint64_t seen, std::chrono::steady_clock::time_point until);

private:
    std::atomic<unsigned long> length_{0};
    std::atomic<unsigned long> doorbell_{0};
    std::atomic<std::uint64_t> signals_{0};
    std::atomic<int> waiters_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
};

} // namespace plx
