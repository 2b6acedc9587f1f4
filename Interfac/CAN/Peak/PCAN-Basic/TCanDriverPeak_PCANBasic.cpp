/*
 * Exchanges CAN frames through library functions looked up at run time. Init loads the library,
 * opens the channel and asks for a receive event; SendMsg then packs the handle, the event and a
 * copy of the function table into a Port and leaves the transfer to peak::exchange. The table and
 * the instance count are shared by the process, while channel and event belong to one instance.
 * The shared mutex guards loading and counting, and the named Lock is held during a transfer.
 */
#include "Interfac/CAN/Peak/PCAN-Basic/TCanDriverPeak_PCANBasic.h"

#include "Interfac/CAN/Peak/PCAN-Basic/PcanBasicApi.h"
#include "Interfac/CAN/Peak/PeakBitRate.h"
#include "Interfac/CAN/Peak/PeakExchange.h"
#include "Interfac/CAN/Peak/PeakLibrary.h"
#include "services/LxTime.h"
#include "services/lxguard.h"

#include <algorithm>
#include <mutex>
#include <poll.h>

using namespace pcanbasic;

namespace {
constexpr const char* kUnit = "TCanDriverPeak_PCANBasic";
constexpr const char* kLibraryName = "PCANBasic.dll";
constexpr int kLockWaitMs = 1000;
constexpr unsigned long kPollPauseMs = 10;

// The entry points, in the order they are looked up.
struct EntryPoints {
    // Null means not looked up; callers outside Init test the entry they need first.
    CAN_Initialize_t initialize = nullptr;
    CAN_Uninitialize_t uninitialize = nullptr;
    CAN_Read_t read = nullptr;
    CAN_Write_t write = nullptr;
    CAN_FilterMessages_t filterMessages = nullptr;
    CAN_GetValue_t getValue = nullptr;
    CAN_SetValue_t setValue = nullptr;
    CAN_GetErrorText_t getErrorText = nullptr;

    // The one list that pairs each slot with its exported name. The slots differ in type, so bind
    // must accept any of them; a new entry point needs both a member and a line here.
    template <typename Bind> void bindEach(Bind&& bind) {
        bind(initialize, "CAN_Initialize");
        bind(uninitialize, "CAN_Uninitialize");
        bind(read, "CAN_Read");
        bind(write, "CAN_Write");
        bind(filterMessages, "CAN_FilterMessages");
        bind(getValue, "CAN_GetValue");
        bind(setValue, "CAN_SetValue");
        bind(getErrorText, "CAN_GetErrorText");
    }
};

// The library, its table and InstanceCounter, shared by all instances of the process.
using Shared = peak::SharedLibrary<EntryPoints>;

// The driver's channel as the exchange sees it.
struct Port {
    using Record = TPCANMsg;
    // A reference, so a Port must not outlive the SendMsg call that builds it; the table beside it
    // is a copy.
    TCanDriverPeak_PCANBasic& driver;
    EntryPoints e;
    TPCANHandle handle;
    int receiveEvent;

    std::uint32_t write(Record& frame) { return e.write(handle, &frame); }
    std::uint32_t read(Record& frame) {
        // The library fills in a receive time that the exchange has no use for, so it is dropped.
        TPCANTimestamp stamp{};
        return e.read(handle, &frame, &stamp);
    }
    // Waits for the receive event, at most 10 ms so that the deadline is looked at; without
    // the event polls every 10 ms.
    void waitForFrame(unsigned long msLeft) {
        if (receiveEvent < 0) {
            SleepMS(kPollPauseMs);
            return;
        }
        pollfd p{receiveEvent, POLLIN, 0};
        // With 800 ms left this waits 10 ms, with 3 ms left only 3. The result is ignored: event,
        // timeout and interruption all return alike, and the next read shows whether a frame came.
        poll(&p, 1, static_cast<int>(std::min(msLeft, kPollPauseMs)));
    }
    std::string errorText(std::uint32_t status) { return driver.sGetErrMsg(static_cast<int>(status)); }
};

} // namespace

int TCanDriverPeak_PCANBasic::InstanceCounter = 0;

TCanDriverPeak_PCANBasic::TCanDriverPeak_PCANBasic() : Lock("LX_TCanDriverPeak_PCANBasic") {
    Shared& shared = Shared::instance();
    std::lock_guard lock(shared.mutex);
    // The first instance, or the first after all others are gone, starts with an empty table.
    if (InstanceCounter == 0)
        shared.entries = {};
    ++InstanceCounter;
}

TCanDriverPeak_PCANBasic::~TCanDriverPeak_PCANBasic() {
    Shared& shared = Shared::instance();
    const EntryPoints e = shared.table();
    // iChannel is non-zero only after a successful CAN_Initialize, so an instance that opened
    // nothing closes nothing.
    if (iChannel != 0 && e.uninitialize)
        e.uninitialize(static_cast<TPCANHandle>(iChannel));
    std::lock_guard lock(shared.mutex);
    --InstanceCounter;
}

// The bit rate is checked before the channel is touched. Only the low byte of channel is used, so
// 0x151 opens 0x51. The result of switching on the bus-off reset is not examined, and a library
// without a receive event is no error either: iReceiveEvent becomes -1 and waiting falls back to
// polling.
void TCanDriverPeak_PCANBasic::Init(int baudKBit, int channel) {
    LX_GUARDED({
        Shared& shared = Shared::instance();
        {
            std::lock_guard lock(shared.mutex);
            shared.load(kLibraryName, kUnit, __LINE__);
            pLibrary = &shared.library;
        }
        const int code = peak::iBitRateCode(baudKBit);
        if (code < 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid Baud rate (%d kBit)", baudKBit);

        const EntryPoints e = shared.table();
        const auto handle = static_cast<TPCANHandle>(channel & 0xFF);
        iChannel = handle;
        const TPCANStatus status = e.initialize(handle, static_cast<TPCANBaudrate>(code), 0, 0, 0);
        if (status != PCAN_ERROR_OK) {
            // Not ours: the destructor must not close a channel another user may hold.
            iChannel = 0;
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Error CAN_Initialize(): 0x%x (%s)", status,
                            sGetErrMsg(static_cast<int>(status)).c_str());
        }
        std::uint32_t on = PCAN_PARAMETER_ON;
        e.setValue(handle, PCAN_BUSOFF_AUTORESET, &on, sizeof(on));

        int descriptor = -1;
        iReceiveEvent =
            e.getValue(handle, PCAN_RECEIVE_EVENT, &descriptor, sizeof(descriptor)) == PCAN_ERROR_OK
                ? descriptor
                : -1;
    });
}

void TCanDriverPeak_PCANBasic::SendMsg(TCANMsg& msg, TCANMsg* answer, bool) {
    LX_GUARDED({
        TMutexLocker hold(Lock, kLockWaitMs);
        const EntryPoints e = Shared::instance().table();
        if (!e.write) {
            // Clears the answer before throwing, so a caller that catches the error does not find
            // an earlier frame in it.
            if (answer)
                *answer = TCANMsg();
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Error CAN_Write(): 0x%x (%s)",
                            PCAN_ERROR_INITIALIZE, "channel not initialised");
        }
        Port port{*this, e, static_cast<TPCANHandle>(iChannel), iReceiveEvent};
        peak::exchange(port, msg, answer, kUnit, __LINE__);
    });
}

// Also used while reporting a failed Init. Without the entry point, or when the library writes
// nothing, the text stays empty.
std::string TCanDriverPeak_PCANBasic::sGetErrMsg(int status) {
    const EntryPoints e = Shared::instance().table();
    char text[256] = {};
    if (e.getErrorText)
        e.getErrorText(static_cast<TPCANStatus>(status), 0, text);
    // Ends the text even if the library filled all 256 bytes.
    text[sizeof(text) - 1] = '\0';
    return text;
}
