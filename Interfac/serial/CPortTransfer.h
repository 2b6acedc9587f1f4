#pragma once
// Abstract byte-stream port: a send FIFO and a receive FIFO, a transfer buffer, the last system
// error code and an optional receiver thread that keeps the receive FIFO filled from the device.
// The port classes never throw: they return flags or byte counts and keep the error code.
#include "Interfac/serial/LxFIFO.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <vector>

class CPortTransfer {
public:
    enum Direction { dirSend = 0, dirReceive = 1, dirBoth = 2 };

    explicit CPortTransfer(int capacity);
    // Joins a receiver thread that has been made to end. A derived class whose thread needs a
    // device to end stops it in its own destructor.
    virtual ~CPortTransfer();
    CPortTransfer(const CPortTransfer&) = delete;
    CPortTransfer& operator=(const CPortTransfer&) = delete;

    virtual bool IsValid() = 0;
    virtual int GetLastError() = 0;
    // Arms the device's data-arrived wait; non-zero when armed.
    virtual int WaitEvent() = 0;
    // The result of that wait, blocking when block is non-zero: 0 ends the receiver loop,
    // bit 0 (value 1) means data arrived.
    virtual int CheckForEvent(int block) = 0;
    virtual int ReadBlock(unsigned char* buffer, int count, int wait) = 0;
    virtual int WriteBlock(unsigned char* data, int count, int unused) = 0;
    // Starts the receiver thread: 0 once it waits for data, 1 when a receiver thread exists.
    virtual int SetEmpfangen();
    // Runs function(this) on a new thread with a 1 MiB stack: 1, or 0 with the last error 183
    // when a thread exists already.
    virtual int StartThread(void (*function)(void*), void* unused);
    // Clears the last error and waits for the thread to end (it does not make it end; derived
    // classes do that first); returns its exit code, 0 without a thread.
    virtual int StopThread();
    virtual int ResetError() = 0;
    virtual void ClearFifo(Direction direction);
    // Moves what the device has received into the receive FIFO, at most a quarter of the capacity
    // per read, until the FIFO is full (capacity - 1 bytes: any frame up to that size can be
    // completed); the arguments are ignored. Returns 0.
    virtual int UpdateBuffer(unsigned char* unused, int unusedCount);
    virtual void vSetUserTag(unsigned int tag) = 0;

    // The byte layer of the drivers works on character buffers.
    int ReadBlock(char* buffer, int count, int wait) {
        return ReadBlock(reinterpret_cast<unsigned char*>(buffer), count, wait);
    }
    int WriteBlock(char* data, int count, int unused) {
        return WriteBlock(reinterpret_cast<unsigned char*>(data), count, unused);
    }

    LxFIFO* GetReceiveFifo() { return &receiveFifo_; }
    LxFIFO* GetSendFifo() { return &sendFifo_; }
    int GetCapacity() const { return capacity_; }
    bool bIsThreadRunning() const { return threadRunning_.load(); }
    // True when a started thread has ended by itself (its device failed, the far end vanished):
    // nothing more will arrive in the receive FIFO until it is stopped and started again.
    bool bIsReceiverGone() const { return hasThread_.load() && !threadRunning_.load(); }
    // "Windows Fehlercode: %ld" with the last error.
    const char* formatErrorMessage();

    // Waits until the receive FIFO holds at least count bytes, at most timeoutMs, and returns the
    // bytes it holds then. Ends early when the FIFO overflows or is full, or when the thread that
    // fills it has ended (the far end vanished or the thread was stopped). Woken by every put, no
    // polling. On a port that can wait for its device, the waiting reader moves the device's bytes
    // into the FIFO itself instead of waiting for the receiver thread to wake and do it.
    int WaitForData(int count, int timeoutMs);

    // The system's code for "already exists", the last error of a second StartThread.
    static constexpr int kErrorAlreadyExists = 183;

protected:
    // The receiver loop of SetEmpfangen, with the port as argument.
    static void ReceiverLoop(void* port);

    // Set by a port whose device can be waited on: waits up to timeoutMs until the device has bytes
    // to read; 1 when it has, 0 when the time is up, -1 when the device is gone (last error set).
    std::function<int(int timeoutMs)> waitForDevice_;

    LxFIFO sendFifo_;
    LxFIFO receiveFifo_;
    int capacity_;
    std::atomic<int> lastError_{0};

private:
    static void* threadMain(void* port);
    void waitForRoom();

    bool fifoReady(int count) const;
    // While a reader moves the bytes itself, and for a moment after, the receiver thread keeps out
    // of its way: the two would otherwise wake for every byte and take turns on the fill lock.
    void keepOutOfTheReadersWay();

    // One producer at a time moves device bytes into the receive FIFO: the receiver thread, or a
    // reader that waits for them.
    std::mutex fillMutex_;
    std::atomic<int> pullingReaders_{0};
    std::atomic<std::chrono::steady_clock::rep> lastPullEnd_{0};
    std::atomic<bool> stopping_{false};
    pthread_t thread_{};
    std::atomic<bool> hasThread_{false};
    std::atomic<bool> threadRunning_{false};
    std::atomic<bool> receiverArmed_{false};
    void (*threadFunction_)(void*) = nullptr;
    char message_[128] = {};
    std::vector<unsigned char> transferBuffer_;
};
