/*
 * Joins three parties: callers that fill and empty the software FIFOs, the thread that serves
 * them, and the registers behind ioPort. Callers start with ECPCommunicationStart and finish with
 * ECPCommunicationStop, exchanging data through WriteBlock and ReadBlock in between. The atomic
 * flags carry start, activity and stop between caller and thread, while registerLock guards the
 * register sequences and the direction.
 */
#pragma once
// A PC parallel port in extended-capabilities mode (IEEE 1284 ECP) as a byte-stream port: a
// thread of its own moves bytes between the port's hardware FIFO and the send and receive FIFOs,
// switching the direction as needed. The same class offers a simple trigger in standard mode.
#include "Interfac/lpt/TIOPort.h"
#include "Interfac/serial/CPortTransfer.h"

#include <atomic>
#include <mutex>

class CECP_Port : public CPortTransfer {
public:
    // Selectors, not addresses: the constructor turns them into 0x278 or 0x378.
    enum BASE_ADR { LPT_278 = 1, LPT_378 = 2 };
    enum PORT_TYPE { PORT_ECP = 1, PORT_SPP_TRIGGER = 3 };
    static constexpr int kCapacity = 500000;
    static constexpr int kHardwareFifoDepth = 16;

    CECP_Port(CECP_Port::BASE_ADR base, CECP_Port::PORT_TYPE type);
    ~CECP_Port() override;

    bool ECPCommunicationStart(unsigned int deviceNumber);
    void ECPCommunicationStop();
    void Initialize();
    void Open();
    void Close();

    bool SetECPMode();
    void SetPS2Mode();
    void SetSPPMode();
    int SetEPPMode() { return 0; }
    bool ChangeToForward();
    bool ChangeToReverse();
    bool Fifo_Empty();
    bool Fifo_Full();

    // True once Initialize has succeeded; Close doesn't reset it, so bIsActive is the one to ask
    // whether the link is up.
    bool IsValid() override { return bInitialised; }
    int GetLastError() override { return lastError_; }
    int WaitEvent() override { return 0; }
    int CheckForEvent(int wait) override;
    using CPortTransfer::ReadBlock;
    using CPortTransfer::WriteBlock;
    int ReadBlock(unsigned char* buffer, int count, int wait) override;
    int WriteBlock(unsigned char* data, int count, int wait) override;
    int ResetError() override { return 1; }
    void ClearFifo(CPortTransfer::Direction direction) override;
    int UpdateBuffer(unsigned char* buffer, int count) override;
    void vSetUserTag(unsigned int) override {}

    bool GetECPAction();
    void vSetRunning(bool running) { bRunning = running; }
    bool bGetRunning() const { return bRunning; }
    // Setting true ends the thread after its current pass; it doesn't wait for that.
    void vSetTerminated(bool terminated) { bTerminated = terminated; }
    bool bGetTerminated() const { return bTerminated; }

    bool blInitSPPTrigger(unsigned char value, unsigned int deviceNumber);
    bool blGetSPPTriggerSignal();
    unsigned char ucReadSPPData();

    int iGetBaseAddress() const { return iBaseAddress; }
    bool bConfigBBit7() const { return bConfigB7; }
    bool bIsReverse() const { return bReverse; }
    bool bIsActive() const { return bActive; }
    // Access through this reference bypasses registerLock and can fall into the middle of a mode
    // change by the thread.
    TIOPort& GetIOPort() { return ioPort; }

private:
    static void ecpThread(void* port);
    void threadLoop();
    bool WriteData();
    void setMode(unsigned char mode);
    bool waitForStatus(unsigned char mask, unsigned long timeoutMs);
    void raisePriority();
    LxFIFO& sendFifo() { return sendFifo_; }
    LxFIFO& receiveFifo() { return receiveFifo_; }

    TIOPort ioPort;
    PORT_TYPE portType;
    int iBaseAddress;
    bool bConfigB7 = false;
    bool bInitialised = false;
    std::atomic<bool> bActive{false};
    std::atomic<bool> bRunning{false};
    std::atomic<bool> bTerminated{false};
    std::atomic<bool> bThreadStarted{false};
    // Direction last established by a completed handshake; written under registerLock.
    bool bReverse = false;
    // Passes left without sleeping; set by sending or receiving, counted down by GetECPAction.
    int iActivityCounter = 0;
    bool bLowered = true; // the thread starts at normal priority
    // Recursive because locked methods call one another: ClearFifo holds it while SetPS2Mode and
    // SetECPMode take it again.
    std::recursive_mutex registerLock;
};
