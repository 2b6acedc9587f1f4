// INTERIM, see PortTransferInterim.h.
#include "Interfac/PortTransferInterim.h"

#include <algorithm>
#include <cstring>

LxFIFO::LxFIFO(int size) : data(static_cast<size_t>(size)), size(size) {}

void LxFIFO::ClearBuffer() {
    writeIndex = 0;
    readIndex = 0;
    error = 0;
}

int LxFIFO::GetCount() const {
    // Each index is loaded once, so that the comparison and the subtraction work on the same pair.
    // With size 16, write index 2 and read index 14 the count is 16 - 14 + 2 = 4.
    const int w = writeIndex, r = readIndex;
    return w >= r ? w - r : size - r + w;
}

int LxFIFO::Put(unsigned char* bytes, int count) {
    if (count <= 0)
        return 0;
    // One slot stays free because equal indices mean empty: size 16 holds at most 15 bytes. A
    // block that does not fit is dropped whole and is noted in error only.
    if (GetRestCount() <= count) {
        error = 2;
        return count;
    }
    const int w = writeIndex;
    const int first = std::min(count, size - w);
    std::memcpy(&data[static_cast<size_t>(w)], bytes, static_cast<size_t>(first));
    std::memcpy(data.data(), bytes + first, static_cast<size_t>(count - first));
    // Moved after the copy, so a reader in another thread does not count bytes that are not yet
    // stored.
    writeIndex = (w + count) % size;
    return count;
}

int LxFIFO::Get(unsigned char* buffer, int count) {
    const int n = std::min(count, GetCount());
    if (n <= 0)
        return 0;
    const int r = readIndex;
    const int first = std::min(n, size - r);
    // A null buffer discards the bytes.
    if (buffer) {
        std::memcpy(buffer, &data[static_cast<size_t>(r)], static_cast<size_t>(first));
        std::memcpy(buffer + first, data.data(), static_cast<size_t>(n - first));
    }
    readIndex = (r + n) % size;
    return n;
}

CPortTransfer::CPortTransfer(int capacity)
    : pSendFifo(std::make_unique<LxFIFO>(capacity)), pReceiveFifo(std::make_unique<LxFIFO>(capacity)),
      iCapacity(capacity) {}

CPortTransfer::~CPortTransfer() {
    StopThread();
}

int CPortTransfer::SetEmpfangen() {
    return 1;
}

int CPortTransfer::StartThread(void (*function)(void*), void*) {
    // An ended thread still counts as running until StopThread has joined it.
    if (receiverThread.joinable()) {
        iLastError = 183;
        return 0;
    }
    iLastError = 0;
    receiverThread = std::thread(function, this);
    return 1;
}

// Gives no stop signal: the call blocks until the thread function returns.
unsigned long CPortTransfer::StopThread() {
    iLastError = 0;
    if (receiverThread.joinable())
        receiverThread.join();
    return 0;
}

void CPortTransfer::ClearFifo(Direction direction) {
    if (direction != dirReceive)
        pSendFifo->ClearBuffer();
    if (direction != dirSend)
        pReceiveFifo->ClearBuffer();
}

int CPortTransfer::UpdateBuffer(unsigned char*, int) {
    return 0;
}
