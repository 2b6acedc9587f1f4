#pragma once
// Byte ring buffer between one producer thread and one consumer thread. Puts move only the write
// index and gets only the read index, published with release/acquire ordering, so the two sides
// never lock each other. Puts among themselves and gets among themselves are serialised by busy
// flags. Lock() holds block puts back while a reader looks at the contents with Snoop().
// The ring holds at most size - 1 bytes. Waiters can block until the contents change.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class LxFIFO {
public:
    explicit LxFIFO(int size);
    ~LxFIFO();
    LxFIFO(const LxFIFO&) = delete;
    LxFIFO& operator=(const LxFIFO&) = delete;

    // Discards the contents and the overflow error (the lock is not touched). Serialised with
    // gets; safe on either side while the other side runs.
    void ClearBuffer();
    // Stores count bytes and returns count. A block that does not fit (free room not larger than
    // count) is dropped and the error becomes 2; the stored bytes stay intact. Returns 0 when the
    // FIFO stays locked or count is not positive.
    int Put(unsigned char* data, int count);
    // Takes at most count bytes and returns how many; a null buffer discards them.
    int Get(unsigned char* buffer, int count);
    // Single bytes: no room or emptiness check, no lock wait (callers test the counts first).
    void Put(unsigned char value);
    unsigned char Get();
    // The byte i positions after the read index, without removing it.
    unsigned char Snoop(int i);
    // The 16-bit value of the bytes 2i (low) and 2i + 1 (high), seen the same way.
    unsigned short SnoopShort(int i);

    int GetCount() const;
    int GetRestCount() const { return size_ - GetCount(); }
    int GetError() const { return error_.load(std::memory_order_acquire); }
    int GetSize() const { return size_; }

    void Lock() { locked_.store(true, std::memory_order_release); }
    void UnLock() { locked_.store(false, std::memory_order_release); }
    // Polls the lock without sleeping at most polls times; true when it found it clear.
    bool waitForUnLock(long polls);

    // Copy into or out of the ring between two positions, wrapping at its end; they return the
    // byte count end - start, or size - start + end when end is not above start.
    int putBufferStartEnde(unsigned char* data, int start, int end);
    int getBufferStartEnde(unsigned char* buffer, int start, int end);

    // Blocks until ready() holds, the deadline passes or wakeWaiters() is called; puts and gets
    // wake the waiters. Returns the last result of ready().
    template <typename Ready> bool waitUntil(Ready ready, std::chrono::steady_clock::time_point deadline);
    void wakeWaiters();

private:
    static int count(int write, int read, int size) {
        return write >= read ? write - read : size - read + write;
    }
    void copyIn(const unsigned char* data, int at, int n);
    void copyOut(unsigned char* buffer, int at, int n) const;
    void notifyChange();

    std::atomic<int> writeIndex_{0};
    std::atomic<int> readIndex_{0};
    std::unique_ptr<unsigned char[]> data_;
    std::atomic<bool> locked_{false};
    std::atomic<bool> putBusy_{false};
    std::atomic<bool> getBusy_{false};
    int size_;
    std::atomic<int> error_{0};

    std::atomic<int> waiters_{0};
    std::mutex waitMutex_;
    std::condition_variable changed_;
};

template <typename Ready>
bool LxFIFO::waitUntil(Ready ready, std::chrono::steady_clock::time_point deadline) {
    if (ready())
        return true;
    waiters_.fetch_add(1); // pairs with the read-modify-write in notifyChange
    bool result;
    {
        std::unique_lock<std::mutex> lock(waitMutex_);
        result = changed_.wait_until(lock, deadline, ready);
    }
    waiters_.fetch_sub(1);
    return result;
}
