/*
 * Carries frames between the nodes attached in this process, at once on the sender's thread or
 * later on a delivery thread. send() counts a frame, then passes it to deliver() or puts it into
 * pending_, which deliveryLoop() empties by due time and then by sequence number. One mutex guards
 * the node list, the queue and the flags. It is released before any onFrame call, so a node can
 * answer through send() from inside its handler.
 */
#include "sim/pcan/SimBus.h"

#include "sim/pcan/BusDescription.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <sys/prctl.h>
#include <time.h>

namespace pcansim {

int fdDataLength(int dlc) {
    static constexpr int kLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    // The mask keeps the index inside the table: 0x1F is read as 15 and gives 64.
    return kLengths[dlc & 0x0F];
}

int dataBytes(const Frame& frame) {
    return frame.fd ? fdDataLength(frame.len) : std::min<int>(frame.len, 8);
}

Bus& Bus::instance() {
    static Bus bus;
    return bus;
}

// The thread is the last member declared, so the mutex, queue and stop flag it uses exist before
// it starts.
Bus::Bus() : delivery_([this] { deliveryLoop(); }) {}

Bus::~Bus() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that the loop cannot miss it between its test and its wait. Frames
        // still pending are dropped.
        stopping_ = true;
    }
    wake_.notify_all();
    delivery_.join();
}

void Bus::attach(std::shared_ptr<Node> node) {
    std::lock_guard lock(mutex_);
    nodes_.push_back(std::move(node));
}

void Bus::detach(const Node* node) {
    std::lock_guard lock(mutex_);
    std::erase_if(nodes_, [node](const auto& n) { return n.get() == node; });
}

void Bus::reset() {
    std::lock_guard lock(mutex_);
    // The description flags are left alone, so nodes that came from the description are not loaded
    // again after a reset.
    nodes_.clear();
    pending_ = {};
    busOff_ = false;
    receiveEventOffered_ = true;
    framesSent_ = 0;
    adapterCalls_.clear();
}

bool Bus::send(const Frame& frame, const Node* sender, std::chrono::microseconds delay) {
    {
        std::lock_guard lock(mutex_);
        if (busOff_)
            return false;
        ++framesSent_;
        if (delay.count() > 0) {
            pending_.push({std::chrono::steady_clock::now() + delay, sequence_++, frame, sender});
            // Wakes the loop because the new frame may be due before the one it is waiting for.
            wake_.notify_all();
            return true;
        }
    }
    // Called after the lock is released, since deliver() takes the same non-recursive mutex.
    deliver(frame, sender);
    return true;
}

// Frames sent by a node while it handles a frame go out after that frame has reached every
// participant, so that all participants see the frames in the order they were sent.
void Bus::deliver(const Frame& frame, const Node* sender) {
    struct Queued {
        Frame frame;
        const Node* sender;
    };
    // Kept per thread: if B answers A's frame inside onFrame, the nested call only queues the
    // answer, and the outer loop sends it once C has seen A's frame too.
    thread_local std::deque<Queued>* inProgress = nullptr;
    if (inProgress) {
        inProgress->push_back({frame, sender});
        return;
    }
    std::deque<Queued> queue{{frame, sender}};
    inProgress = &queue;
    while (!queue.empty()) {
        const Queued next = queue.front();
        queue.pop_front();
        std::vector<std::shared_ptr<Node>> receivers;
        {
            std::lock_guard lock(mutex_);
            // The copy lets handlers run unlocked and keeps each node alive, even one detached
            // during the round.
            receivers = nodes_;
        }
        for (const auto& node : receivers)
            if (node.get() != next.sender && (!next.frame.fd || node->receivesFdFrames()))
                node->onFrame(next.frame, *this);
    }
    inProgress = nullptr;
}

void Bus::deliveryLoop() {
    // Delayed frames are due to the microsecond: the default timer slack of 50 us would add
    // half the answer delay of a quick node.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (pending_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto due = pending_.top().due;
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(lock, due);
            // Starts over instead of delivering, as the wake-up may be spurious or announce an
            // earlier frame.
            continue;
        }
        const Pending next = pending_.top();
        pending_.pop();
        lock.unlock();
        deliver(next.frame, next.sender);
        lock.lock();
    }
}

void Bus::setBusOff(bool off) {
    std::lock_guard lock(mutex_);
    busOff_ = off;
}

bool Bus::isBusOff() const {
    std::lock_guard lock(mutex_);
    return busOff_;
}

void Bus::setReceiveEventOffered(bool offered) {
    std::lock_guard lock(mutex_);
    receiveEventOffered_ = offered;
}

bool Bus::receiveEventOffered() const {
    std::lock_guard lock(mutex_);
    return receiveEventOffered_;
}

unsigned long Bus::framesSent() const {
    std::lock_guard lock(mutex_);
    return framesSent_;
}

void Bus::noteAdapterCall(const std::string& line) {
    std::lock_guard lock(mutex_);
    adapterCalls_.push_back(line);
}

std::vector<std::string> Bus::adapterCalls() const {
    std::lock_guard lock(mutex_);
    return adapterCalls_;
}

std::string Bus::loadDescriptionOnce() {
    // Held for the whole load, so a second caller waits for the result instead of reading again.
    // The main mutex stays free while the file is read.
    std::lock_guard loading(loadMutex_);
    {
        std::lock_guard lock(mutex_);
        if (descriptionRead_)
            return descriptionError_;
    }
    std::string error;
    std::vector<std::shared_ptr<Node>> nodes;
    const char* path = std::getenv(kBusDescriptionSetting);
    if (path && *path)
        nodes = readBusDescription(path, error);
    std::lock_guard lock(mutex_);
    descriptionRead_ = true;
    descriptionError_ = error;
    // All or nothing: with an error, no node of the description is attached.
    if (error.empty())
        nodes_.insert(nodes_.end(), nodes.begin(), nodes.end());
    return descriptionError_;
}

std::uint64_t Bus::timestampMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Fractions of a microsecond are cut off: 2 s and 5000999 ns give 2005000.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

} // namespace pcansim
