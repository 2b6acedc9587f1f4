#pragma once
// A measuring board behind a PLX PCI bridge, driven through the bridge library: opening, DMA
// between host memory and the board's local address space, mailboxes, doorbells, and three
// events that the doorbell thread raises from the board's interrupts.
#include "Interfac/pci/PlxApi.h"
#include "Interfac/pci/PlxDoorbellLatch.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "platform/Semaphore.h"
#include "platform/Thread.h"

#include <atomic>
#include <memory>
#include <mutex>

// The high-priority thread that turns the board's doorbell interrupts into events. Created
// suspended; everything it uses is shared with it, so a thread that does not end in time can be
// let go safely.
class TPLX_DoorbellThread {
public:
    static constexpr long kMaxCount = 0x0FFFFFFF;
    struct Semaphores {
        plat::CountingSemaphore doorbell{0, kMaxCount};
        plat::CountingSemaphore mailbox{0, kMaxCount};
        plat::CountingSemaphore image{0, kMaxCount};
    };

    TPLX_DoorbellThread(std::shared_ptr<plx::Api> api, plx::Handle device,
                        std::shared_ptr<Semaphores> semaphores, int interruptEvent);
    ~TPLX_DoorbellThread();
    TPLX_DoorbellThread(const TPLX_DoorbellThread&) = delete;
    TPLX_DoorbellThread& operator=(const TPLX_DoorbellThread&) = delete;

    bool Start() { return thread_.Start(); }
    // Ends the thread at its next wait without waiting out the interrupt wait.
    void Terminate();
    bool WaitFor(int timeoutMs) { return thread_.WaitFor(timeoutMs); }
    void Abandon() { thread_.Abandon(); }
    // False once the thread has ended, also when it ended by itself because the board failed.
    bool bIsRunning() const { return thread_.Running(); }

    plx::DoorbellLatch& latch() { return state_->latch; }
    // The latch, kept alive for its holder also when the thread is let go.
    std::shared_ptr<plx::DoorbellLatch> sharedLatch() { return {state_, &state_->latch}; }
    // Set whenever the thread signals one of the semaphores.
    void vSetListener(std::shared_ptr<plat::Event> listener);

private:
    struct State {
        std::shared_ptr<plx::Api> api;
        plx::Handle device;
        std::shared_ptr<Semaphores> semaphores;
        int interruptEvent;
        int stopEvent = -1; // readable once terminated
        plx::DoorbellLatch latch;
        ~State();
        std::mutex listenerMutex;
        std::shared_ptr<plat::Event> listener;
    };
    static void run(State& state, const std::atomic<bool>& terminated);
    static bool rearm(State& state, unsigned long& doorbell);

    std::shared_ptr<State> state_;
    plat::Thread thread_;
};

class TPLX_Device {
public:
    // Local bus type 2: byte-wide; 1: 16-bit with one data byte per 16-bit word.
    explicit TPLX_Device(unsigned char localBusType = 2);
    // Closes an open device; a failure stays registered.
    virtual ~TPLX_Device();
    TPLX_Device(const TPLX_Device&) = delete;
    TPLX_Device& operator=(const TPLX_Device&) = delete;

    virtual void vOpenDriver();
    virtual void vCloseDevice();
    virtual bool bIsOpen();
    virtual void vTargetToUserSglDMATransfer(void* buffer, unsigned long localAddress, unsigned long count,
                                             int mode);
    virtual void vUserToTargetSglDMATransfer(void* buffer, unsigned long localAddress, unsigned long count,
                                             int mode);
    virtual void vTargetToUserBlockDMATransfer(unsigned long localAddress, unsigned long count, int mode);
    virtual void vUserToTargetBlockDMATransfer(unsigned long localAddress, unsigned long count, int mode);
    virtual bool WaitForGrabEvent(int timeoutMs);
    virtual bool WaitForPCIEvent(int timeoutMs);
    virtual bool WaitForImageEvent(int timeoutMs);
    virtual void vActivateIDISKTarget(bool active);
    virtual unsigned long ulGetMailBoxValue(unsigned int mailbox);
    virtual void vSetMailBoxValue(unsigned int mailbox, unsigned long value);
    virtual void vSetPciToIopDoorbell(unsigned long value);
    virtual void vResetGrabEvent();
    virtual unsigned char GetLocalBusType();
    virtual void* vpGetMemoryRegion();
    virtual unsigned long ulReadIopToPciDoorbell();
    virtual void* vpGetDMABufferAddress();
    virtual void vClearIopToPciDoorbell();
    virtual void vResetPciEvent();
    virtual unsigned long ulGetPciToIopDoorbell();
    virtual unsigned long ulGetLastLength();
    virtual bool bWaitForDoorBellEvent(int timeoutMs);
    virtual void vPCIReset();
    virtual unsigned long ulGetLastCycleCount();

    // The last mailbox-2 length, cleared in the same step (0 when none arrived since).
    unsigned long ulTakeLastLength();
    // The latch of the doorbell thread, whose signals count the board's interrupts; null while
    // the device is closed.
    std::shared_ptr<plx::DoorbellLatch> pGetDoorbellLatch();
    // An event set whenever the doorbell thread signals; kept across opens.
    void vSetEventListener(std::shared_ptr<plat::Event> listener);
    bool bIsDoorbellThreadRunning();
    bool bIsDMABusy() const { return bDMABusy; }
    bool bGetCommonBufferMode() const { return bCommonBufferMode; }
    void vSetCommonBufferMode(bool on) { bCommonBufferMode = on; }

    // Deadline for the doorbell thread to end when the device closes.
    static constexpr int kThreadStopMs = 2000;
    static constexpr unsigned int kSglChannel = 3;
    static constexpr unsigned int kBlockChannel = 0;

private:
    void requireOpen(int line);
    void sglTransfer(void* buffer, unsigned long localAddress, unsigned long count, int mode,
                     std::uint32_t direction, int line);
    void blockTransfer(unsigned long localAddress, unsigned long count, int mode, std::uint32_t direction,
                       int line);
    void stopDoorbellThread(bool& stopped);

    unsigned char ucLocalBusType;
    std::atomic<bool> bOpen{false};
    plx::Handle hDevice = 0;
    std::shared_ptr<TPLX_DoorbellThread::Semaphores> pSemaphores;
    std::unique_ptr<TPLX_DoorbellThread> pDoorbellThread;
    plat::CriticalSection criticalSection;
    std::atomic<bool> bDMABusy{false};
    std::atomic<bool> bCommonBufferMode{false};

    std::shared_ptr<plx::Api> api;
    int iInterruptEvent = -1;
    plx::CommonBuffer commonBuffer{};
    std::shared_ptr<plat::Event> pListener;
};
