#pragma once
// What the doorbell thread keeps of each interrupt: the block length the board put in mailbox 2,
// and the doorbell value (the board's cycle count), of which every second one is signalled.
// Written by the doorbell thread, read by any thread.
#include <atomic>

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

private:
    std::atomic<unsigned long> length_{0};
    std::atomic<unsigned long> doorbell_{0};
};

} // namespace plx
