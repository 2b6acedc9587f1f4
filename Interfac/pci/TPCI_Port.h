#pragma once
// Byte-stream port to the firmware of the PCI measuring board: blocks of up to 250 bytes go
// through fixed local addresses by scatter-gather DMA, announced by mailboxes and doorbells. A
// communication thread of its own moves the send FIFO to the board and the board's blocks into
// the receive FIFO.
#include "Interfac/pci/PciBlockLayout.h"
#include "Interfac/pci/TPLX_Device.h"
#include "Interfac/serial/CPortTransfer.h"
#include "services/lxexception.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TPCI_Port : public CPortTransfer {
public:
    static constexpr int kCapacity = 8192;
    // Deadline for the board to take a doorbell before the next one, and for the thread to end.
    static constexpr int kBoardTimeoutMs = 100;
    static constexpr int kBoardSpinUs = 50;
    static constexpr int kBoardPollMinUs = 20;
    static constexpr int kBoardPollMaxUs = 1000;
    static constexpr int kThreadStopMs = 2000;

    // Local bus type of the board, handed to the device: 2 byte-wide (default), 1 16-bit.
    explicit TPCI_Port(unsigned char localBusType = 2);
    ~TPCI_Port() override;

    // Opens the device and starts the communication thread; the device number is not used (the
    // first board found is opened). Fails with "PCI-Thread nicht gestartet" while a thread runs.
    bool PCICommunicationStart(unsigned int deviceNumber);
    // Ends the thread (within kThreadStopMs) and closes the device.
    void PCICommunicationStop();

    bool IsValid() override;
    int GetLastError() override { return lastError_; }
    int WaitEvent() override { return 0; }
    // While communication is active: sends pending data, collects received data, returns 1.
    // Returns 0 once communication has stopped.
    int CheckForEvent(int wait) override;
    using CPortTransfer::ReadBlock;
    using CPortTransfer::WriteBlock;
    // One byte from the receive FIFO: 1, or 0 when it is empty.
    int ReadBlock(unsigned char* buffer, int count, int wait) override;
    // Stores the bytes in the send FIFO when its free room is larger than count; else 0.
    int WriteBlock(unsigned char* data, int count, int unused) override;
    int ResetError() override { return 1; }
    int UpdateBuffer(unsigned char* unused, int unusedCount) override;
    void vSetUserTag(unsigned int) override {}

    // Sends up to 250 bytes of the send FIFO as one block; returns the bytes sent.
    int WriteData();
    // Copies the pending result with this identifier: its length, 0 when none, -1 when the buffer
    // is too small. A result longer than the result area fails (0x900000).
    int iGetResultBuffer(unsigned char* buffer, int size, unsigned long id);
    void vSetUserMail(int which, unsigned long value);
    unsigned long ulReadUserMail(int which);
    void vSetPciTrigger(unsigned long value);
    // Copies at most count error words and returns the error count the board reported.
    unsigned long ulGetExecutionError(unsigned long* words, unsigned long count);
    void vResetError();
    // Writes one block straight to the send area (no doorbell); more than 250 bytes fail.
    void vWriteBufferToTarget(unsigned char* data, int count);
    void vResetPCISystem();

    TPLX_Device* GetPLX_Device() { return pDevice.get(); }
    void* vpGetMemoryRegion();
    bool GetBMDMA();
    void SetBMDMA(bool on);
    void* GetBMDMABase();
    unsigned long ulGetAktCycleCount();
    void vActivateTargetPCI(bool active);
    void SetThreadState(bool running);
    bool GetThreadState() const { return bThreadRunning; }

    // A failure that ended the communication thread: written to standard error when it happens
    // and thrown (with its code, message and locations, and the location "PCI-Thread") by the next
    // operation the owner calls that may fail: start, stop, result, mails, trigger, execution
    // errors, writing to the target, reset. Reported once. True while one waits to be reported.
    bool bHasThreadFailure();

    // Faults seen on the way, counted up to their maximum: lengths from the board beyond the
    // block, failed transfers and doorbells the board did not take in time.
    unsigned long ulGetRefusedLengthCount() const { return ulRefusedLengths; }
    unsigned long ulGetTransferErrorCount() const { return ulTransferErrors; }

private:
    static void communicationThread(void* port);
    void iOpen();
    TPLX_Device& device();
    const pci::BusLayout& layout() const { return pci::busLayout(ucLocalBusType); }
    using Lock = std::unique_lock<plat::CriticalSection>;
    // Waits (kBoardTimeoutMs) until the board has taken the last doorbell; counts a time-out. The
    // board raises no interrupt for taking one, but one for the block it sends after taking it:
    // the doorbell is read under the lock, and between readings the lock is given up, for a yield
    // during the first kBoardSpinUs, then for waits that grow from kBoardPollMinUs to
    // kBoardPollMaxUs and end at the doorbell thread's next signal.
    // The lock is held again on return, with the doorbell free when true.
    bool waitForBoard(Lock& lock);
    // Rings the host-to-board doorbell once the board has taken the previous one.
    bool ringDoorbell(Lock& lock, unsigned long value);
    // Keeps the registered error of the ended thread for the owner and clears the registration.
    void vKeepThreadFailure();
    // Throws a kept thread failure once.
    void vReportThreadFailure(int line);
    static void countUp(std::atomic<unsigned long>& counter);
    void transferFailed(int errorCode);
    void receiveBlock();
    bool waitForThreadState(bool running, int timeoutMs);

    unsigned char ucLocalBusType;
    std::unique_ptr<TPLX_Device> pDevice;
    plat::CriticalSection criticalSection;
    std::atomic<bool> bCommunicationActive{false};
    std::atomic<bool> bOpened{false};
    std::atomic<bool> bThreadRunning{false};
    std::atomic<bool> bResultPending{false};
    std::atomic<bool> bBusy{false};

    std::shared_ptr<plat::Event> pWake = std::make_shared<plat::Event>();
    std::mutex threadStateMutex;
    std::condition_variable threadStateChanged;
    unsigned long ulPendingLength = 0; // a block that waits for room in the receive FIFO
    bool bAckPending = false;          // the board waits for the receive area to be free again
    std::atomic<unsigned long> ulRefusedLengths{0};
    std::atomic<unsigned long> ulTransferErrors{0};

    struct ThreadFailure {
        unsigned long code = 0;
        std::string message;
        std::vector<lx::ErrorLocation> locations;
    };
    std::mutex failureMutex;
    std::optional<ThreadFailure> threadFailure;
    std::mutex boardWaitMutex;
    std::condition_variable boardWait; // woken when communication stops
};
