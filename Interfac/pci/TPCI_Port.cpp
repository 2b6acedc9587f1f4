/*
 * Moves a byte stream to and from a PCI board on a thread of its own. Writers fill the send FIFO
 * and readers drain the receive FIFO; a thread cycle sends at most one block, fetches at most one
 * and acknowledges it. Both directions share one doorbell to the board, so it is rung under
 * criticalSection and only after the last ring was taken. Results, error words and user mailboxes
 * are handled on the caller's thread. An error that ends the thread is kept, and the next call
 * that checks for it throws it there.
 */
#include "Interfac/pci/TPCI_Port.h"

#include "platform/ThreadPriority.h"
#include "services/TLanguage.h"
#include "services/lxguard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

// Formats here come from the texts of both languages (constant texts chosen at run
// time), which the compiler cannot check against their arguments.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {
constexpr const char* kUnit = "TPCI_Port";

constexpr unsigned long kErrThread = 0x12345678;
constexpr unsigned long kErrResult = 0x900000;
constexpr unsigned long kErrNotOpen = 0xe9028005;
constexpr unsigned long kErrDma = 0xe9028007;
constexpr unsigned long kErrMailboxRead = 0xe9028008;
constexpr unsigned long kErrMailboxWrite = 0xe9028009;
constexpr unsigned long kErrDoorbellWrite = 0xe902800b;

constexpr unsigned int kMailErrorCount = 0;
constexpr unsigned int kMailSendFlag = 3;
constexpr unsigned int kMailResultLength = 5;
constexpr unsigned int kMailResultId = 6;
constexpr unsigned int kMailErrorReset = 7;
// Indexed by the which argument of vSetUserMail and ulReadUserMail: 0 is mailbox 5, 1 is mailbox
// 6, 2 is mailbox 7.
constexpr unsigned int kUserMails[] = {kMailResultLength, kMailResultId, kMailErrorReset};
// A block of one byte rings the same value; the difference is mailbox 3, which WriteData sets to 1
// before it sends a block.
constexpr unsigned long kReceivedDoorbell = 1;
constexpr int kEventWaitMs = 1;

using Text = TLanguage::TLanguageString;
const Text kThreadNotStarted("PCI-Thread nicht gestartet", "PCI thread not started");
const Text kThreadStuck("PCI-Thread endet nicht", "PCI thread does not end");
const Text kThreadName("PCI-Thread", "PCI thread");
const Text kThreadEnded("PCI-Thread beendet", "PCI thread ended");
const Text kResultTooLong("Ergebnis von %lu Bytes größer als der Ergebnisbereich (%lu Bytes)",
                          "result of %lu bytes larger than the result area (%lu bytes)");
const Text kBlockTooLong("Block von %d Bytes größer als der Sendebereich (%d Bytes)",
                         "block of %d bytes larger than the send area (%d bytes)");
const Text kDoorbell("Doorbell-Zugriff", "Doorbell-Access");
const Text kNoMailbox("MailBox-Zugriff: keine Mailbox für %d", "mail box access: no mail box for %d");

} // namespace

// Every type but 1 becomes 2, the same choice busLayout makes.
TPCI_Port::TPCI_Port(unsigned char localBusType)
    : CPortTransfer(kCapacity), ucLocalBusType(localBusType == 1 ? 1 : 2) {}

TPCI_Port::~TPCI_Port() {
    try {
        PCICommunicationStop();
    } catch (unsigned long) {
        // The failure stays registered; the thread is joined below in any case.
    }
    // When the stop threw because the thread was stuck, it never reached its own StopThread. The
    // flag and the wake-up are given again so the loop can end before the join.
    bCommunicationActive = false;
    pWake->set();
    StopThread();
}

// PCICommunicationStop closes the device but keeps the object, so this throws before the first
// iOpen and not after a stop.
TPLX_Device& TPCI_Port::device() {
    if (!pDevice)
        throw lx::error(kErrNotOpen, kUnit, __LINE__, nullptr);
    return *pDevice;
}

// The device object is made once and used again by later opens. bOpened is set last, so an open
// that throws does not set it.
void TPCI_Port::iOpen() {
    if (!pDevice) {
        pDevice = std::make_unique<TPLX_Device>(ucLocalBusType);
        pDevice->vSetEventListener(pWake);
    }
    pDevice->vOpenDriver();
    bOpened = true;
}

bool TPCI_Port::IsValid() {
    return bOpened && pDevice && pDevice->bIsOpen();
}

void TPCI_Port::SetThreadState(bool running) {
    {
        // Changing the state under the mutex keeps a waiter from testing the old value and then
        // sleeping through the notification.
        std::lock_guard lock(threadStateMutex);
        bThreadRunning = running;
    }
    threadStateChanged.notify_all();
}

// A thread can start and fail before the waiter looks, and the state is then false again. The
// second test lets a wait for true end once the thread is seen to be gone, and the final
// comparison turns that case into false.
bool TPCI_Port::waitForThreadState(bool running, int timeoutMs) {
    std::unique_lock lock(threadStateMutex);
    return threadStateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return bThreadRunning == running || (running && !bIsThreadRunning());
    }) && bThreadRunning == running;
}

void TPCI_Port::communicationThread(void* arg) {
    auto& port = *static_cast<TPCI_Port*>(arg);
    plat::setCurrentThreadTimeCritical(true);
    port.SetThreadState(true);
    try {
        while (port.CheckForEvent(0)) {
        }
    } catch (unsigned long) {
        // The board failed: communication ends, what waits in the send FIFO stays there. No box
        // from this thread (a form host shows them on its own thread): the owner gets the error.
        port.vKeepThreadFailure();
    }
    // The failure is kept before the state turns false, so a stop that has waited for that state
    // finds it in vReportThreadFailure.
    port.bCommunicationActive = false;
    port.SetThreadState(false);
}

void TPCI_Port::vKeepThreadFailure() {
    ThreadFailure failure{lx::getErrorCode(), lx::errorMessage(), lx::errorLocations()};
    const std::string report = lx::errorReport();
    // Deleted only now, because the copies and the report above are read from the registered
    // error.
    lx::deleteError();
    lastError_ = EIO;
    std::fprintf(stderr, "%s: %s\n", kThreadEnded(), report.c_str());
    std::lock_guard lock(failureMutex);
    threadFailure = std::move(failure);
}

// Only looks: the failure stays kept for the next call that reports it.
bool TPCI_Port::bHasThreadFailure() {
    std::lock_guard lock(failureMutex);
    return threadFailure.has_value();
}

// Throws a kept thread failure in the calling thread and does nothing when there is none. The swap
// under the mutex empties the store, so one failure is reported by one call even when several
// arrive together.
void TPCI_Port::vReportThreadFailure(int line) {
    std::optional<ThreadFailure> failure;
    {
        std::lock_guard lock(failureMutex);
        failure.swap(threadFailure);
    }
    if (!failure)
        return;
    const auto& locations = failure->locations;
    const lx::ErrorLocation first =
        locations.empty() ? lx::ErrorLocation{kUnit, line, {}} : locations.front();
    // Registers the error anew without throwing it. With three kept locations the first goes in
    // here, the other two as traces, and the throw adds a fourth that names the thread and the
    // caller's line.
    lx::error(failure->code, first.file.c_str(), first.line, failure->message.empty() ? nullptr : "%s",
              failure->message.c_str());
    for (std::size_t i = 1; i < locations.size(); ++i)
        lx::trace(locations[i].file.c_str(), locations[i].line, locations[i].text.empty() ? nullptr : "%s",
                  locations[i].text.c_str());
    throw lx::trace(kUnit, line, "%s", kThreadName());
}

// A kept failure from the last run is thrown first, and that call starts nothing; a further call
// can start. bCommunicationActive has to be true before the thread starts, because CheckForEvent
// returns 0 on a false flag and the loop would end at once. The pending notes are cleared, but the
// FIFOs are not emptied here.
bool TPCI_Port::PCICommunicationStart(unsigned int) {
    LX_GUARDED({
        vReportThreadFailure(__LINE__);
        if (bThreadRunning || bIsThreadRunning())
            throw lx::error(kErrThread, kUnit, __LINE__, "%s", kThreadNotStarted());
        iOpen();
        if (!IsValid())
            throw lx::error(kErrThread, kUnit, __LINE__, "%s", kThreadNotStarted());
        StopThread(); // a thread that ended by itself
        ulPendingLength = 0;
        bAckPending = false;
        bResultPending = false;
        bCommunicationActive = true;
        if (!StartThread(&TPCI_Port::communicationThread, nullptr) ||
            !waitForThreadState(true, kThreadStopMs)) {
            // Cleared before the join, so a thread that comes up late leaves its loop after at
            // most one cycle.
            bCommunicationActive = false;
            StopThread();
            throw lx::error(kErrThread, kUnit, __LINE__, "%s", kThreadNotStarted());
        }
        return true;
    });
}

// The flag goes down before the wake-ups, so a woken thread sees it. The device is closed only
// after the join, so the thread does not work on a closed one; if the thread does not end within
// kThreadStopMs the throw comes first and the device stays open. A thread inside waitForBoard is
// not released by the flag: it leaves when the doorbell clears or the deadline passes.
void TPCI_Port::PCICommunicationStop() {
    LX_GUARDED({
        bCommunicationActive = false;
        pWake->set();
        boardWait.notify_all();
        if (bIsThreadRunning() && !waitForThreadState(false, kThreadStopMs))
            throw lx::error(kErrThread, kUnit, __LINE__, "%s", kThreadStuck());
        StopThread();
        bOpened = false;
        if (pDevice)
            pDevice->vCloseDevice();
        // Stopped and closed: now the failure that ended the thread, if one did.
        vReportThreadFailure(__LINE__);
    });
}

// One cycle of the thread: sending comes first, then receiving. The flag is tested again at the
// end because a stop can come in the middle, and 0 ends the loop.
int TPCI_Port::CheckForEvent(int) {
    LX_GUARDED({
        if (!bCommunicationActive)
            return 0;
        WriteData();
        UpdateBuffer(nullptr, 0);
        return bCommunicationActive ? 1 : 0;
    });
}

// Fetches one byte a call, whatever count is asked for, so a caller that wants more has to loop.
int TPCI_Port::ReadBlock(unsigned char* buffer, int, int) {
    if (!buffer)
        return 0;
    return receiveFifo_.Get(buffer, 1);
}

// Takes all of the data or none. The free space must exceed count: with 250 free, 249 bytes are
// stored and 250 are refused with 0. The wake-up spares the thread the rest of its wait in
// UpdateBuffer.
int TPCI_Port::WriteBlock(unsigned char* data, int count, int) {
    if (!data || count <= 0 || sendFifo_.GetRestCount() <= count)
        return 0;
    const int stored = sendFifo_.Put(data, count);
    pWake->set();
    return stored;
}

// Stops at the largest value instead of wrapping to 0. A failed exchange reloads value, so the
// limit is tested again before each new try.
void TPCI_Port::countUp(std::atomic<unsigned long>& counter) {
    unsigned long value = counter.load();
    while (value < std::numeric_limits<unsigned long>::max() &&
           !counter.compare_exchange_weak(value, value + 1)) {
    }
}

void TPCI_Port::transferFailed(int errorCode) {
    countUp(ulTransferErrors);
    lastError_ = errorCode;
    // A failed transfer is tried again in the next cycle; its registration is not kept.
    if (lx::getErrorCode() == kErrDma)
        lx::deleteError();
}

// Called with the lock held and returns with it held, true or false, but gives it up during each
// pause. What the caller read under the lock before may have changed. True means the doorbell was
// seen at 0 under the lock just now.
bool TPCI_Port::waitForBoard(Lock& lock) {
    // The board clears its doorbell when it has taken the last ring and the block with it; a block
    // it sends then raises its interrupt, whose signal ends a pause at once.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto spinEnd = start + std::chrono::microseconds(kBoardSpinUs);
    const auto deadline = start + std::chrono::milliseconds(kBoardTimeoutMs);
    auto pause = std::chrono::microseconds(kBoardPollMinUs);
    const std::shared_ptr<plx::DoorbellLatch> latch = device().pGetDoorbellLatch();
    for (;;) {
        // Read before the doorbell: a signal that arrives between this test and the wait below
        // changes the count, and the wait returns at once.
        const std::uint64_t seen = latch ? latch->signals() : 0;
        if (device().ulGetPciToIopDoorbell() == 0)
            return true;
        // The time is tested after the doorbell, so a board that clears it during the last pause
        // still counts as in time.
        const auto now = Clock::now();
        if (now >= deadline) {
            countUp(ulTransferErrors);
            lastError_ = ETIMEDOUT;
            return false;
        }
        lock.unlock();
        if (now < spinEnd) {
            // A board at work takes its doorbell within microseconds.
            std::this_thread::yield();
        } else if (latch && bCommunicationActive) {
            // The pause doubles up to kBoardPollMaxUs and is cut at the deadline, so a slow board
            // is polled less often without stretching the timeout.
            latch->waitForSignal(seen, std::min(deadline, now + pause));
            pause = std::min(pause * 2, std::chrono::microseconds(kBoardPollMaxUs));
        } else {
            // Used without a latch or once communication is off. The notification from
            // PCICommunicationStop, or a spurious wake-up, only leads to an earlier look at the
            // doorbell.
            std::unique_lock wait(boardWaitMutex);
            boardWait.wait_until(wait, std::min(deadline, now + pause));
            pause = std::min(pause * 2, std::chrono::microseconds(kBoardPollMaxUs));
        }
        lock.lock();
    }
}

// The wait and the ring happen under one hold of the lock, so no other ring of this port slips in
// between. PlxLibrary.h describes the doorbell as bits being set: a 1 on top of a pending 250
// would read 251.
bool TPCI_Port::ringDoorbell(Lock& lock, unsigned long value) {
    if (!waitForBoard(lock))
        return false;
    device().vSetPciToIopDoorbell(value);
    return true;
}

// Sends one block of up to 250 bytes, so 600 queued bytes take three cycles: 250, 250 and 100. The
// bytes are only looked at with Snoop and leave the FIFO after the transfer has succeeded; a
// timeout or a failed transfer therefore loses nothing. The doorbell is rung last, when the block
// is already on the board, and directly, since the wait above was made under the same lock.
int TPCI_Port::WriteData() {
    LX_GUARDED({
        if (!bCommunicationActive || sendFifo_.GetCount() == 0)
            return 0;
        Lock lock(criticalSection);
        const auto& bus = layout();
        // The previous block must be taken before its area is written again.
        if (!waitForBoard(lock))
            return 0;
        device().vSetMailBoxValue(kMailResultLength, 0);
        device().vSetMailBoxValue(kMailSendFlag, 1);
        unsigned char data[pci::kBlockDataBytes];
        const int n = std::min(sendFifo_.GetCount(), pci::kBlockDataBytes);
        for (int i = 0; i < n; ++i)
            data[i] = sendFifo_.Snoop(i);
        unsigned char block[512];
        pci::packBlock(bus, data, n, block);
        try {
            // The transfer always has the full block size, 256 or 512 local bytes; the count of
            // data bytes goes to the board as the doorbell value.
            device().vUserToTargetSglDMATransfer(block, bus.sendArea,
                                                 static_cast<unsigned long>(bus.sendBlockBytes), 0);
        } catch (unsigned long code) {
            if (code != kErrDma)
                throw;
            transferFailed(EIO); // the bytes stay in the send FIFO
            // No block is announced: the board must not take the next doorbell 1 for one.
            device().vSetMailBoxValue(kMailSendFlag, 0);
            return 0;
        }
        sendFifo_.Get(nullptr, n);
        device().vSetPciToIopDoorbell(static_cast<unsigned long>(n));
        return n;
    });
}

// Handles the length in ulPendingLength, which UpdateBuffer has made nonzero. A block that is
// taken or refused clears the length and sets bAckPending. A block that has to wait leaves both as
// they are, so the next cycle comes back to it and the board is not yet released.
void TPCI_Port::receiveBlock() {
    const unsigned long length = ulPendingLength;
    if (!pci::isValidBlockLength(length)) {
        // A length beyond the block would overrun it: the block is refused, the board released.
        countUp(ulRefusedLengths);
        ulPendingLength = 0;
        bAckPending = true;
        return;
    }
    // The free space must exceed the length: a block of 250 needs 251 free.
    if (receiveFifo_.GetRestCount() <= static_cast<int>(length))
        return; // no room: the board waits until the reader has made some
    const auto& bus = layout();
    // A length of 250 gives 250 or 500 local bytes, so the 512 below hold either.
    const int count = pci::localBytes(bus, static_cast<int>(length));
    unsigned char local[512];
    try {
        device().vTargetToUserSglDMATransfer(local, bus.receiveArea, static_cast<unsigned long>(count), 0);
    } catch (unsigned long code) {
        if (code != kErrDma)
            throw;
        transferFailed(EIO); // the block stays on the board and is read again
        return;
    }
    unsigned char data[pci::kBlockDataBytes];
    // Cannot give -1 here: the length was checked above and count was derived from it for the same
    // bus.
    const int n = pci::unpackBlock(bus, local, count, length, data);
    {
        std::lock_guard lock(criticalSection);
        receiveFifo_.Put(data, n);
    }
    // Only after the bytes are in the FIFO, because the acknowledgement frees the board to write
    // its next block over this one.
    ulPendingLength = 0;
    bAckPending = true;
}

// A new length is taken only when the last block is both stored and acknowledged. For an announced
// 100 one call does it all: it skips the wait, takes the length, reads the block and rings 1. If
// the ring times out, bAckPending stays set and the next cycle only rings again, without reading
// the block twice.
int TPCI_Port::UpdateBuffer(unsigned char*, int) {
    LX_GUARDED({
        if (!bCommunicationActive)
            return 0;
        // With bytes still to send or a block announced the thread goes on at once; otherwise it
        // waits for the board.
        const bool announced = ulPendingLength == 0 && !bAckPending && device().ulGetLastLength() != 0;
        pWake->wait(sendFifo_.GetCount() > 0 || announced ? 0 : kEventWaitMs);
        if (!bResultPending && device().ulGetMailBoxValue(kMailResultLength) != 0)
            bResultPending = true;
        if (ulPendingLength == 0 && !bAckPending)
            ulPendingLength = device().ulTakeLastLength();
        if (ulPendingLength != 0)
            receiveBlock();
        if (bAckPending) {
            Lock lock(criticalSection);
            if (ringDoorbell(lock, kReceivedDoorbell))
                bAckPending = false;
        }
        return 0;
    });
}

// Returns the byte count, 0 when there is no result or it has another id, and -1 when the buffer
// is missing or too small. Mailbox 5 is cleared only after the copy, so after -1 or a failed
// transfer the result can be asked for again. On the 16-bit bus a result of 1000 bytes is read as
// 2000 local bytes.
int TPCI_Port::iGetResultBuffer(unsigned char* buffer, int size, unsigned long id) {
    LX_GUARDED({
        vReportThreadFailure(__LINE__);
        std::lock_guard lock(criticalSection);
        if (!bResultPending && device().ulGetMailBoxValue(kMailResultLength) == 0)
            return 0;
        bResultPending = true;
        if (device().ulGetMailBoxValue(kMailResultId) != id)
            return 0;
        const unsigned long length = device().ulGetMailBoxValue(kMailResultLength);
        if (length == 0) {
            // The board has no result (any more): the note of one is stale, whatever the buffer.
            bResultPending = false;
            return 0;
        }
        if (length > pci::kResultDataBytes)
            throw lx::error(kErrResult, kUnit, __LINE__, kResultTooLong(), length, pci::kResultDataBytes);
        if (!buffer || size < 0 || length > static_cast<unsigned long>(size))
            return -1;
        const auto& bus = layout();
        std::vector<unsigned char> local(length * static_cast<unsigned long>(bus.stride));
        device().vTargetToUserSglDMATransfer(local.data(), bus.resultArea, local.size(), 0);
        for (unsigned long i = 0; i < length; ++i)
            buffer[i] = local[i * static_cast<unsigned long>(bus.stride)];
        // Taken once: the board posts the next result into a cleared mailbox.
        device().vSetMailBoxValue(kMailResultLength, 0);
        bResultPending = false;
        return static_cast<int>(length);
    });
}

// The argument is an index and not a mailbox number: 1 writes mailbox 6, and 3 throws before
// anything is written.
void TPCI_Port::vSetUserMail(int which, unsigned long value) {
    LX_GUARDED({
        vReportThreadFailure(__LINE__);
        if (which < 0 || which > 2)
            throw lx::error(kErrMailboxWrite, kUnit, __LINE__, kNoMailbox(), which);
        device().vSetMailBoxValue(kUserMails[which], value);
    });
}

unsigned long TPCI_Port::ulReadUserMail(int which) {
    LX_GUARDED({
        vReportThreadFailure(__LINE__);
        if (which < 0 || which > 2)
            throw lx::error(kErrMailboxRead, kUnit, __LINE__, kNoMailbox(), which);
        return device().ulGetMailBoxValue(kUserMails[which]);
    });
}

// The value is in mailbox 5 before the ring, so the board finds it when it sees the doorbell. On a
// timeout this throws, and the mailbox has been written already.
void TPCI_Port::vSetPciTrigger(unsigned long value) {
    LX_GUARDED({
        vReportThreadFailure(__LINE__);
        Lock lock(criticalSection);
        device().vSetMailBoxValue(kMailResultLength, value);
        if (!ringDoorbell(lock, kReceivedDoorbell))
            throw lx::error(kErrDoorbellWrite, kUnit, __LINE__, "%s", kDoorbell());
    });
}

// Returns the board's count and not the number of words copied: with 300 errors and room for 64,
// 64 words are filled and 300 is returned, so a caller has to limit its loop itself. Null words
// copies nothing. The count is cleared in each case, so words left out are not offered again.
unsigned long TPCI_Port::ulGetExecutionError(unsigned long* words, unsigned long count) {
    LX_GUARDED({
        vReportThreadFailure(__LINE__);
        const unsigned long errors = device().ulGetMailBoxValue(kMailErrorCount);
        // The board's count is not trusted as a length: at most the caller's room and the area.
        const unsigned long copied = words ? std::min({errors, count, pci::kExecutionErrorWords}) : 0;
        if (copied > 0) {
            const auto* area =
                static_cast<const unsigned char*>(device().vpGetMemoryRegion()) + layout().errorOffset;
            for (unsigned long i = 0; i < copied; ++i) {
                // The words in the memory region are 32 bits wide while unsigned long may have 64,
                // so they are widened one by one.
                std::uint32_t word;
                std::memcpy(&word, area + i * sizeof word, sizeof word);
                words[i] = word;
            }
        }
        device().vSetMailBoxValue(kMailErrorCount, 0);
        return errors;
    });
}

void TPCI_Port::vResetError() {
    LX_GUARDED({
        vReportThreadFailure(__LINE__);
        device().vSetMailBoxValue(kMailErrorReset, 0);
        device().vSetMailBoxValue(kMailErrorCount, 0);
    });
}

// Only places a block in the send area: unlike WriteData it neither waits for the board nor sets
// the send flag nor rings. A failed transfer goes to the caller and is not tried again.
void TPCI_Port::vWriteBufferToTarget(unsigned char* data, int count) {
    LX_GUARDED({
        vReportThreadFailure(__LINE__);
        if (!data || count <= 0)
            return;
        if (count > pci::kBlockDataBytes)
            throw lx::error(kErrDma, kUnit, __LINE__, kBlockTooLong(), count, pci::kBlockDataBytes);
        std::lock_guard lock(criticalSection);
        const auto& bus = layout();
        unsigned char block[512];
        pci::packBlock(bus, data, count, block);
        device().vUserToTargetSglDMATransfer(block, bus.sendArea,
                                             static_cast<unsigned long>(bus.sendBlockBytes), 0);
    });
}

void TPCI_Port::vResetPCISystem() {
    LX_GUARDED({
        vReportThreadFailure(__LINE__);
        device().vPCIReset();
    });
}

// This call and the ones below go straight to the device and do not report a kept thread failure.
void* TPCI_Port::vpGetMemoryRegion() {
    LX_GUARDED({ return device().vpGetMemoryRegion(); });
}

bool TPCI_Port::GetBMDMA() {
    LX_GUARDED({ return device().bGetCommonBufferMode(); });
}

void TPCI_Port::SetBMDMA(bool on) {
    LX_GUARDED({ device().vSetCommonBufferMode(on); });
}

void* TPCI_Port::GetBMDMABase() {
    LX_GUARDED({ return device().vpGetDMABufferAddress(); });
}

unsigned long TPCI_Port::ulGetAktCycleCount() {
    LX_GUARDED({ return device().ulGetLastCycleCount(); });
}

void TPCI_Port::vActivateTargetPCI(bool active) {
    LX_GUARDED({ device().vActivateIDISKTarget(active); });
}
