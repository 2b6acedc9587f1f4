/*
 * Ring buffer that passes bytes from a producer to a consumer without a common lock. The put side
 * moves writeIndex_ and the get side readIndex_; a release store publishes the bytes or the room,
 * and the other side's acquire load sees them. Equal indices mean empty, so the ring holds size_ -
 * 1 bytes. Block puts exclude each other through putBusy_, block gets and ClearBuffer through
 * getBusy_. The single-byte calls take no flag and check neither room nor count.
 */
#include "Interfac/serial/LxFIFO.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

// Takes a busy flag atomically, sleeping 1 ms between tries.
void takeBusy(std::atomic<bool>& busy) {
    while (busy.exchange(true, std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Holds a busy flag for a scope, so early returns release it too. It is not recursive: a thread
// taking the same flag twice would sleep forever.
struct BusyFlag {
    explicit BusyFlag(std::atomic<bool>& flag) : flag_(flag) { takeBusy(flag_); }
    ~BusyFlag() { flag_.store(false, std::memory_order_release); }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;
    std::atomic<bool>& flag_;
};

} // namespace

// A size below 1 becomes 1, which keeps the modulo valid but leaves a ring that can hold no byte.
LxFIFO::LxFIFO(int size) : data_(new unsigned char[std::max(size, 1)]()), size_(std::max(size, 1)) {
    ClearBuffer();
}

LxFIFO::~LxFIFO() = default;

void LxFIFO::ClearBuffer() {
    {
        BusyFlag get(getBusy_);
        // Moves the read index up to the write index instead of zeroing both, so a put running at
        // the same time keeps its position.
        readIndex_.store(writeIndex_.load(std::memory_order_acquire), std::memory_order_release);
        error_.store(0, std::memory_order_release);
    }
    notifyChange();
}

int LxFIFO::GetCount() const {
    const int write = writeIndex_.load(std::memory_order_acquire);
    const int read = readIndex_.load(std::memory_order_acquire);
    return count(write, read, size_);
}

void LxFIFO::copyIn(const unsigned char* data, int at, int n) {
    // A block may wrap: with size 8, at 6 and n 5, two bytes go to 6 and 7 and three to 0 to 2.
    const int first = std::min(n, size_ - at);
    std::memcpy(data_.get() + at, data, static_cast<std::size_t>(first));
    if (n > first)
        std::memcpy(data_.get(), data + first, static_cast<std::size_t>(n - first));
}

void LxFIFO::copyOut(unsigned char* buffer, int at, int n) const {
    const int first = std::min(n, size_ - at);
    std::memcpy(buffer, data_.get() + at, static_cast<std::size_t>(first));
    if (n > first)
        std::memcpy(buffer + first, data_.get(), static_cast<std::size_t>(n - first));
}

int LxFIFO::Put(unsigned char* data, int n) {
    BusyFlag put(putBusy_);
    if (n <= 0 || !data)
        return 0;
    if (!waitForUnLock(100000000))
        return 0;
    const int write = writeIndex_.load(std::memory_order_relaxed);
    const int read = readIndex_.load(std::memory_order_acquire);
    // All or nothing: with size 8 and 5 bytes held, 2 more fit but 3 do not. A block that does not
    // fit is dropped whole, yet n is returned, so the overflow shows only in the error code, which
    // ClearBuffer resets.
    if (size_ - count(write, read, size_) <= n) {
        error_.store(2, std::memory_order_release);
        notifyChange();
        return n;
    }
    copyIn(data, write, n);
    // Stored after the copy; otherwise a reader could take bytes not yet written.
    writeIndex_.store((write + n) % size_, std::memory_order_release);
    notifyChange();
    return n;
}

int LxFIFO::Get(unsigned char* buffer, int n) {
    int taken;
    {
        BusyFlag get(getBusy_);
        const int read = readIndex_.load(std::memory_order_relaxed);
        const int write = writeIndex_.load(std::memory_order_acquire);
        taken = std::min(std::max(n, 0), count(write, read, size_));
        if (taken == 0)
            return 0;
        // A null buffer discards the bytes.
        if (buffer)
            copyOut(buffer, read, taken);
        readIndex_.store((read + taken) % size_, std::memory_order_release);
    }
    notifyChange();
    return taken;
}

// The caller must make sure there is room: in a full ring this step would make the indices equal,
// which reads as empty.
void LxFIFO::Put(unsigned char value) {
    const int write = writeIndex_.load(std::memory_order_relaxed);
    data_[write] = value;
    writeIndex_.store((write + 1) % size_, std::memory_order_release);
    notifyChange();
}

// The caller must know that a byte is there; an empty ring would still advance the index.
unsigned char LxFIFO::Get() {
    const int read = readIndex_.load(std::memory_order_relaxed);
    (void)writeIndex_.load(std::memory_order_acquire); // makes the producer's bytes visible
    const unsigned char value = data_[read];
    readIndex_.store((read + 1) % size_, std::memory_order_release);
    notifyChange();
    return value;
}

unsigned char LxFIFO::Snoop(int i) {
    const int read = readIndex_.load(std::memory_order_acquire);
    // The second modulo handles negative offsets: size 8, read 2 and i -3 give -1, then 7.
    return data_[((read + i) % size_ + size_) % size_];
}

unsigned short LxFIFO::SnoopShort(int i) {
    // i counts 16-bit words, low byte first: bytes 0x34, 0x12 give 0x1234.
    return static_cast<unsigned short>(Snoop(2 * i) | (Snoop(2 * i + 1) << 8));
}

bool LxFIFO::waitForUnLock(long polls) {
    for (long i = 0; i < polls; ++i)
        if (!locked_.load(std::memory_order_acquire))
            return true;
    return !locked_.load(std::memory_order_acquire);
}

int LxFIFO::putBufferStartEnde(unsigned char* data, int start, int end) {
    if (!data || start < 0 || start >= size_ || end < 0 || end >= size_)
        return 0;
    // end is exclusive: size 8, start 6, end 2 gives 4 bytes, and equal values mean the whole
    // ring. The indices do not move, so GetCount is unaffected.
    const int n = end > start ? end - start : size_ - start + end;
    copyIn(data, start, n);
    return n;
}

int LxFIFO::getBufferStartEnde(unsigned char* buffer, int start, int end) {
    if (!buffer || start < 0 || start >= size_ || end < 0 || end >= size_)
        return 0;
    const int n = end > start ? end - start : size_ - start + end;
    copyOut(buffer, start, n);
    return n;
}

void LxFIFO::notifyChange() {
    // A waiter registers before it tests its condition under the mutex; taking the mutex here
    // before notifying means no change goes unnoticed. Both sides read-modify-write the waiter
    // count: whichever comes second in its order sees the other's index store or registration
    // (no fences, which the thread sanitizer does not model).
    if (waiters_.fetch_add(0) > 0)
        wakeWaiters();
}

// Also called by the port class for conditions kept outside the ring, such as the receiver thread
// having ended.
void LxFIFO::wakeWaiters() {
    { std::lock_guard<std::mutex> lock(waitMutex_); }
    changed_.notify_all();
}
