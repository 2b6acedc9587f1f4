#include "Interfac/serial/CPortTransfer.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kThreadStackBytes = 0x100000;
constexpr int kStartPauseMs = 50;
constexpr int kRoomWaitMs = 5;
constexpr auto kHandOver = std::chrono::milliseconds(2);

} // namespace

CPortTransfer::CPortTransfer(int capacity)
    : sendFifo_(capacity), receiveFifo_(capacity), capacity_(std::max(capacity, 1)),
      transferBuffer_(static_cast<std::size_t>(std::max(capacity, 1))) {}

CPortTransfer::~CPortTransfer() {
    CPortTransfer::StopThread();
}

void* CPortTransfer::threadMain(void* arg) {
    auto* port = static_cast<CPortTransfer*>(arg);
    port->threadFunction_(port);
    port->threadRunning_ = false;
    port->receiveFifo_.wakeWaiters();
    return nullptr;
}

int CPortTransfer::StartThread(void (*function)(void*), void*) {
    if (hasThread_) {
        lastError_ = kErrorAlreadyExists;
        return 0;
    }
    lastError_ = 0;
    if (!function)
        return 0;
    threadFunction_ = function;
    receiverArmed_ = false;
    threadRunning_ = true;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kThreadStackBytes);
    const int error = pthread_create(&thread_, &attributes, &CPortTransfer::threadMain, this);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        threadRunning_ = false;
        lastError_ = error;
        return 0;
    }
    hasThread_ = true;
    return 1;
}

int CPortTransfer::StopThread() {
    lastError_ = 0;
    if (!hasThread_)
        return 0;
    stopping_ = true;
    pthread_join(thread_, nullptr);
    stopping_ = false;
    hasThread_ = false;
    receiveFifo_.wakeWaiters();
    return 0;
}

int CPortTransfer::SetEmpfangen() {
    if (!StartThread(&CPortTransfer::ReceiverLoop, nullptr))
        return 1;
    // Instead of a fixed pause: until the thread waits for data, at most the pause.
    receiveFifo_.waitUntil([this] { return receiverArmed_.load() || !threadRunning_.load(); },
                           Clock::now() + std::chrono::milliseconds(kStartPauseMs));
    return 0;
}

void CPortTransfer::ReceiverLoop(void* arg) {
    auto* port = static_cast<CPortTransfer*>(arg);
    if (!port->WaitEvent())
        return;
    port->receiverArmed_ = true;
    port->receiveFifo_.wakeWaiters();
    int events;
    do {
        port->keepOutOfTheReadersWay();
        events = port->CheckForEvent(1);
        if (events & 1) {
            {
                std::lock_guard<std::mutex> fill(port->fillMutex_);
                port->UpdateBuffer(nullptr, 0);
            }
            port->waitForRoom();
            port->WaitEvent();
        }
    } while (events != 0);
}

void CPortTransfer::keepOutOfTheReadersWay() {
    for (;;) {
        if (stopping_)
            return;
        const auto resume = Clock::time_point(Clock::duration(lastPullEnd_.load())) + kHandOver;
        const auto now = Clock::now();
        if (pullingReaders_ == 0 && now >= resume)
            return;
        std::this_thread::sleep_until(pullingReaders_ == 0 ? resume : now + kHandOver);
    }
}

void CPortTransfer::waitForRoom() {
    // With a full FIFO the device still reports data: wait for the reader instead of spinning.
    receiveFifo_.waitUntil([&] { return receiveFifo_.GetRestCount() > 1; },
                           Clock::now() + std::chrono::milliseconds(kRoomWaitMs));
}

void CPortTransfer::ClearFifo(Direction direction) {
    if (direction == dirSend || direction == dirBoth)
        sendFifo_.ClearBuffer();
    if (direction == dirReceive || direction == dirBoth)
        receiveFifo_.ClearBuffer();
}

int CPortTransfer::UpdateBuffer(unsigned char*, int) {
    const int chunk = std::max(capacity_ / 4, 1);
    // A put must leave one byte free: the ring holds size - 1 bytes.
    for (int room; (room = receiveFifo_.GetRestCount() - 1) > 0;) {
        const int asked = std::min(chunk, room);
        const int n = ReadBlock(transferBuffer_.data(), asked, 0);
        if (n <= 0)
            break;
        receiveFifo_.Put(transferBuffer_.data(), n);
        if (n < asked)
            break; // the device had no more; what comes next wakes its waiter
    }
    return 0;
}

const char* CPortTransfer::formatErrorMessage() {
    std::snprintf(message_, sizeof message_, "Windows Fehlercode: %ld", static_cast<long>(lastError_.load()));
    return message_;
}

bool CPortTransfer::fifoReady(int count) const {
    return receiveFifo_.GetCount() >= count || receiveFifo_.GetRestCount() <= 1 ||
           receiveFifo_.GetError() != 0 || bIsReceiverGone();
}

int CPortTransfer::WaitForData(int count, int timeoutMs) {
    if (count <= 0)
        return receiveFifo_.GetCount();
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    auto ready = [&] { return fifoReady(count); };
    if (!waitForDevice_ || !threadRunning_) {
        receiveFifo_.waitUntil(ready, deadline);
        return receiveFifo_.GetCount();
    }
    // The reader that holds the fill lock waits on the device itself and moves the bytes as they
    // come. Another producer holds the lock only briefly (the receiver thread) or moves every byte
    // that comes (another reader, whose puts wake this one): short waits for the lock, then retry.
    std::unique_lock<std::mutex> fill(fillMutex_, std::defer_lock);
    while (!ready()) {
        if (!fill.owns_lock()) {
            if (!fill.try_lock()) {
                receiveFifo_.waitUntil(ready,
                                       std::min(deadline, Clock::now() + std::chrono::milliseconds(1)));
                if (Clock::now() >= deadline)
                    break;
                continue;
            }
            ++pullingReaders_;
        }
        // Asking the device first costs one call while nothing has come, and returns at once when
        // bytes are queued already.
        const auto left = std::max<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0);
        const int readable = waitForDevice_(static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (readable < 0)
            break;
        if (readable > 0)
            UpdateBuffer(nullptr, 0);
        else if (left == 0)
            break;
    }
    if (fill.owns_lock()) {
        lastPullEnd_ = Clock::now().time_since_epoch().count();
        --pullingReaders_;
    }
    return receiveFifo_.GetCount();
}
