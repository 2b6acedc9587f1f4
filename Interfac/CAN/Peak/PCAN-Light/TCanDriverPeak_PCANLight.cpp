/*
 * Exchanges CAN frames through a card library that has a single channel per process. The first
 * successful Init opens the card and records its bit rate, later instances join it only at the
 * same rate, and the last instance to go closes it. SendMsg holds the named Lock, copies the
 * function table into a Port and lets peak::exchange do the transfer. A non-zero iBaudRateKBit
 * marks the card as open; it is read and changed under the shared mutex.
 */
#include "Interfac/CAN/Peak/PCAN-Light/TCanDriverPeak_PCANLight.h"

#include "Interfac/CAN/Peak/PeakBitRate.h"
#include "Interfac/CAN/Peak/PeakExchange.h"
#include "Interfac/CAN/Peak/PeakLibrary.h"
#include "services/lxguard.h"

#include <mutex>
#include <thread>

using namespace pcanlight;

namespace {
constexpr const char* kUnit = "TCanDriverPeak_PCANLight";
constexpr const char* kLibraryName = "Pcan_pci.dll";
constexpr int kLockWaitMs = 1000;

// The entry points, in the order they are looked up.
struct EntryPoints {
    CAN_Init_t init = nullptr;
    CAN_Close_t close = nullptr;
    CAN_Write_t write = nullptr;
    CAN_Read_t read = nullptr;
    CAN_ResetClient_t resetClient = nullptr;

    // Pairs each slot with its exported name; the callable must accept every slot type.
    template <typename Bind> void bindEach(Bind&& bind) {
        bind(init, "CAN_Init");
        bind(close, "CAN_Close");
        bind(write, "CAN_Write");
        bind(read, "CAN_Read");
        bind(resetClient, "CAN_ResetClient");
    }
};

// The library, its table, the card state and InstanceCounter, shared by all instances: the card
// is one per process, so whichever instance is the last can close it.
using Shared = peak::SharedLibrary<EntryPoints>;

// The card as the exchange sees it. The library offers no receive event: it reads continuously.
struct Port {
    using Record = TPCANMsg;
    // The table is all a Port needs: these functions take no channel handle.
    EntryPoints e;

    std::uint32_t write(Record& frame) { return e.write(&frame); }
    std::uint32_t read(Record& frame) { return e.read(&frame); }
    // Gives up the time slice but does not sleep, so frames are picked up quickly at the price of
    // processor time. The remaining time is ignored here; the deadline is left to the exchange.
    void waitForFrame(unsigned long) { std::this_thread::yield(); }
    std::string errorText(std::uint32_t status) {
        return TCanDriverPeak_PCANLight::_cpGetErrMsg(static_cast<int>(status));
    }
};

struct StatusText {
    int status;
    const char* text;
};

// Searched by exact value. A combination such as 0x0028 matches no entry, and neither does a
// single handle error such as 0x1400, because 0x1C00 is listed as a whole.
constexpr StatusText kStatusTexts[] = {
    {0x0001, "Transmit buffer in CAN controller is full"},
    {0x0002, "CAN controller was read too late"},
    {0x0004, "Bus error: an error counter reached the 'light' limit"},
    {0x0008, "Bus error: an error counter reached the 'heavy' limit"},
    {0x0010, "Bus error: the CAN controller is in bus-off state"},
    {0x0020, "Receive queue is empty"},
    {0x0040, "Receive queue was read too late"},
    {0x0080, "Transmit queue is full"},
    {0x0100, "Test of the CAN controller hardware registers failed (no hardware found)"},
    {0x0200, "Driver not loaded"},
    {0x2000, "Resource (FIFO, Client, timeout) cannot be created"},
    {0x4000, "Invalid parameter"},
    {0x8000, "Invalid parameter value"},
    {0x1C00, "Mask for all handle errors"},
};

} // namespace

int TCanDriverPeak_PCANLight::InstanceCounter = 0;
// Bit rate of the open card in kbit/s, 0 while it is closed.
int TCanDriverPeak_PCANLight::iBaudRateKBit = 0;

TCanDriverPeak_PCANLight::TCanDriverPeak_PCANLight() : Lock("LX_TCanDriverPeak_PCANLight") {
    Shared& shared = Shared::instance();
    std::lock_guard lock(shared.mutex);
    // Count and table are handled under one lock, so two instances created at once cannot both
    // take themselves for the first.
    if (InstanceCounter == 0)
        shared.entries = {};
    ++InstanceCounter;
}

TCanDriverPeak_PCANLight::~TCanDriverPeak_PCANLight() {
    Shared& shared = Shared::instance();
    std::lock_guard lock(shared.mutex);
    // The count is lowered only afterwards, so 1 means this is the last instance. The rate check
    // skips a card that was never opened.
    if (InstanceCounter == 1 && iBaudRateKBit != 0 && shared.entries.close) {
        shared.entries.close();
        // Marks the card as closed, so a later instance may open it at another rate.
        iBaudRateKBit = 0;
    }
    --InstanceCounter;
}

// The channel argument is unused, as there is only one. The mutex is held throughout, so two
// instances cannot both open the card. The rate is stored last: after a failure it is still 0 and
// Init can be tried again with another value.
void TCanDriverPeak_PCANLight::Init(int baudKBit, int) {
    LX_GUARDED({
        Shared& shared = Shared::instance();
        std::lock_guard lock(shared.mutex);
        shared.load(kLibraryName, kUnit, __LINE__);
        pLibrary = &shared.library;

        // The card is shared by all instances of the process: the first initialisation counts.
        if (iBaudRateKBit != 0) {
            // After a first Init at 500, a second at 500 returns without calling the library,
            // while one at 250 throws and leaves the card running at 500.
            if (iBaudRateKBit == baudKBit)
                return;
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "Set of different Baud rate (%d kBit) invalid in Instance %d", baudKBit,
                            InstanceCounter);
        }
        const int code = peak::iBitRateCode(baudKBit);
        if (code < 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid Baud rate (%d kBit)", baudKBit);
        const std::uint32_t status = shared.entries.init(static_cast<std::uint16_t>(code), CAN_INIT_TYPE_ST);
        if (status != CAN_ERR_OK)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Error CAN_Init(): 0x%x (%s)", status,
                            _cpGetErrMsg(static_cast<int>(status)));
        iBaudRateKBit = baudKBit;
    });
}

void TCanDriverPeak_PCANLight::SendMsg(TCANMsg& msg, TCANMsg* answer, bool) {
    LX_GUARDED({
        TMutexLocker hold(Lock, kLockWaitMs);
        const EntryPoints e = Shared::instance().table();
        if (!e.write || !e.read) {
            // Clears the answer first, so the caller is not left with an old frame when the
            // exception arrives.
            if (answer)
                *answer = TCANMsg();
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Error CAN_Write(): 0x%x (%s)", CAN_ERR_NOVXD,
                            _cpGetErrMsg(CAN_ERR_NOVXD));
        }
        Port port{e};
        peak::exchange(port, msg, answer, kUnit, __LINE__);
    });
}

// Needs neither the library nor an instance, so it also works when loading has failed. The texts
// are string literals: they stay valid for the whole run and must not be freed.
const char* TCanDriverPeak_PCANLight::_cpGetErrMsg(int status) {
    for (const auto& entry : kStatusTexts)
        if (entry.status == status)
            return entry.text;
    return "Unknown error";
}
