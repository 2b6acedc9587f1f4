/*
 * Simulates a PCI bridge board in process memory. Host calls check their pointer arguments, take
 * the mutex and check the handle before they touch registers, mailboxes, doorbells or memory. A
 * host doorbell sets bits in pciToIop_ and wakes the firmware thread; the board's answers arrive
 * as bits in iopToPci_, which can signal the event descriptor. The control methods take no handle
 * and work on the same state, so they can prepare failures or inspect the board at other times
 * too. Host calls need a successful open() first, while reset() acts only on a closed board.
 */
#include "sim/plx/PlxBoard.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace plxsim {
namespace {

constexpr std::uint32_t kLocalBusDefault = 0x00200000;

} // namespace

// A function-local static is initialised once even when several threads make the first call
// together, so they share one board.
Board& Board::instance() {
    // Never destroyed: the firmware thread and late library calls may outlive static objects.
    static Board* board = new Board;
    return *board;
}

Board::Board() : commonBuffer_(kCommonBufferBytes) {
    // One mapping of 64 MiB holds local memory first and the window directly after it. Anonymous
    // pages read as zero until written. If the mapping fails, memory_ stays null and open()
    // reports no device.
    void* memory = mmap(nullptr, kLocalBytes + kWindowBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    memory_ = memory == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(memory);
    registers_[plx::kPlxRegLocalBusDescriptor / 4] = kLocalBusDefault;
}

// --- failures, delays, call record ------------------------------------------------------------

plx::Status Board::injected(const char* entryPoint, long long argument) {
    int pause = 0;
    plx::Status status = plx::kPlxStatusOk;
    {
        std::lock_guard lock(mutex_);
        // The delay is only looked up here and slept after the lock is released, so a slow call
        // does not hold up the firmware thread or other callers.
        if (auto delay = delays_.find(entryPoint); delay != delays_.end())
            pause = delay->second;
        // Entries with the same key keep their insertion order, so the oldest one whose argument
        // matches decides. An entry with argument -1 matches whatever the call passes.
        auto [first, last] = failures_.equal_range(entryPoint);
        for (auto it = first; it != last; ++it) {
            Failure& failure = it->second;
            if (failure.argument != -1 && failure.argument != argument)
                continue;
            status = failure.status;
            // A count of 2 fails two matching calls: it drops to 1, then to 0, and the entry is
            // erased. A negative count is not decremented, so that failure lasts until reset().
            // The loop has to end after this because the erase invalidates the iterator.
            if (failure.count > 0 && --failure.count == 0)
                failures_.erase(it);
            break;
        }
    }
    if (pause > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    return status;
}

// Adds an entry beside earlier ones for the same entry point instead of replacing them. A count of
// 0 adds nothing, and a zero status is stored as kPlxStatusFailed.
void Board::fail(const char* entryPoint, long long argument, int count, std::uint16_t status) {
    std::lock_guard lock(mutex_);
    if (count != 0)
        failures_.emplace(entryPoint, Failure{argument, count, status ? status : plx::kPlxStatusFailed});
}

void Board::delay(const char* entryPoint, int milliseconds) {
    std::lock_guard lock(mutex_);
    if (milliseconds > 0)
        delays_[entryPoint] = milliseconds;
    else
        delays_.erase(entryPoint);
}

void Board::log(const char* fmt, ...) {
    std::lock_guard lock(mutex_);
    if (!logging_)
        return;
    char line[160];
    va_list args;
    va_start(args, fmt);
    // Longer text is cut to 159 characters, since the buffer also holds the terminating zero.
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    calls_ += line;
    calls_ += '\n';
}

void Board::setLogging(bool on) {
    std::lock_guard lock(mutex_);
    logging_ = on;
}

const char* Board::calls() {
    std::lock_guard lock(mutex_);
    // The copy keeps the returned pointer steady while other threads go on logging. It holds until
    // the next calls(), which rewrites the snapshot; clearCalls() leaves it alone.
    callsSnapshot_ = calls_;
    return callsSnapshot_.c_str();
}

void Board::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// --- device ------------------------------------------------------------------------------------

plx::Status Board::open(plx::DeviceLocation* location, plx::Handle* handle) {
    if (!location || !handle)
        return plx::kPlxStatusNullParam;
    std::unique_lock lock(mutex_);
    // Only one handle exists at a time: a second open() gets no device until the first is closed.
    if (!present_ || open_ || !memory_)
        return plx::kPlxStatusNoDevice;
    // Non-blocking mode matters because raiseInterrupt() writes to the descriptor with the mutex
    // held, and a blocking write there could stall the whole board.
    event_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_ < 0)
        return plx::kPlxStatusFailed;
    open_ = true;
    // Numbers are not reused between opens: the first open gives 1, the next gives 2, so a handle
    // kept from before a close() no longer passes valid().
    handle_ = nextHandle_++;
    *handle = handle_;
    interruptEnabled_ = false;
    std::fill(std::begin(sglOpen_), std::end(sglOpen_), false);
    std::fill(std::begin(blockOpen_), std::end(blockOpen_), false);
    // Started last and with the lock held, so the new thread cannot enter its loop before the
    // state above is complete.
    startFirmware();
    return plx::kPlxStatusOk;
}

plx::Status Board::close(plx::Handle handle) {
    std::unique_lock lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    // Must come before the event is closed, because the firmware may still raise an interrupt on
    // it. The mutex is released during the join so that the thread can finish its loop.
    stopFirmware(lock);
    open_ = false;
    handle_ = 0;
    interruptEnabled_ = false;
    ::close(event_);
    // raiseInterrupt() takes a negative descriptor as no event, so a doorbell rung on a closed
    // board only sets its bits.
    event_ = -1;
    return plx::kPlxStatusOk;
}

plx::Status Board::boardReset(plx::Handle handle) {
    std::unique_lock lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    std::fill(std::begin(mailboxes_), std::end(mailboxes_), 0u);
    pciToIop_ = 0;
    iopToPci_ = 0;
    toHost_.clear();
    // Without this the firmware would go on waiting for the host to acknowledge a block that the
    // reset has just discarded.
    receiveAreaFree_ = true;
    notifyFirmware();
    return plx::kPlxStatusOk;
}

plx::Status Board::baseAddresses(plx::Handle handle, plx::VirtualAddresses* addresses) {
    if (!addresses)
        return plx::kPlxStatusNullParam;
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    *addresses = {};
    // Only this entry is filled in. Window offset 0 is byte kLocalBytes of the mapping, beyond the
    // range that transfer() can reach.
    addresses->space[2] = reinterpret_cast<std::uintptr_t>(memory_ + kLocalBytes);
    return plx::kPlxStatusOk;
}

plx::Status Board::commonBuffer(plx::Handle handle, plx::CommonBuffer* buffer) {
    if (!buffer)
        return plx::kPlxStatusNullParam;
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    if (!commonBufferAvailable_)
        return plx::kPlxStatusFailed;
    *buffer = {0x10000000, reinterpret_cast<std::uintptr_t>(commonBuffer_.data()),
               static_cast<std::uint32_t>(commonBuffer_.size())};
    return plx::kPlxStatusOk;
}

plx::Status Board::registerRead(plx::Handle handle, std::uint32_t offset, std::uint32_t* value) {
    if (!value)
        return plx::kPlxStatusNullParam;
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    if (offset >= kRegisterBytes || offset % 4 != 0)
        return plx::kPlxStatusInvalidAddress;
    if (offset == plx::kPlxRegPciToIopDoorbell)
        *value = pciToIop_;
    else if (offset == plx::kPlxRegIopToPciDoorbell)
        *value = iopToPci_;
    else
        *value = registers_[offset / 4];
    return plx::kPlxStatusOk;
}

plx::Status Board::registerWrite(plx::Handle handle, std::uint32_t offset, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    if (offset >= kRegisterBytes || offset % 4 != 0)
        return plx::kPlxStatusInvalidAddress;
    // With 0x5 pending, writing 0x1 leaves 0x4. The other doorbell works the opposite way, and
    // written bits are added to those pending.
    if (offset == plx::kPlxRegIopToPciDoorbell)
        iopToPci_ &= ~value; // write 1 to clear
    else if (offset == plx::kPlxRegPciToIopDoorbell)
        pciToIop_ |= value;
    else
        registers_[offset / 4] = value;
    notifyFirmware();
    return plx::kPlxStatusOk;
}

plx::Status Board::mailboxRead(plx::Handle handle, std::uint32_t mailbox, std::uint32_t* value) {
    if (!value)
        return plx::kPlxStatusNullParam;
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    if (mailbox >= kMailboxes)
        return plx::kPlxStatusInvalidAddress;
    *value = mailboxes_[mailbox];
    return plx::kPlxStatusOk;
}

plx::Status Board::mailboxWrite(plx::Handle handle, std::uint32_t mailbox, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    if (mailbox >= kMailboxes)
        return plx::kPlxStatusInvalidAddress;
    // The firmware is not woken here. It looks at the mailboxes when it handles a doorbell, so the
    // host has to write them before ringing.
    mailboxes_[mailbox] = value;
    return plx::kPlxStatusOk;
}

plx::Status Board::doorbellRead(plx::Handle handle, std::uint32_t* value) {
    if (!value)
        return plx::kPlxStatusNullParam;
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    *value = iopToPci_;
    return plx::kPlxStatusOk;
}

plx::Status Board::doorbellSet(plx::Handle handle, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    pciToIop_ |= value;
    notifyFirmware();
    return plx::kPlxStatusOk;
}

plx::Status Board::intrAttach(plx::Handle handle, std::int32_t* event) {
    if (!event)
        return plx::kPlxStatusNullParam;
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    *event = event_;
    return plx::kPlxStatusOk;
}

plx::Status Board::intrEnable(plx::Handle handle) {
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    interruptEnabled_ = true;
    // A doorbell that rang while interrupts were off is still pending in iopToPci_, so it is
    // signalled now instead of being lost.
    raiseInterrupt();
    return plx::kPlxStatusOk;
}

void Board::raiseInterrupt() {
    if (!interruptEnabled_ || iopToPci_ == 0 || event_ < 0)
        return;
    const std::uint64_t one = 1;
    // Cleared only after a successful write; if the write fails, the interrupt stays armed for the
    // next attempt.
    if (write(event_, &one, sizeof one) == static_cast<ssize_t>(sizeof one))
        interruptEnabled_ = false; // one-shot until enabled again
}

// --- DMA ----------------------------------------------------------------------------------------

plx::Status Board::channelOpen(bool block, plx::Handle handle, std::uint32_t channel) {
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    if (channel >= 4)
        return plx::kPlxStatusInvalidChannel;
    // The two modes have separate flags, so the same channel number can be open for block and
    // scatter-gather DMA at once, but not twice in one mode.
    bool& open = block ? blockOpen_[channel] : sglOpen_[channel];
    if (open)
        return plx::kPlxStatusBusy;
    open = true;
    return plx::kPlxStatusOk;
}

plx::Status Board::channelClose(bool block, plx::Handle handle, std::uint32_t channel) {
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    if (channel >= 4)
        return plx::kPlxStatusInvalidChannel;
    bool& open = block ? blockOpen_[channel] : sglOpen_[channel];
    if (!open)
        return plx::kPlxStatusFailed;
    open = false;
    return plx::kPlxStatusOk;
}

plx::Status Board::transfer(bool block, plx::Handle handle, std::uint32_t channel,
                            const plx::DmaTransfer* transfer) {
    if (!transfer)
        return plx::kPlxStatusNullParam;
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    if (channel >= 4 || !(block ? blockOpen_[channel] : sglOpen_[channel]))
        return plx::kPlxStatusInvalidChannel;
    const std::uint64_t local = transfer->localAddress;
    const std::uint64_t count = transfer->byteCount;
    // The end may equal the limit: 0x100 bytes at 0x1FFFF00 end at 0x2000000 and pass, while one
    // byte more is refused.
    if (local + count > kLocalBytes)
        return plx::kPlxStatusInvalidAddress;
    std::uint8_t* host = nullptr;
    if (block) {
        // In block mode the host address is an offset into the common buffer, not a pointer.
        // Offset 0xFF00 with 0x100 bytes just fits.
        if (transfer->hostAddress + count > commonBuffer_.size())
            return plx::kPlxStatusInvalidAddress;
        host = commonBuffer_.data() + transfer->hostAddress;
    } else {
        // In scatter-gather mode the host address is a pointer in this process, and the data is
        // copied straight to or from it.
        host = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(transfer->hostAddress));
        if (!host)
            return plx::kPlxStatusNullParam;
    }
    if (transfer->direction == plx::kPlxDmaHostToLocal)
        std::memcpy(memory_ + local, host, count);
    else
        std::memcpy(host, memory_ + local, count);
    return plx::kPlxStatusOk;
}

plx::Status Board::dmaControl(plx::Handle handle, std::uint32_t channel, std::uint32_t command) {
    std::lock_guard lock(mutex_);
    if (!valid(handle))
        return plx::kPlxStatusInvalidHandle;
    if (channel >= 4 || command < plx::kPlxDmaPause || command > plx::kPlxDmaAbort)
        return plx::kPlxStatusInvalidChannel;
    // Nothing needs pausing or aborting, because transfer() finishes its copy before it returns.
    // Only the channel number and command range are checked.
    return plx::kPlxStatusOk;
}

// --- control ------------------------------------------------------------------------------------

void Board::reset() {
    std::unique_lock lock(mutex_);
    // An open board is left untouched, as its firmware thread is still working with this state.
    if (open_)
        return;
    present_ = true;
    commonBufferAvailable_ = true;
    std::fill(std::begin(registers_), std::end(registers_), 0u);
    registers_[plx::kPlxRegLocalBusDescriptor / 4] = kLocalBusDefault;
    std::fill(std::begin(mailboxes_), std::end(mailboxes_), 0u);
    pciToIop_ = iopToPci_ = 0;
    // Dropping the pages of a private anonymous mapping makes them read as zero without writing
    // all 64 MiB.
    if (memory_)
        madvise(memory_, kLocalBytes + kWindowBytes, MADV_DONTNEED); // zero pages again
    std::fill(commonBuffer_.begin(), commonBuffer_.end(), 0);
    failures_.clear();
    delays_.clear();
    logging_ = false;
    calls_.clear();
    busType_ = 2;
    echo_ = false;
    holdDoorbell_ = false;
    produceBytes_ = 0;
    toHost_.clear();
    received_.clear();
    receiveAreaFree_ = true;
    forcedLength_ = 0;
    blocksToHost_ = blocksFromHost_ = triggers_ = 0;
    lastTrigger_ = 0;
    resultPosted_ = false;
    postedLength_ = 0;
}

void Board::setPresent(bool present) {
    std::lock_guard lock(mutex_);
    // Only open() looks at this flag, so a board that is already open keeps working.
    present_ = present;
}

void Board::setBusType(int busType) {
    std::lock_guard lock(mutex_);
    // Any value other than 1 selects type 2. The firmware looks up its area addresses for each
    // block, so a change applies from the next one.
    busType_ = busType == 1 ? 1 : 2;
}

void Board::setCommonBufferAvailable(bool available) {
    std::lock_guard lock(mutex_);
    commonBufferAvailable_ = available;
}

std::uint32_t Board::registerValue(std::uint32_t offset) {
    std::lock_guard lock(mutex_);
    if (offset == plx::kPlxRegPciToIopDoorbell)
        return pciToIop_;
    if (offset == plx::kPlxRegIopToPciDoorbell)
        return iopToPci_;
    return offset < kRegisterBytes ? registers_[offset / 4] : 0;
}

void Board::setRegister(std::uint32_t offset, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    if (offset < kRegisterBytes)
        registers_[offset / 4] = value;
}

std::uint32_t Board::mailbox(std::uint32_t mailbox) {
    std::lock_guard lock(mutex_);
    return mailbox < kMailboxes ? mailboxes_[mailbox] : 0;
}

void Board::setMailbox(std::uint32_t mailbox, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    if (mailbox < kMailboxes)
        mailboxes_[mailbox] = value;
}

void Board::ringDoorbell(std::uint32_t value) {
    std::lock_guard lock(mutex_);
    // Bits accumulate until the host clears them through registerWrite(), even if no interrupt can
    // be raised yet.
    iopToPci_ |= value;
    raiseInterrupt();
}

void Board::readLocal(std::uint32_t address, std::uint8_t* buffer, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    // Addresses run across both halves, so 0x2000000 is the first window byte. A range past the
    // end copies nothing and leaves the buffer as it was.
    if (static_cast<std::uint64_t>(address) + count <= kLocalBytes + kWindowBytes)
        std::memcpy(buffer, memory_ + address, count);
}

void Board::writeLocal(std::uint32_t address, const std::uint8_t* data, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    if (static_cast<std::uint64_t>(address) + count <= kLocalBytes + kWindowBytes)
        std::memcpy(memory_ + address, data, count);
}

bool Board::isOpen() {
    std::lock_guard lock(mutex_);
    return open_;
}

std::uint32_t Board::pciDoorbell() {
    std::lock_guard lock(mutex_);
    return pciToIop_;
}

bool Board::interruptEnabled() {
    std::lock_guard lock(mutex_);
    return interruptEnabled_;
}

// Writes every stride-th byte: with stride 2, three bytes at 0x1800000 land at offsets 0, 2 and 4.
// The caller holds the mutex and keeps the range inside memory_.
void Board::copyIn(std::uint32_t address, const std::uint8_t* data, std::uint32_t count, int stride) {
    for (std::uint32_t i = 0; i < count; ++i)
        memory_[address + i * static_cast<std::uint32_t>(stride)] = data[i];
}

void Board::copyOut(std::uint32_t address, std::uint8_t* data, std::uint32_t count, int stride) {
    for (std::uint32_t i = 0; i < count; ++i)
        data[i] = memory_[address + i * static_cast<std::uint32_t>(stride)];
}

} // namespace plxsim
