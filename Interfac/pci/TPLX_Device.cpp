/*
 * Drives a board behind a PLX bridge through plx::Api: opens it, moves data by DMA and reaches its
 * mailboxes and doorbells. Opening configures the bridge, attaches the doorbell interrupt and
 * starts a thread. That thread re-arms the interrupt, hands the doorbell and mailbox 2 to a latch,
 * releases a semaphore and sets an optional listener; callers wait on the semaphores and fetch the
 * length from the latch. criticalSection serialises open, close and DMA, while plain register
 * access runs without it. vOpenDriver must come first: register and DMA calls throw while the
 * device is closed, whereas the latch queries return 0 or null.
 */
#include "Interfac/pci/TPLX_Device.h"

#include "services/LxTime.h"
#include "services/TLanguage.h"
#include "services/lxguard.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
constexpr const char* kUnit = "TPLX_Device";

// This code covers more than a closed device: a board that was not found, a refused target
// activation and a failed board reset carry it too, so the text is needed to tell them apart.
constexpr unsigned long kErrNotOpen = 0xe9028005;
constexpr unsigned long kErrArbitration = 0xe9028006;
constexpr unsigned long kErrDma = 0xe9028007;
constexpr unsigned long kErrMailboxRead = 0xe9028008;
constexpr unsigned long kErrMailboxWrite = 0xe9028009;
constexpr unsigned long kErrMemoryRegion = 0xe902800a;
constexpr unsigned long kErrDoorbellWrite = 0xe902800b;
constexpr unsigned long kErrDoorbellRead = 0xe902800c;

using Text = TLanguage::TLanguageString;
const Text kNoDevice("kein PLX-Device gefunden", "no PLX-Device found");
const Text kArbitration("DMA_ARBIT konnte nicht geschrieben werden", "failed to write DMA_ARBIT");
const Text kDmaFailed("Fehler beim DMA-Transfer", "DMA-transfer failed");
const Text kCommonBuffer("Fehler beim Zugriff auf den CommonDMABuffer", "failed access common dma buffer");
const Text kMailbox("MailBox-Zugriff", "mail box access");
const Text kTarget("Target Aktivierung", "activate target");
const Text kMemoryRegion("Fehler beim Zugriff auf den virtuellen Adressraum",
                         "failed to get drivers virtual address space");
const Text kDoorbell("Doorbell-Zugriff", "Doorbell-Access");
const Text kCloseFailed("Device kann nicht geschlossen werden", "error closing device");
const Text kThreadStuck("Doorbell-Thread endet nicht", "doorbell thread does not end");
const Text kBoardReset("Board-Reset fehlgeschlagen", "board reset failed");

// vOpenDriver keeps only this bit of the local bus descriptor and sets the rest from
// kArbitrationValue: 0x00234567 becomes 0x200000 | 0xF101 = 0x0020F101. The DMA arbitration
// register, in contrast, keeps its old bits and gains only kDmaArbitrationBit.
constexpr std::uint32_t kArbitrationKeep = 0x200000;
constexpr std::uint32_t kArbitrationValue = 0xF101;
constexpr std::uint32_t kDmaArbitrationBit = 0x100;
constexpr std::uint32_t kClearAll = 0xFFFFFFFF;
// Mailbox 1 is set to 0 on closing, mailbox 2 brings the block length and is cleared by the
// doorbell thread, and mailbox 4 takes the 1 or 0 of the target activation.
constexpr unsigned int kCloseMailbox = 1;
constexpr unsigned int kLengthMailbox = 2;
constexpr unsigned int kTargetMailbox = 4;
constexpr int kBlockChannelAttempts = 5;
// Also bounds how long the doorbell thread takes to see its terminated flag when no stop event
// could be created.
constexpr int kInterruptWaitMs = 100;
constexpr int kMemorySpace = 2;

// Registers the error and returns its code, so callers write "throw fail(...)" and the exception
// is a plain unsigned long, the type the destructor catches.
unsigned long fail(unsigned long code, int line, const Text& text) {
    return lx::error(code, kUnit, line, "%s", text());
}

bool ok(plx::Status status) {
    return status == plx::kPlxStatusOk;
}

// Waits for the interrupt descriptor: 1 readable, 0 time-out, -1 unusable or stopped.
int waitReadable(int fd, int timeoutMs, int stopFd = -1) {
    // With stopFd at -1 only the first entry is polled. A wait broken by a signal counts as a
    // time-out, so callers simply poll again.
    pollfd entries[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int n = poll(entries, stopFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    if (n == 0)
        return 0;
    // The stop descriptor is checked before the interrupt, so a pending interrupt cannot delay the
    // end of the thread.
    if (stopFd >= 0 && entries[1].revents != 0)
        return -1;
    return (entries[0].revents & (POLLERR | POLLNVAL)) ? -1 : (entries[0].revents & POLLIN) ? 1 : 0;
}

// Reads until a read fails, which needs a non-blocking descriptor: on a blocking one the read
// after the last event would hang the doorbell thread.
void drainEvent(int fd) {
    std::uint64_t value;
    while (read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
    }
}

} // namespace

// --- doorbell thread -------------------------------------------------------------------------

TPLX_DoorbellThread::TPLX_DoorbellThread(std::shared_ptr<plx::Api> api, plx::Handle device,
                                         std::shared_ptr<Semaphores> semaphores, int interruptEvent)
    : state_(std::make_shared<State>()),
      thread_([state = state_](const std::atomic<bool>& terminated) { run(*state, terminated); },
              plat::Thread::Priority::TimeCritical) {
    // The thread is created suspended and must not be started before these fields are filled,
    // because run reads them without a lock. The lambda owns its own reference to State, so the
    // thread can outlive this object.
    state_->api = std::move(api);
    state_->device = device;
    state_->semaphores = std::move(semaphores);
    state_->interruptEvent = interruptEvent;
    state_->stopEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// Only signals the end and does not wait for it; stopDoorbellThread does the waiting before it
// destroys the object.
TPLX_DoorbellThread::~TPLX_DoorbellThread() {
    Terminate();
}

// Runs when the last owner lets go, be it the thread or a holder of the latch. Closing the
// descriptor earlier could leave an abandoned thread polling a number that the system has given to
// another file.
TPLX_DoorbellThread::State::~State() {
    if (stopEvent >= 0)
        ::close(stopEvent);
}

// Sets the flag and then makes the stop event readable, which cuts a running interrupt wait short.
// The event is never read back, so it stays readable and calling this twice does no harm.
void TPLX_DoorbellThread::Terminate() {
    thread_.Terminate();
    const std::uint64_t one = 1;
    if (state_->stopEvent >= 0 && write(state_->stopEvent, &one, sizeof one) < 0) {
        // The flag alone ends the thread at its next interrupt wait.
    }
}

// run holds the same mutex while it sets the listener, so once this returns the thread no longer
// touches the previous one. A null listener turns the notification off.
void TPLX_DoorbellThread::vSetListener(std::shared_ptr<plat::Event> listener) {
    std::lock_guard lock(state_->listenerMutex);
    state_->listener = std::move(listener);
}

// Fetches the doorbell bits and prepares the next interrupt. The value must be read before the
// register is cleared, or the bits would be lost. False means that a bridge call failed, and run
// then ends the thread.
bool TPLX_DoorbellThread::rearm(State& state, unsigned long& doorbell) {
    const plx::Api& api = *state.api;
    std::uint32_t value = 0;
    if (!ok(api.RegisterDoorbellRead(state.device, &value)))
        return false;
    doorbell = value;
    if (!ok(api.RegisterWrite(state.device, plx::kPlxRegIopToPciDoorbell, kClearAll)))
        return false;
    // Old events are drained before the interrupt is enabled again; draining afterwards could
    // swallow a new interrupt and leave the thread waiting for it.
    drainEvent(state.interruptEvent);
    std::int32_t event = -1;
    const plx::Interrupt interrupt{plx::kPlxIntrDoorbell | plx::kPlxIntrPciMain};
    return ok(api.IntrAttach(state.device, interrupt, &event)) &&
           ok(api.IntrEnable(state.device, &interrupt));
}

void TPLX_DoorbellThread::run(State& state, const std::atomic<bool>& terminated) {
    // A board that stops answering ends the thread; waits on its events then time out.
    while (!terminated) {
        // The wait ends on an interrupt, on the stop event or after 100 ms. An unusable descriptor
        // gives -1 as the stop event does, and ends the thread too.
        const int ready = waitReadable(state.interruptEvent, kInterruptWaitMs, state.stopEvent);
        if (ready < 0)
            return;
        if (ready == 0)
            continue;
        unsigned long doorbell = 0;
        if (!rearm(state, doorbell))
            return;
        std::uint32_t mailbox2 = 0;
        if (!ok(state.api->RegisterMailboxRead(state.device, kLengthMailbox, &mailbox2)))
            return;
        // Mailbox 2 is cleared before the length is published: once the host has taken the
        // block, the board may announce the next one there.
        if (mailbox2 != 0 && !ok(state.api->RegisterMailboxWrite(state.device, kLengthMailbox, 0)))
            return;
        // The latch gets both values before a semaphore is released, so a caller woken by the
        // semaphore finds them already recorded. The latch also decides which semaphore is raised;
        // for any other result nobody is woken.
        const auto signal = state.latch.onInterrupt(doorbell, mailbox2);
        if (signal == plx::DoorbellLatch::Signal::Mailbox) {
            state.semaphores->mailbox.release();
        } else if (signal == plx::DoorbellLatch::Signal::Doorbell) {
            state.semaphores->doorbell.release();
        } else {
            continue;
        }
        // Follows the release, as does the listener, so whoever reacts to either finds the
        // semaphore already raised.
        state.latch.signalled();
        std::lock_guard lock(state.listenerMutex);
        if (state.listener)
            state.listener->set();
    }
}

// --- device ----------------------------------------------------------------------------------

TPLX_Device::TPLX_Device(unsigned char localBusType) : ucLocalBusType(localBusType == 1 ? 1 : 2) {}

TPLX_Device::~TPLX_Device() {
    try {
        // A destructor must not let an exception out. The virtual call resolves to this class's
        // own vCloseDevice here, even when the object was of a derived class.
        vCloseDevice();
    } catch (unsigned long) {
        // The failure stays registered for whoever looks.
    }
}

// The line comes from the calling method, so the registered location names the operation that was
// tried on the closed device and not this helper.
void TPLX_Device::requireOpen(int line) {
    if (!bOpen)
        throw lx::error(kErrNotOpen, kUnit, line, nullptr);
}

// Does nothing when already open. The members that describe an open device are set only after the
// thread has started, so a failed step leaves bOpen false. A missing common buffer is no failure
// here: it only makes block DMA refuse, until vpGetDMABufferAddress succeeds in fetching it. The
// listener set earlier is passed to the new thread before it starts.
void TPLX_Device::vOpenDriver() {
    LX_GUARDED({
        std::lock_guard lock(criticalSection);
        if (bOpen)
            return;
        if (!api)
            api = plx::loadApi();
        plx::DeviceLocation location{-1, -1, -1, -1};
        plx::Handle handle = 0;
        if (!ok(api->PciDeviceOpen(&location, &handle)))
            throw fail(kErrNotOpen, __LINE__, kNoDevice);
        // Closes the device again when a later step fails.
        struct CloseOnFailure {
            plx::Api& api;
            plx::Handle handle;
            // Cleared only after the doorbell thread has started. The guard is declared before the
            // thread object, so on a failure the thread object is destroyed first and the handle
            // closed after it.
            bool armed = true;
            ~CloseOnFailure() {
                if (armed)
                    api.PciDeviceClose(handle);
            }
        } closeOnFailure{*api, handle};

        std::uint32_t descriptor = 0;
        if (!ok(api->RegisterRead(handle, plx::kPlxRegLocalBusDescriptor, &descriptor)) ||
            !ok(api->RegisterWrite(handle, plx::kPlxRegLocalBusDescriptor,
                                   (descriptor & kArbitrationKeep) | kArbitrationValue)))
            throw fail(kErrArbitration, __LINE__, kArbitration);
        std::uint32_t arbitration = 0;
        if (!ok(api->RegisterRead(handle, plx::kPlxRegDmaArbitration, &arbitration)) ||
            !ok(api->RegisterWrite(handle, plx::kPlxRegDmaArbitration, arbitration | kDmaArbitrationBit)))
            throw fail(kErrArbitration, __LINE__, kArbitration);

        commonBuffer = {};
        if (!ok(api->PciCommonBufferGet(handle, &commonBuffer)))
            commonBuffer = {};

        std::int32_t event = -1;
        const plx::Interrupt interrupt{plx::kPlxIntrDoorbell | plx::kPlxIntrPciMain};
        if (!ok(api->IntrAttach(handle, interrupt, &event)) || !ok(api->IntrEnable(handle, &interrupt)))
            throw fail(kErrDoorbellWrite, __LINE__, kDoorbell);

        auto semaphores = std::make_shared<TPLX_DoorbellThread::Semaphores>();
        auto thread = std::make_unique<TPLX_DoorbellThread>(api, handle, semaphores, event);
        thread->vSetListener(pListener);
        if (!thread->Start())
            throw fail(kErrDoorbellWrite, __LINE__, kDoorbell);
        closeOnFailure.armed = false;
        hDevice = handle;
        iInterruptEvent = event;
        pSemaphores = std::move(semaphores);
        pDoorbellThread = std::move(thread);
        bOpen = true;
    });
}

// Called with criticalSection held. Waits up to kThreadStopMs; a thread that is still running then
// is abandoned and reported through stopped, and its shared State stays alive for it. Without a
// thread, stopped is true.
void TPLX_Device::stopDoorbellThread(bool& stopped) {
    stopped = true;
    if (!pDoorbellThread)
        return;
    pDoorbellThread->Terminate();
    if (!pDoorbellThread->WaitFor(kThreadStopMs)) {
        pDoorbellThread->Abandon();
        stopped = false;
    }
    pDoorbellThread.reset();
}

// Closing a closed device does nothing. Errors are thrown only after the thread is gone, the
// handle closed and bOpen false, so the device counts as closed even when this throws. If both the
// mailbox and the thread fail, only the mailbox failure is reported.
void TPLX_Device::vCloseDevice() {
    LX_GUARDED({
        std::lock_guard lock(criticalSection);
        if (!bOpen)
            return;
        // The thread is stopped and the device closed even when the board refuses the mailbox.
        const bool mailboxWritten = ok(api->RegisterMailboxWrite(hDevice, kCloseMailbox, 0));
        bool threadStopped = true;
        stopDoorbellThread(threadStopped);
        api->PciDeviceClose(hDevice);
        hDevice = 0;
        iInterruptEvent = -1;
        commonBuffer = {};
        bOpen = false;
        if (!mailboxWritten)
            throw fail(kErrMailboxWrite, __LINE__, kCloseFailed);
        if (!threadStopped) {
            // Called just to register the error; the exception is the value of lx::trace, which
            // adds the text about the stuck thread.
            fail(kErrMailboxWrite, __LINE__, kCloseFailed);
            throw lx::trace(kUnit, __LINE__, "%s", kThreadStuck());
        }
    });
}

bool TPLX_Device::bIsOpen() {
    return bOpen;
}

void TPLX_Device::sglTransfer(void* buffer, unsigned long localAddress, unsigned long count, int mode,
                              std::uint32_t direction, int line) {
    requireOpen(line);
    // A count of 0 succeeds before the buffer is checked, so a null buffer is accepted with it.
    if (count == 0)
        return;
    // The transfer descriptor has 32-bit fields. Without this check a count of 0x100000000 would
    // be cut to 0 by the casts below.
    if (!buffer || count > 0xFFFFFFFFul || localAddress > 0xFFFFFFFFul)
        throw fail(kErrDma, line, kDmaFailed);
    // Held for the whole transfer, so SGL and block transfers exclude each other and vCloseDevice
    // cannot take the handle away in the middle.
    std::lock_guard lock(criticalSection);
    bDMABusy = true;
    // Resets the flag on the throwing paths as well; being declared after the lock, it does so
    // before the lock is released.
    struct ClearBusy {
        std::atomic<bool>& busy;
        ~ClearBusy() { busy = false; }
    } clearBusy{bDMABusy};
    const plx::DmaChannelDescriptor descriptor{static_cast<std::uint32_t>(mode)};
    if (!ok(api->DmaSglChannelOpen(hDevice, kSglChannel, &descriptor)))
        throw fail(kErrDma, line, kDmaFailed);
    const plx::DmaTransfer transfer{reinterpret_cast<std::uintptr_t>(buffer),
                                    static_cast<std::uint32_t>(localAddress),
                                    static_cast<std::uint32_t>(count), direction};
    if (!ok(api->DmaSglTransfer(hDevice, kSglChannel, &transfer, 0))) {
        // After a failed transfer the channel is aborted and closed before the throw, so that the
        // next call can open it again.
        api->DmaControl(hDevice, kSglChannel, plx::kPlxDmaAbort);
        api->DmaSglChannelClose(hDevice, kSglChannel);
        throw fail(kErrDma, line, kDmaFailed);
    }
    api->DmaSglChannelClose(hDevice, kSglChannel);
}

void TPLX_Device::vTargetToUserSglDMATransfer(void* buffer, unsigned long localAddress, unsigned long count,
                                              int mode) {
    LX_GUARDED({ sglTransfer(buffer, localAddress, count, mode, plx::kPlxDmaLocalToHost, __LINE__); });
}

void TPLX_Device::vUserToTargetSglDMATransfer(void* buffer, unsigned long localAddress, unsigned long count,
                                              int mode) {
    LX_GUARDED({ sglTransfer(buffer, localAddress, count, mode, plx::kPlxDmaHostToLocal, __LINE__); });
}

// Takes no host pointer: the descriptor carries address 0 and the count is limited by the size of
// the common buffer. Unlike in sglTransfer, the buffer check comes before the test for 0, so even
// an empty transfer fails without a common buffer.
void TPLX_Device::blockTransfer(unsigned long localAddress, unsigned long count, int mode,
                                std::uint32_t direction, int line) {
    requireOpen(line);
    std::lock_guard lock(criticalSection);
    if (commonBuffer.userAddress == 0 || count > commonBuffer.size || localAddress > 0xFFFFFFFFul)
        throw fail(kErrDma, line, kCommonBuffer);
    if (count == 0)
        return;
    bDMABusy = true;
    struct ClearBusy {
        std::atomic<bool>& busy;
        ~ClearBusy() { busy = false; }
    } clearBusy{bDMABusy};
    const plx::DmaChannelDescriptor descriptor{static_cast<std::uint32_t>(mode)};
    bool opened = false;
    // Up to five tries with 1 ms between them, so a channel that stays occupied fails after four
    // pauses, about 4 ms, during which the lock is held.
    for (int attempt = 0; attempt < kBlockChannelAttempts && !opened; ++attempt) {
        if (attempt > 0)
            SleepMS(1);
        opened = ok(api->DmaBlockChannelOpen(hDevice, kBlockChannel, &descriptor));
    }
    if (!opened)
        throw fail(kErrDma, line, kDmaFailed);
    const plx::DmaTransfer transfer{0, static_cast<std::uint32_t>(localAddress),
                                    static_cast<std::uint32_t>(count), direction};
    if (!ok(api->DmaBlockTransfer(hDevice, kBlockChannel, &transfer, 0))) {
        api->DmaControl(hDevice, kBlockChannel, plx::kPlxDmaAbort);
        api->DmaBlockChannelClose(hDevice, kBlockChannel);
        throw fail(kErrDma, line, kDmaFailed);
    }
    api->DmaBlockChannelClose(hDevice, kBlockChannel);
}

void TPLX_Device::vTargetToUserBlockDMATransfer(unsigned long localAddress, unsigned long count, int mode) {
    LX_GUARDED({ blockTransfer(localAddress, count, mode, plx::kPlxDmaLocalToHost, __LINE__); });
}

void TPLX_Device::vUserToTargetBlockDMATransfer(unsigned long localAddress, unsigned long count, int mode) {
    LX_GUARDED({ blockTransfer(localAddress, count, mode, plx::kPlxDmaHostToLocal, __LINE__); });
}

// Waits on the mailbox semaphore, which the doorbell thread raises when the latch answers Mailbox.
// No lock is taken, so a long wait does not hold up transfers or closing. If the thread has ended
// by itself, nothing raises the semaphore any more.
bool TPLX_Device::WaitForGrabEvent(int timeoutMs) {
    LX_GUARDED({
        requireOpen(__LINE__);
        return pSemaphores->mailbox.wait(timeoutMs);
    });
}

// The counterpart for the doorbell semaphore; one interrupt raises either this one or the mailbox
// semaphore, not both.
bool TPLX_Device::WaitForPCIEvent(int timeoutMs) {
    LX_GUARDED({
        requireOpen(__LINE__);
        return pSemaphores->doorbell.wait(timeoutMs);
    });
}

bool TPLX_Device::WaitForImageEvent(int timeoutMs) {
    LX_GUARDED({
        requireOpen(__LINE__);
        return pSemaphores->image.wait(timeoutMs);
    });
}

void TPLX_Device::vActivateIDISKTarget(bool active) {
    LX_GUARDED({
        requireOpen(__LINE__);
        if (!ok(api->RegisterMailboxWrite(hDevice, kTargetMailbox, active ? 1 : 0))) {
            // Registers the mailbox error first; the lx::trace value thrown next adds which
            // operation was under way.
            fail(kErrNotOpen, __LINE__, kMailbox);
            throw lx::trace(kUnit, __LINE__, "%s", kTarget());
        }
    });
}

unsigned long TPLX_Device::ulGetMailBoxValue(unsigned int mailbox) {
    LX_GUARDED({
        requireOpen(__LINE__);
        std::uint32_t value = 0;
        if (!ok(api->RegisterMailboxRead(hDevice, mailbox, &value)))
            throw fail(kErrMailboxRead, __LINE__, kMailbox);
        return static_cast<unsigned long>(value);
    });
}

// Only the low 32 bits reach the mailbox: 0x100000001 is written as 1. The mailbox number is
// passed on without a range check here.
void TPLX_Device::vSetMailBoxValue(unsigned int mailbox, unsigned long value) {
    LX_GUARDED({
        requireOpen(__LINE__);
        if (!ok(api->RegisterMailboxWrite(hDevice, mailbox, static_cast<std::uint32_t>(value))))
            throw fail(kErrMailboxWrite, __LINE__, kMailbox);
    });
}

void TPLX_Device::vSetPciToIopDoorbell(unsigned long value) {
    LX_GUARDED({
        requireOpen(__LINE__);
        if (!ok(api->RegisterDoorbellSet(hDevice, static_cast<std::uint32_t>(value))))
            throw fail(kErrDoorbellWrite, __LINE__, kDoorbell);
    });
}

// Drops the mailbox signals gathered so far. The length held by the latch is not touched;
// ulTakeLastLength clears that.
void TPLX_Device::vResetGrabEvent() {
    LX_GUARDED({
        requireOpen(__LINE__);
        pSemaphores->mailbox.drain();
    });
}

unsigned char TPLX_Device::GetLocalBusType() {
    return ucLocalBusType;
}

// An address of 0 for this space counts as a failure, so a returned pointer is never null. It
// belongs to the open device and must not be used after closing.
void* TPLX_Device::vpGetMemoryRegion() {
    LX_GUARDED({
        requireOpen(__LINE__);
        plx::VirtualAddresses addresses{};
        if (!ok(api->PciBaseAddressesGet(hDevice, &addresses)) || addresses.space[kMemorySpace] == 0)
            throw fail(kErrMemoryRegion, __LINE__, kMemoryRegion);
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(addresses.space[kMemorySpace]));
    });
}

unsigned long TPLX_Device::ulReadIopToPciDoorbell() {
    LX_GUARDED({
        requireOpen(__LINE__);
        std::uint32_t value = 0;
        if (!ok(api->RegisterDoorbellRead(hDevice, &value)))
            throw fail(kErrDoorbellRead, __LINE__, kDoorbell);
        return static_cast<unsigned long>(value);
    });
}

// Tries again to fetch the common buffer when opening did not get one. The lock keeps this from
// changing commonBuffer while a block transfer checks it.
void* TPLX_Device::vpGetDMABufferAddress() {
    LX_GUARDED({
        requireOpen(__LINE__);
        std::lock_guard lock(criticalSection);
        if (commonBuffer.userAddress == 0 && !ok(api->PciCommonBufferGet(hDevice, &commonBuffer)))
            commonBuffer = {};
        if (commonBuffer.userAddress == 0)
            throw fail(kErrDma, __LINE__, kCommonBuffer);
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(commonBuffer.userAddress));
    });
}

// The register clears the bits that are written as 1, so all ones clear the whole doorbell.
void TPLX_Device::vClearIopToPciDoorbell() {
    LX_GUARDED({
        requireOpen(__LINE__);
        if (!ok(api->RegisterWrite(hDevice, plx::kPlxRegIopToPciDoorbell, kClearAll)))
            throw fail(kErrDoorbellWrite, __LINE__, kDoorbell);
    });
}

// Empties the semaphore only; the doorbell register itself is cleared by vClearIopToPciDoorbell.
void TPLX_Device::vResetPciEvent() {
    LX_GUARDED({
        requireOpen(__LINE__);
        pSemaphores->doorbell.drain();
    });
}

// Shows the bits rung through vSetPciToIopDoorbell that the board has not taken yet; 0 means that
// the next doorbell can be rung.
unsigned long TPLX_Device::ulGetPciToIopDoorbell() {
    LX_GUARDED({
        requireOpen(__LINE__);
        std::uint32_t value = 0;
        if (!ok(api->RegisterRead(hDevice, plx::kPlxRegPciToIopDoorbell, &value)))
            throw fail(kErrDoorbellRead, __LINE__, kDoorbell);
        return static_cast<unsigned long>(value);
    });
}

// Does not throw on a closed device but returns 0, and leaves the length in place. Since a DMA
// transfer holds the same lock, the call can wait for a running one.
unsigned long TPLX_Device::ulGetLastLength() {
    std::lock_guard lock(criticalSection);
    return pDoorbellThread ? pDoorbellThread->latch().lastLength() : 0;
}

unsigned long TPLX_Device::ulTakeLastLength() {
    std::lock_guard lock(criticalSection);
    return pDoorbellThread ? pDoorbellThread->latch().takeLength() : 0;
}

// The pointer shares ownership of the thread's whole State and stays valid after closing. Every
// open builds a new State, so a latch fetched earlier gets no news from a reopened device and must
// be fetched again.
std::shared_ptr<plx::DoorbellLatch> TPLX_Device::pGetDoorbellLatch() {
    std::lock_guard lock(criticalSection);
    return pDoorbellThread ? pDoorbellThread->sharedLatch() : nullptr;
}

// Polls the interrupt descriptor directly without reading the event from it. A time-out and an
// unusable descriptor both give false.
bool TPLX_Device::bWaitForDoorBellEvent(int timeoutMs) {
    LX_GUARDED({
        requireOpen(__LINE__);
        return waitReadable(iInterruptEvent, timeoutMs) > 0;
    });
}

// Leaves bOpen set and the doorbell thread running; the registers written by vOpenDriver are not
// written again here.
void TPLX_Device::vPCIReset() {
    LX_GUARDED({
        requireOpen(__LINE__);
        if (!ok(api->PciBoardReset(hDevice)))
            throw fail(kErrNotOpen, __LINE__, kBoardReset);
    });
}

// Gives 0 without a doorbell thread, which a caller cannot tell from a count of 0.
unsigned long TPLX_Device::ulGetLastCycleCount() {
    std::lock_guard lock(criticalSection);
    return pDoorbellThread ? pDoorbellThread->latch().takeCycleCount() : 0;
}

// Remembered for later opens and handed to a running thread at once.
void TPLX_Device::vSetEventListener(std::shared_ptr<plat::Event> listener) {
    std::lock_guard lock(criticalSection);
    pListener = std::move(listener);
    if (pDoorbellThread)
        pDoorbellThread->vSetListener(pListener);
}

// Can be false while bIsOpen is still true, because run returns by itself when a bridge call fails
// and does not close the device.
bool TPLX_Device::bIsDoorbellThreadRunning() {
    std::lock_guard lock(criticalSection);
    return pDoorbellThread && pDoorbellThread->bIsRunning();
}
