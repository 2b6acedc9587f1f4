#include "Interfac/CAN/Peak/PCAN-Basic/TCanDriverPeak_PCANBasic.h"

#include "Interfac/CAN/Peak/PCAN-Basic/PcanBasicApi.h"
#include "Interfac/CAN/Peak/PeakBitRate.h"
#include "Interfac/CAN/Peak/PeakLibrary.h"
#include "platform/Loader.h"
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
constexpr unsigned long kAnswerWaitMs = 1000;
constexpr int kPollPauseMs = 10;

// The entry points shared by all instances of the process.
struct EntryPoints {
    CAN_Initialize_t initialize = nullptr;
    CAN_Uninitialize_t uninitialize = nullptr;
    CAN_Read_t read = nullptr;
    CAN_Write_t write = nullptr;
    CAN_FilterMessages_t filterMessages = nullptr;
    CAN_GetValue_t getValue = nullptr;
    CAN_SetValue_t setValue = nullptr;
    CAN_GetErrorText_t getErrorText = nullptr;
};

std::mutex tableMutex; // guards the table, the library and InstanceCounter
EntryPoints table;

EntryPoints entryPoints() {
    std::lock_guard lock(tableMutex);
    return table;
}

plat::Library& processLibrary() {
    return peak::processLibrary<TCanDriverPeak_PCANBasic>();
}

template <typename F> void lookUp(plat::Library& library, F& slot, const char* name, int line) {
    peak::bindEntryPoint(library, slot, kLibraryName, name, kUnit, line);
}

// Waits up to ms for the descriptor to become readable.
void waitForFrame(int descriptor, int ms) {
    pollfd p{descriptor, POLLIN, 0};
    poll(&p, 1, ms);
}

} // namespace

int TCanDriverPeak_PCANBasic::InstanceCounter = 0;

TCanDriverPeak_PCANBasic::TCanDriverPeak_PCANBasic() : Lock("LX_TCanDriverPeak_PCANBasic") {
    std::lock_guard lock(tableMutex);
    if (InstanceCounter == 0)
        table = {};
    ++InstanceCounter;
}

TCanDriverPeak_PCANBasic::~TCanDriverPeak_PCANBasic() {
    const EntryPoints e = entryPoints();
    if (iChannel != 0 && e.uninitialize)
        e.uninitialize(static_cast<TPCANHandle>(iChannel));
    std::lock_guard lock(tableMutex);
    --InstanceCounter;
}

void TCanDriverPeak_PCANBasic::Init(int baudKBit, int channel) {
    LX_GUARDED({
        {
            std::lock_guard lock(tableMutex);
            plat::Library& library = processLibrary();
            if (!library.isOpen() && !library.open(kLibraryName))
                throw lx::error(lx::kErrFormConfig, kUnit, __LINE__, "Cannot open library %s", kLibraryName);
            pLibrary = &library;
            EntryPoints found;
            lookUp(library, found.initialize, "CAN_Initialize", __LINE__);
            lookUp(library, found.uninitialize, "CAN_Uninitialize", __LINE__);
            lookUp(library, found.read, "CAN_Read", __LINE__);
            lookUp(library, found.write, "CAN_Write", __LINE__);
            lookUp(library, found.filterMessages, "CAN_FilterMessages", __LINE__);
            lookUp(library, found.getValue, "CAN_GetValue", __LINE__);
            lookUp(library, found.setValue, "CAN_SetValue", __LINE__);
            lookUp(library, found.getErrorText, "CAN_GetErrorText", __LINE__);
            table = found;
        }
        const int code = peak::iBitRateCode(baudKBit);
        if (code < 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid Baud rate (%d kBit)", baudKBit);

        const EntryPoints e = entryPoints();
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
        if (answer)
            *answer = TCANMsg();
        const EntryPoints e = entryPoints();
        if (!e.write)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Error CAN_Write(): 0x%x (%s)",
                            PCAN_ERROR_INITIALIZE, "channel not initialised");
        const auto handle = static_cast<TPCANHandle>(iChannel);

        TPCANMsg frame{};
        frame.ID = static_cast<std::uint32_t>(msg.iGetSendCOBId());
        frame.MSGTYPE = PCAN_MESSAGE_STANDARD;
        frame.LEN = 8;
        msg.GetData(frame.DATA);
        TPCANStatus status = e.write(handle, &frame);
        if (status != PCAN_ERROR_OK)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Error CAN_Write(): 0x%x (%s)", status,
                            sGetErrMsg(static_cast<int>(status)).c_str());
        if (!msg.bIsMsgWithResponse())
            return;

        const auto answerId = static_cast<std::uint32_t>(msg.iGetAnswerCOBId());
        const unsigned long deadline = lx::timeGetTime() + kAnswerWaitMs;
        TPCANMsg received{};
        for (;;) {
            TPCANTimestamp stamp{};
            status = e.read(handle, &received, &stamp);
            if (status == PCAN_ERROR_OK && received.ID == answerId &&
                received.MSGTYPE == PCAN_MESSAGE_STANDARD)
                break;
            if (status != PCAN_ERROR_OK && status != PCAN_ERROR_QRCVEMPTY)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Error CAN_Read(): 0x%x (%s)", status,
                                sGetErrMsg(static_cast<int>(status)).c_str());
            const unsigned long now = lx::timeGetTime();
            if (now >= deadline)
                throw lx::error(lx::kErrDevice, kUnit, __LINE__, "CAN receive timeout");
            if (status == PCAN_ERROR_OK)
                continue; // a frame for someone else: look at the next one at once
            if (iReceiveEvent >= 0)
                waitForFrame(iReceiveEvent,
                             static_cast<int>(std::min<unsigned long>(deadline - now, kPollPauseMs)));
            else
                SleepMS(kPollPauseMs);
        }
        if (answer) {
            *answer = TCANMsg(msg.iGetNodeId(), msg.iGetRecvType());
            answer->SetData(received.DATA, received.LEN, true);
        }
    });
}

std::string TCanDriverPeak_PCANBasic::sGetErrMsg(int status) {
    const EntryPoints e = entryPoints();
    char text[256] = {};
    if (e.getErrorText)
        e.getErrorText(static_cast<TPCANStatus>(status), 0, text);
    text[sizeof(text) - 1] = '\0';
    return text;
}
