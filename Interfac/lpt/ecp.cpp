/*
 * Moves bytes between the software FIFOs and the port registers, which are reached through ioPort.
 * ECPCommunicationStart opens the driver, Initialize tests and configures the chip, and Open
 * enters ECP mode and starts the thread; each step relies on the one before. The thread then
 * alternates CheckForEvent, which sends if bytes are waiting and otherwise receives, with
 * GetECPAction, which decides whether it may sleep. Mode and direction changes hold registerLock,
 * so a caller and the thread can't interleave them. For PORT_SPP_TRIGGER no thread is started, and
 * the SPP methods at the end work on the registers directly.
 */
#include "Interfac/lpt/ecp.h"

#include "platform/ThreadPriority.h"
#include "services/LxTime.h"
#include "services/lxguard.h"

#include <algorithm>

namespace {
constexpr const char* kUnit = "ecp";
constexpr unsigned long kErrEcp = 0xe9027008;

// Register offsets from the base address.
constexpr int kData = 0;
constexpr int kStatus = 1;
constexpr int kControl = 2;
constexpr int kFifo = 0x400; // configuration A in configuration mode
constexpr int kConfigB = 0x401;
constexpr int kEcr = 0x402;

// ECR mode field.
constexpr unsigned char kModeSpp = 0x00;
constexpr unsigned char kModePs2 = 0x20;
constexpr unsigned char kModeEcp = 0x60;
// All three mode bits set. In this mode the addresses at 0x400 and 0x401 reach the configuration
// registers instead of the FIFO.
constexpr unsigned char kModeConfig = 0xE0;
constexpr unsigned char kModeMask = 0xE0;
constexpr unsigned char kEcrFifoEmpty = 0x01;
constexpr unsigned char kEcrFifoFull = 0x02;

constexpr unsigned char kStatusSelect = 0x10;
constexpr unsigned char kStatusAck = 0x40;
// Active low: clearing the bit asks for the reverse direction, setting it asks for forward.
constexpr unsigned char kControlReverseRequest = 0x04; // nInit
constexpr unsigned char kControlSelectIn = 0x08;
constexpr unsigned char kControlInput = 0x20;

constexpr unsigned long kReadyTimeoutMs = 5000;
constexpr unsigned long kDirectionTimeoutMs = 1000;
// Passes the thread makes without sleeping after the last activity; receiving keeps it awake
// longer than sending.
constexpr int kSendIdlePasses = 20;
constexpr int kReceiveIdlePasses = 50;
// Consecutive polls that find the hardware FIFO full before WriteData gives up; each byte or block
// written starts the count again.
constexpr int kFruitlessPolls = 10;
} // namespace

CECP_Port::CECP_Port(CECP_Port::BASE_ADR base, CECP_Port::PORT_TYPE type)
    : CPortTransfer(kCapacity), portType(type), iBaseAddress(base == LPT_278 ? 0x278 : 0x378) {}

CECP_Port::~CECP_Port() {
    // The thread uses this object: it ends here, before the base is torn down.
    bTerminated = true;
    StopThread();
}

void CECP_Port::ecpThread(void* port) {
    static_cast<CECP_Port*>(port)->threadLoop();
}

void CECP_Port::threadLoop() {
    bRunning = true;
    // Set after bRunning, so once Open has seen this flag, a later wait for bRunning to drop can't
    // mistake a thread that has yet to start for one that has ended.
    bThreadStarted = true;
    try {
        lx::guarded(kUnit, __LINE__, [&] {
            do {
                CheckForEvent(0);
                // Sleeps only when no recent traffic was seen, which keeps transfers fast without
                // using up the processor on an idle port.
                if (!GetECPAction())
                    SleepMS(1);
            } while (!bTerminated);
        });
    } catch (...) {
        lx::ErrorMessageBox();
        lx::deleteError();
    }
    // Reached after an exception as well; otherwise ECPCommunicationStop would wait forever for a
    // thread that is gone.
    bRunning = false;
}

bool CECP_Port::ECPCommunicationStart(unsigned int deviceNumber) {
    LX_GUARDED({
        ioPort.OpenDriver(0, deviceNumber, WRT_DRIVER_STANDARD);
        Initialize();
        Open();
        return true;
    });
}

// Closes the port first, so further thread passes do nothing, then ends the thread. registerLock
// must not be held during the wait, because the thread needs it to finish its pass. bTerminated is
// cleared again at the end, or the next thread would stop after a single pass.
void CECP_Port::ECPCommunicationStop() {
    LX_GUARDED({
        if (bActive)
            Close();
        bTerminated = true;
        while (bRunning)
            SleepMS(1);
        StopThread();
        bTerminated = false;
    });
}

// Detects the chip by writing 0x34 to the ECR and expecting 0x35 back: bit 0 reports an empty FIFO
// and reads as 1 although 0 was written. It then enters configuration mode, records whether bit 7
// of configuration B can be set, clears that bit, and sets the three bit field 0x70 of
// configuration A to 0x10. The chip is left in configuration mode; Open moves it on.
void CECP_Port::Initialize() {
    LX_GUARDED({
        std::lock_guard lock(registerLock);
        ioPort.outportb(iBaseAddress + kEcr, 0x34);
        if (ioPort.inportb(iBaseAddress + kEcr) != 0x35)
            throw lx::error(kErrEcp, kUnit, __LINE__, "Kein ECP-Port vorhanden");
        ioPort.outportb(iBaseAddress + kEcr, kModeConfig | 0x10);
        const unsigned char configB = ioPort.inportb(iBaseAddress + kConfigB);
        ioPort.outportb(iBaseAddress + kConfigB, static_cast<unsigned char>(configB | 0x80));
        bConfigB7 = (ioPort.inportb(iBaseAddress + kConfigB) & 0x80) != 0;
        ioPort.outportb(iBaseAddress + kConfigB, static_cast<unsigned char>(configB & 0x7F));
        const unsigned char configA = ioPort.inportb(iBaseAddress + kFifo);
        ioPort.outportb(iBaseAddress + kFifo, static_cast<unsigned char>((configA & 0x8F) | 0x10));
        bInitialised = true;
    });
}

// Does nothing unless the port is of type PORT_ECP and Initialize has completed. The way from
// configuration to ECP mode goes through PS/2 mode, since the extended modes may not be switched
// directly into one another. If the device doesn't raise its select line within kReadyTimeoutMs,
// it throws with bActive still false and no thread started.
void CECP_Port::Open() {
    LX_GUARDED({
        if (portType != PORT_ECP || !bInitialised)
            return;
        {
            std::lock_guard lock(registerLock);
            SetPS2Mode();
            SetECPMode();
            const unsigned char control = ioPort.inportb(iBaseAddress + kControl);
            ioPort.outportb(iBaseAddress + kControl,
                            static_cast<unsigned char>((control & ~kControlSelectIn) | 0x02));
            if (!waitForStatus(kStatusSelect, kReadyTimeoutMs))
                throw lx::error(kErrEcp, kUnit, __LINE__, "Geraet nicht bereit, kein ECP-Mode möglich");
            bReverse = false;
        }
        bActive = true;
        bThreadStarted = false;
        if (!StartThread(&CECP_Port::ecpThread, nullptr)) {
            // Takes back the flag set just before, so the port doesn't count as active without a
            // thread to serve it.
            bActive = false;
            throw lx::error(kErrEcp, kUnit, __LINE__, "ECP-Thread nicht gestartet");
        }
        while (!bThreadStarted)
            SleepMS(1);
    });
}

// Holding the lock throughout means the thread is between passes. bActive is cleared last because
// ChangeToForward refuses an inactive port.
void CECP_Port::Close() {
    LX_GUARDED({
        std::lock_guard lock(registerLock);
        const unsigned char control = ioPort.inportb(iBaseAddress + kControl);
        ioPort.outportb(iBaseAddress + kControl, static_cast<unsigned char>(control | kControlSelectIn));
        ChangeToForward();
        SetSPPMode();
        bActive = false;
    });
}

// Replaces the three mode bits and keeps the lower five: ECR 0x35 with kModeEcp becomes 0x15 |
// 0x60 = 0x75. Callers hold registerLock, as this is a read followed by a write.
void CECP_Port::setMode(unsigned char mode) {
    const unsigned char ecr = ioPort.inportb(iBaseAddress + kEcr);
    ioPort.outportb(iBaseAddress + kEcr, static_cast<unsigned char>((ecr & 0x1F) | mode));
}

bool CECP_Port::SetECPMode() {
    LX_GUARDED({
        std::lock_guard lock(registerLock);
        const unsigned char control = ioPort.inportb(iBaseAddress + kControl);
        ioPort.outportb(iBaseAddress + kControl, static_cast<unsigned char>(control & ~0x03));
        setMode(kModeEcp);
        return (ioPort.inportb(iBaseAddress + kEcr) & kModeMask) != 0;
    });
}

void CECP_Port::SetPS2Mode() {
    LX_GUARDED({
        std::lock_guard lock(registerLock);
        setMode(kModePs2);
    });
}

void CECP_Port::SetSPPMode() {
    LX_GUARDED({
        std::lock_guard lock(registerLock);
        setMode(kModeSpp);
    });
}

// Waits until at least one bit of mask is set. The status is tested before the clock, so a bit
// that is already set succeeds at once. Callers keep registerLock meanwhile, which holds up the
// thread for as long as the timeout.
bool CECP_Port::waitForStatus(unsigned char mask, unsigned long timeoutMs) {
    const unsigned long start = lx::timeGetTime();
    while ((ioPort.inportb(iBaseAddress + kStatus) & mask) == 0) {
        if (lx::timeGetTime() - start >= timeoutMs)
            return false;
        SleepMS(1);
    }
    return true;
}

// Turns the port round for receiving. It needs an active port and an empty hardware FIFO, since
// the mode change would discard bytes still on their way out. The input bit is set in PS/2 mode
// because the direction can't be changed while in ECP mode. bReverse is set last, so a handshake
// that times out still counts as forward and is tried again on a later pass.
bool CECP_Port::ChangeToReverse() {
    LX_GUARDED({
        std::lock_guard lock(registerLock);
        if (bReverse)
            return true;
        if (!bActive || !Fifo_Empty())
            return false;
        const unsigned char control = ioPort.inportb(iBaseAddress + kControl);
        ioPort.outportb(iBaseAddress + kControl,
                        static_cast<unsigned char>(control & ~kControlReverseRequest));
        if (!waitForStatus(kStatusAck, kDirectionTimeoutMs))
            return false;
        SetPS2Mode();
        const unsigned char input = ioPort.inportb(iBaseAddress + kControl);
        ioPort.outportb(iBaseAddress + kControl, static_cast<unsigned char>(input | kControlInput));
        SetECPMode();
        bReverse = true;
        return true;
    });
}

// Mirrors ChangeToReverse. A result of false leaves bReverse set, which lets CheckForEvent empty
// the hardware FIFO first and try again on its next pass.
bool CECP_Port::ChangeToForward() {
    LX_GUARDED({
        std::lock_guard lock(registerLock);
        if (!bReverse)
            return true;
        // Bytes received but not yet read would be lost by the mode change.
        if (!bActive || !Fifo_Empty())
            return false;
        const unsigned char control = ioPort.inportb(iBaseAddress + kControl);
        ioPort.outportb(iBaseAddress + kControl,
                        static_cast<unsigned char>(control | kControlReverseRequest));
        if (!waitForStatus(kStatusAck, kDirectionTimeoutMs))
            return false;
        SetPS2Mode();
        const unsigned char output = ioPort.inportb(iBaseAddress + kControl);
        ioPort.outportb(iBaseAddress + kControl, static_cast<unsigned char>(output & ~kControlInput));
        SetECPMode();
        bReverse = false;
        return true;
    });
}

bool CECP_Port::Fifo_Empty() {
    LX_GUARDED({ return (ioPort.inportb(iBaseAddress + kEcr) & kEcrFifoEmpty) != 0; });
}

bool CECP_Port::Fifo_Full() {
    LX_GUARDED({ return (ioPort.inportb(iBaseAddress + kEcr) & kEcrFifoFull) != 0; });
}

// Takes one byte per call from the receive FIFO, whatever count is passed; it touches no register
// and doesn't wait.
int CECP_Port::ReadBlock(unsigned char* buffer, int, int) {
    return receiveFifo().Get(buffer, 1);
}

// Queues the whole block or nothing. The free space must exceed count: with 100 bytes free, 99 are
// accepted and 100 are refused with 0. The thread does the actual sending.
int CECP_Port::WriteBlock(unsigned char* data, int count, int) {
    if (count <= 0 || sendFifo().GetRestCount() <= count)
        return 0;
    return sendFifo().Put(data, count);
}

// The base class empties the software FIFO for the given direction. Leaving ECP mode and coming
// back then resets the hardware FIFO, which is shared by both directions.
void CECP_Port::ClearFifo(CPortTransfer::Direction direction) {
    LX_GUARDED({
        std::lock_guard lock(registerLock);
        CPortTransfer::ClearFifo(direction);
        SetPS2Mode();
        SetECPMode();
    });
}

// Acts on the calling thread, and only when bLowered shows a change is due, so busy passes don't
// repeat the system call.
void CECP_Port::raisePriority() {
    if (bLowered) {
        plat::setCurrentThreadTimeCritical(true);
        bLowered = false;
    }
}

// One pass of the thread, under the lock from start to end. Sending has precedence: the port is
// turned round to receive only when the send FIFO is empty. The result is 0 only if WriteData gave
// up, otherwise 1, also for an inactive port.
int CECP_Port::CheckForEvent(int) {
    LX_GUARDED({
        std::lock_guard lock(registerLock);
        if (!bActive)
            return 1;
        if (sendFifo().GetCount() > 0) {
            iActivityCounter = kSendIdlePasses;
            raisePriority();
            // While received bytes wait in the hardware FIFO they are read first.
            if (!ChangeToForward())
                UpdateBuffer(nullptr, 0);
            else if (!WriteData())
                return 0;
        } else {
            ChangeToReverse();
            UpdateBuffer(nullptr, 0);
        }
        return 1;
    });
}

// Counts down the passes left before the thread may rest. After a send pass sets 20, the next 20
// calls return true; the twentieth also lowers the priority, and the one after returns false, so
// the thread starts to sleep.
bool CECP_Port::GetECPAction() {
    if (iActivityCounter == 0)
        return false;
    if (--iActivityCounter == 0) {
        plat::setCurrentThreadTimeCritical(false);
        bLowered = true;
    }
    return true;
}

// Drains the send FIFO. With 40 bytes waiting and an empty hardware FIFO, 16 go as one block; the
// other 24 follow singly while there is room, or as a block again if the hardware FIFO runs empty
// with more than 16 left. Exactly 16 waiting bytes go one by one.
bool CECP_Port::WriteData() {
    int polls = 0;
    unsigned char block[kHardwareFifoDepth];
    while (sendFifo().GetCount() > 0 && polls < kFruitlessPolls) {
        if (sendFifo().GetCount() > kHardwareFifoDepth && Fifo_Empty()) {
            sendFifo().Get(block, kHardwareFifoDepth);
            ioPort.outportn(iBaseAddress + kFifo, block, kHardwareFifoDepth);
            polls = 0;
        } else if (!Fifo_Full()) {
            sendFifo().Get(block, 1);
            ioPort.outportb(iBaseAddress + kFifo, block[0]);
            polls = 0;
        } else {
            ++polls;
        }
    }
    if (polls >= kFruitlessPolls) {
        // The peripheral takes nothing: what waits to be sent is dropped with the hardware FIFO.
        ClearFifo(dirSend);
        return false;
    }
    return true;
}

// Ignores its parameters and moves received bytes into the receive FIFO. The loop asks for more
// than 17 free places, so even a full block of 16 fits: at 18 free it reads on, at 17 it stops.
int CECP_Port::UpdateBuffer(unsigned char*, int) {
    LX_GUARDED({
        std::lock_guard lock(registerLock);
        unsigned char block[kHardwareFifoDepth];
        // Bytes that do not fit stay in the hardware FIFO, which holds the peripheral back.
        while (receiveFifo().GetRestCount() > kHardwareFifoDepth + 1 && !Fifo_Empty()) {
            iActivityCounter = kReceiveIdlePasses;
            int count = 1;
            // A full FIFO is sure to hold 16 bytes, so they can be fetched in one request;
            // otherwise only one byte is known to be there.
            if (Fifo_Full()) {
                count = kHardwareFifoDepth;
                ioPort.inportn(iBaseAddress + kFifo, block, count);
            } else {
                block[0] = ioPort.inportb(iBaseAddress + kFifo);
            }
            receiveFifo().Put(block, count);
            raisePriority();
        }
        return 0;
    });
}

// Returns true if the port isn't of type PORT_SPP_TRIGGER and nothing was done, false once the
// driver is open and value stands on the data lines.
bool CECP_Port::blInitSPPTrigger(unsigned char value, unsigned int deviceNumber) {
    LX_GUARDED({
        if (portType != PORT_SPP_TRIGGER)
            return true;
        std::lock_guard lock(registerLock);
        ioPort.OpenDriver(0, deviceNumber, WRT_DRIVER_STANDARD);
        SetSPPMode();
        ioPort.outportb(iBaseAddress + kData, value);
        return false;
    });
}

// Reports the trigger while the acknowledge bit reads 0; a port of another type gives false
// without touching the hardware.
bool CECP_Port::blGetSPPTriggerSignal() {
    LX_GUARDED({
        if (portType != PORT_SPP_TRIGGER)
            return false;
        return (ioPort.inportb(iBaseAddress + kStatus) & kStatusAck) == 0;
    });
}

// Packs the five status inputs into bits 0 to 4. Bit 0x80 is taken inverted, because the port
// hardware inverts that line. Status 0x78 gives 0x1F, and status 0x80 gives 0.
unsigned char CECP_Port::ucReadSPPData() {
    LX_GUARDED({
        if (portType != PORT_SPP_TRIGGER)
            return static_cast<unsigned char>(0);
        const unsigned char status = ioPort.inportb(iBaseAddress + kStatus);
        unsigned char bits = 0;
        bits |= (status & 0x40) ? 0x01 : 0;
        bits |= (status & 0x80) ? 0 : 0x02;
        bits |= (status & 0x20) ? 0x04 : 0;
        bits |= (status & 0x10) ? 0x08 : 0;
        bits |= (status & 0x08) ? 0x10 : 0;
        return bits;
    });
}
