/*
 * Exchanges blocks as frames over a port, a confirmed one being settled by a one-byte answer.
 * WriteBlock sets block type and start byte in the shared frame format, sends, then reads the
 * answer through ReadBlock. ReadBlock takes a frame from the receive FIFO, checks and unpacks it,
 * and answers through WriteBlock without asking for an acknowledgement, which ends the mutual
 * calls. An answer sent while reading leaves the format set to the acknowledgement type.
 */
#include "Interfac/serial/TCommunication.h"

#include "Interfac/serial/CPortTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.3 ms left gives 1 and only a reached deadline gives 0. The cap keeps long waits
// within an int.
int msUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// Releases the frame format's transfer lock on every exit.
class TransferLock {
public:
    explicit TransferLock(TTransferData& format) : format_(format) {
        // Not recursive: a thread already holding the lock would wait here for ever. WriteBlock
        // does not take it, so ReadBlock can answer while holding it.
        while (!format_.bTryTransdataLock())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TransferLock() { format_.ClrTransdataLock(); }
    TransferLock(const TransferLock&) = delete;
    TransferLock& operator=(const TransferLock&) = delete;

private:
    TTransferData& format_;
};

} // namespace

TCommunication::TCommunication(CPortTransfer* port, TTransferData* format) : port_(port), format_(format) {}

TCommunication::~TCommunication() = default;

int TCommunication::SetCommPort(CPortTransfer* port) {
    port_ = port;
    return 0;
}

int TCommunication::IsSomethingToReceive() {
    return port_ ? port_->GetReceiveFifo()->GetCount() : 0;
}

void TCommunication::ClearFifo() {
    if (port_)
        port_->ClearFifo(CPortTransfer::dirReceive);
}

void TCommunication::clearBothFifos() {
    port_->ClearFifo(CPortTransfer::dirBoth);
}

int TCommunication::WriteBlockPort(unsigned char* data, int count) {
    return port_ ? port_->WriteBlock(data, count, 0) : 0;
}

void TCommunication::acknowledge(unsigned char answer) {
    WriteBlock(&answer, 1, 0, false, kBlockAck);
}

int TCommunication::WriteBlock(unsigned char* data, int count, unsigned char target, bool waitForAck,
                               unsigned char blockType) {
    // Senden takes a 16-bit length, so a larger count would be cut. Zero is allowed and sends a
    // frame without data.
    if (!port_ || !format_ || count < 0 || count > 0xFFFF)
        return -1;
    if (blockType == kBlockClear) {
        clearBothFifos();
        waitForAck = false;
    }
    format_->SetBlockType(blockType);
    // The receiver picks its check by the start byte, so it must match the check Senden appends.
    switch (format_->GetCheckMethod()) {
    case TTransferData::CM_CRC16:
        format_->SetID(TTransferData::kStartCrc);
        break;
    case TTransferData::CM_SUM16:
        format_->SetID(TTransferData::kStartSum);
        break;
    default:
        format_->SetID(TTransferData::kStartNoCheck);
        break;
    }
    // Each call builds the frame anew and advances the frame counter, so a repeat carries the next
    // number.
    auto send = [&] {
        return format_->Senden(port_, data, static_cast<unsigned short>(count), target,
                               TTransferData::PM_NONE, nullptr) != 0;
    };
    if (!send())
        return -1;
    if (!waitForAck)
        return count;

    auto deadline = Clock::now() + std::chrono::milliseconds(sendTimeOutAck_);
    while (Clock::now() < deadline) {
        const int before = port_->GetReceiveFifo()->GetCount();
        unsigned char reply = 0;
        unsigned char type = kBlockAck;
        // Asks for the acknowledgement type only: a data frame in front stays in the FIFO and
        // gives 0.
        if (ReadBlock(&reply, 1, false, false, &type, 0) == 1) {
            if (reply == kAck)
                return count;
            if (reply == kNak) {
                if (!send())
                    break;
                deadline = Clock::now() + std::chrono::milliseconds(sendTimeOutAck_);
            }
            continue;
        }
        if (port_->bIsReceiverGone())
            break;
        // Nothing usable yet (or another frame in front): wait for more bytes, not for a tick.
        port_->WaitForData(before + 1, msUntil(deadline));
    }
    // Empties the FIFOs so that an answer already stored cannot be taken for that of the next
    // block.
    clearBothFifos();
    port_->ResetError();
    return -1;
}

int TCommunication::ReadBlock(unsigned char* buffer, int count, bool, bool sendAck, unsigned char* blockType,
                              unsigned char target) {
    if (!port_ || !format_ || !buffer || count < 0)
        return -1;
    LxFIFO& fifo = *port_->GetReceiveFifo();
    if (fifo.GetCount() == 0 && port_->WaitForData(1, 1) == 0)
        return 0;
    TransferLock lock(*format_);

    // A frame never exceeds the receive FIFO, whatever count the caller asks for.
    const int header = format_->GetMinDataLen();
    const int wanted = std::min(count, port_->GetCapacity());
    const int frameSize = wanted + header + (format_->bHasBlockType() ? 1 : 0) +
                          (format_->GetCheckMethod() != TTransferData::CM_NONE ? 2 : 0);
    // Three spare bytes cover the largest frameSize: 100 wanted bytes and a 5-byte header give at
    // most 100 + 5 + 1 + 2 = 108.
    std::vector<unsigned char> work(static_cast<std::size_t>(wanted + header + 3));
    const unsigned char expected = blockType ? *blockType : 0;
    const bool noWait = expected == kBlockClear || expected == kBlockUnconfirmed;

    int received = 0;
    bool good = false;
    // A NAK is what brings a repeat, so without answers there is one attempt. At 4000 ms, seven
    // attempts can wait about 7 * 2000 ms.
    const int attempts = sendAck ? 7 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(receiveTimeOutAck_ / 2);
        unsigned char type = expected;
        for (;;) {
            type = expected;
            const int stored = fifo.GetCount();
            received = format_->GetBuffer(port_, work.data(), frameSize, &type, target, nullptr);
            if (received != 0)
                break;
            // Another type is in front: its type goes to the caller and no NAK is sent.
            if (expected != 0 && type != expected) {
                if (blockType)
                    *blockType = type;
                return 0;
            }
            if (noWait || msUntil(deadline) == 0 || port_->bIsReceiverGone())
                break;
            port_->WaitForData(stored + 1, msUntil(deadline));
        }
        good = received > 0 && format_->CheckBuffer(work.data(), received);
        if (blockType && received > 0)
            *blockType = type;
        // These types leave the loop before any answer, even when their check failed.
        if (received > 0 && (type == kBlockClear || type == kBlockUnconfirmed))
            break;
        if (sendAck) {
            if (good) {
                acknowledge(kAck);
                break;
            }
            // Clearing must precede the NAK; afterwards it could discard the NAK itself or the
            // start of the repeated frame.
            clearBothFifos();
            acknowledge(kNak);
            if (port_->bIsReceiverGone())
                break; // nothing more can come
            continue;
        }
        // A frame that failed its check has already left the FIFO; this discards one that never
        // became complete.
        if (received <= 0)
            clearBothFifos();
        break;
    }
    if (received <= 0 || !good)
        return -1;
    // At most count bytes are copied; the data length tells the caller when the frame was longer.
    const int length = format_->ExtraktData(work.data(), received);
    std::memcpy(buffer, work.data(), static_cast<std::size_t>(std::min(length, count)));
    return length;
}
