/*
 * Reads a counter card through function pointers looked up by name in the card library. The
 * constructor loads the library and binds the pointers, SetDevice chooses the card axis and runs
 * Init, and from then on ReadCodeIndex latches the counter, waits for the latch and fetches the
 * count. The pointers are shared by all encoders of the process under a mutex, while iLock belongs
 * to one encoder and keeps its card accesses apart. Failures reach the caller as exceptions.
 */
#include "Drovan/ik220/encIK220.h"

#include "services/LxTime.h"
#include "services/lxexception.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <mutex>
#include <string_view>

namespace {

constexpr const char* kUnit = "encIK220";

using BOOL = int;
using FindFn = BOOL (*)(std::uint32_t*);
using AxisFn = BOOL (*)(std::uint16_t);
using VersionFn = BOOL (*)(std::uint16_t, char*, char*, char*);
using WriteParFn = BOOL (*)(std::uint16_t, std::uint16_t, std::uint32_t);
using LatchFn = BOOL (*)(std::uint16_t, std::uint16_t);
using LatchedFn = BOOL (*)(std::uint16_t, std::uint16_t, BOOL*);
using Get48Fn = BOOL (*)(std::uint16_t, std::uint16_t, double*);

// Must equal the length of kFunctionNames, since pointers[i] belongs to name i. A larger count
// than there are names would make iIndexOf and InitFunctions read a null name.
constexpr int kFunctionCount = 83;

// The process-wide pointers of the card library, one per name, rebound by every encoder.
struct TFunctions {
    void* pointers[kFunctionCount] = {};
};

// Guards the table while it is replaced and while a pointer is taken from it.
std::mutex functionsMutex;
TFunctions functions;

// Compares the text of the names, not their addresses, and returns -1 for a name outside the list.
int iIndexOf(const char* name) {
    for (int i = 0; i < kFunctionCount; ++i)
        if (std::string_view(TIK220Encoder::kFunctionNames[i]) == name)
            return i;
    return -1;
}

// The name must be one of kFunctionNames, because -1 would index in front of the table, and F must
// match the function's signature, which the cast cannot check. The mutex covers fetching the
// pointer, not the call made with it. Functions outside kUsedNames may come back null.
template <typename F> F fn(const char* name) {
    std::lock_guard lock(functionsMutex);
    return reinterpret_cast<F>(functions.pointers[iIndexOf(name)]);
}

// The functions the encoder calls; a library without one of them cannot serve it.
constexpr const char* kUsedNames[] = {"IK220Find",      "IK220Init",     "IK220Version", "IK220WritePar",
                                      "IK220Start",     "IK220ResetRef", "IK220Reset",   "IK220Latch",
                                      "IK220WaitLatch", "IK220Get48"};

} // namespace

const char* const TIK220Encoder::kFunctionNames[83] = {
    "IK220Find",         "IK220Find256",   "IK220Init",       "IK220Version",       "IK220Reset",
    "IK220Start",        "IK220Stop",      "IK220ClearErr",   "IK220Latch",         "IK220LatchInt",
    "IK220LatchExt",     "IK220ResetRef",  "IK220StartRef",   "IK220StopRef",       "IK220LatchRef",
    "IK220Latched",      "IK220WaitLatch", "IK220Set",        "IK220SetPreset",     "IK220GetPreset",
    "IK220Read32",       "IK220Read48",    "IK220Get32",      "IK220Get48",         "IK220CntStatus",
    "IK220DoRef",        "IK220RefActive", "IK220WaitRef",    "IK220CancelRef",     "IK220PositionRef",
    "IK220PositionRef2", "IK220Status",    "IK220DllStatus",  "IK220RefStatus",     "IK220SignalStatus",
    "IK220GetCorrA",     "IK220GetCorrB",  "IK220LoadCorrA",  "IK220OctStatus",     "IK220ChkSumPar",
    "IK220ChkSumPrg",    "IK220WritePar",  "IK220ReadPar",    "IK220ResetEn",       "IK220ConfigEn",
    "IK220ReadEn",       "IK220ReadEnInc", "IK220ModeEnCont", "IK220ReadEnIncCont", "IK220AlarmEn",
    "IK220WarnEn",       "IK220ReadMemEn", "IK220WriteMemEn", "IK220ReadSSI",       "IK220ReadSsiInc",
    "IK220SetTimer",     "IK220ModeTimer", "IK220ModeRam",    "IK220ResetRam",      "IK220GetRam",
    "IK220GetSig",       "IK220BurstRam",  "IK220BurstSig",   "IK220Led",           "IK220SysLed",
    "IK220GetPort",      "IK220InputW",    "IK220InputL",     "IK220Output",        "IK220RamRead",
    "IK220RamWrite",     "IK220DownLoad",  "IK220SetEnClock", "IK220SetEnData",     "IK220ReadEnData",
    "IK220SetTimeOut",   "IK220RefEval",   "IK220SetBw",      "IK220SetTrm",        "IK220SetOpMode",
    "IK220GetOpMode",    "IK220SetLatInt", "IK220SetLatExt",
};

// Changes the flag from 0 to 1 in one atomic step, so two threads cannot both get it. The lock is
// not recursive: taking it twice in one thread would wait the full 5000 ms and throw. That is why
// vReset and vWaitLatch take no lock and rely on their callers to hold it.
TIK220Lock::TIK220Lock(int* flag) : piLock(flag) {
    std::atomic_ref<int> lock(*piLock);
    const unsigned long deadline = lx::timeGetTime() + kTimeoutMs;
    for (;;) {
        // Set anew on each pass, because a failed exchange overwrites it with the value found in
        // the flag.
        int expected = 0;
        if (lock.compare_exchange_strong(expected, 1))
            return;
        // Tested after an attempt, so at least one is made. Throwing from the constructor means
        // that the destructor does not run, and the flag stays with its present holder.
        if (lx::timeGetTime() >= deadline)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Timeout Lock");
        SleepMS(kPollMs);
    }
}

TIK220Lock::~TIK220Lock() {
    std::atomic_ref<int>(*piLock).store(0);
}

TIK220Encoder::TIK220Encoder(TMotorDriver*, double offset, double sensitivity)
    : TEncoder(nullptr, offset, sensitivity) {
    // The raw code is the count times 100, so the codes per axis unit are 100 times the counts per
    // unit. With a sensitivity of 50, a count of 100 gives code 10000, and 10000 / 5000 is 2
    // units.
    pCode = new TStepCode(sensitivity * 100);
    InitFunctions();
}

TIK220Encoder::~TIK220Encoder() = default;

// The pointers are gathered in a local table and published only after the check, so a library that
// lacks a needed function leaves the shared table as it was.
void TIK220Encoder::InitFunctions() {
    if (!hDll.open("IK220DLL.DLL"))
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Error loading IK220DLL.DLL");
    TFunctions bound;
    for (int i = 0; i < kFunctionCount; ++i)
        bound.pointers[i] = hDll.symbol(kFunctionNames[i]);
    // Only the functions in kUsedNames are required. IK220Latched is not among them, and
    // vWaitLatch tests for it before use.
    for (const char* name : kUsedNames)
        if (!bound.pointers[iIndexOf(name)])
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "IK220DLL.DLL (%s): function %s not found",
                            hDll.path().c_str(), name);
    std::lock_guard lock(functionsMutex);
    functions = bound;
}

// The caller holds the lock. Mode 0 uses IK220ResetRef, any other value IK220Reset.
void TIK220Encoder::vReset() {
    if (iResetMode == 0) {
        if (!fn<AxisFn>("IK220ResetRef")(usAxis()))
            throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "Error: IK220ResetRef card %d", iDevice);
    } else if (!fn<AxisFn>("IK220Reset")(usAxis())) {
        throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "Error: IK220Reset card %d", iDevice);
    }
}

// Holds the lock for the whole sequence so that no reading of this encoder falls between its
// steps. It therefore ends with vReset and not with ResetPosition, which would wait for the lock
// held here.
void TIK220Encoder::Init() {
    TIK220Lock lock(&iLock);
    if (!fn<FindFn>("IK220Find")(ulCardAxes))
        throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "Error: IK220Find");
    // Checked before the number is used as an index: 0 to 15 are valid, and 16 is refused.
    if (iDevice < 0 || iDevice >= kCardAxes)
        throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "Device number %d not valid", iDevice);
    // IK220Find has filled this array, and a 0 in it marks a card axis that is not there.
    if (ulCardAxes[iDevice] == 0)
        throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "IK220: card %d not available", iDevice);
    if (!fn<AxisFn>("IK220Init")(usAxis()))
        throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "Error: IK220Init card %d", iDevice);
    char card[256];
    char driver[256];
    char library[256];
    if (!fn<VersionFn>("IK220Version")(usAxis(), card, driver, library))
        throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "IK220: IKVersion");
    if (!fn<WriteParFn>("IK220WritePar")(usAxis(), 1, EncType))
        throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "IK220WritePar(EncType=%us)", EncType);
    if (!fn<WriteParFn>("IK220WritePar")(usAxis(), 2, SigType))
        throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "IK220WritePar(SigType=%us)", SigType);
    if (!fn<AxisFn>("IK220Start")(usAxis()))
        throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "Error: IK220Start card %d", iDevice);
    vReset();
}

// Init works with iDevice, so the base class has to take the number first. An unusable card makes
// this call throw.
void TIK220Encoder::SetDevice(int device) {
    TEncoder::SetDevice(device);
    Init();
}

void TIK220Encoder::ResetPosition() {
    TIK220Lock lock(&iLock);
    vReset();
}

// Where the library reports the latch's state, it is awaited with a deadline before the wait call,
// so that a latch that never comes cannot hold the encoder.
void TIK220Encoder::vWaitLatch() {
    // Without this function, the wait call further down is the only wait, and the deadline does
    // not apply.
    if (const auto latched = fn<LatchedFn>("IK220Latched")) {
        const unsigned long deadline = lx::timeGetTime() + kLatchTimeoutMs;
        for (;;) {
            BOOL done = 0;
            if (!latched(usAxis(), 0, &done))
                break; // the wait call below reports it
            if (done)
                break;
            // The latch state is asked before the time, so a latch that arrives right at the
            // deadline still counts.
            if (lx::timeGetTime() >= deadline)
                throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "Error: IK220Latch card %d", iDevice);
            SleepMS(1);
        }
    }
    // Reached on every way out of the loop except the timeout, so it also turns a failed state
    // query into an error.
    if (!fn<LatchFn>("IK220WaitLatch")(usAxis(), 0))
        throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "Error: IK220Latch card %d", iDevice);
}

// One lock spans latch, wait and read; otherwise another thread using this encoder could latch
// again in between and change the count being fetched.
long TIK220Encoder::ReadCodeIndex() {
    TIK220Lock lock(&iLock);
    if (!fn<LatchFn>("IK220Latch")(usAxis(), 0))
        throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "Error: IK220Latch card %d", iDevice);
    vWaitLatch();
    double count = 0;
    if (!fn<Get48Fn>("IK220Get48")(usAxis(), 0, &count))
        throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__, "Error: IKRead32 card %d", iDevice);
    // The fraction is cut towards zero: 1234.567 counts give 123456, and -1.239 counts give -123.
    // The largest count that fits is 21474836.47. The range test is written as a negation because
    // comparisons with NaN are false, which sends NaN to the error too.
    const double code = std::trunc(count * 100);
    // The code is a signed 32-bit number: a counter beyond it (or no number) has no code.
    if (!(code >= INT32_MIN && code <= INT32_MAX))
        throw lx::error(lx::kErrEncoderCard, kUnit, __LINE__,
                        "IK220: counter of card %d out of range (%.2lf counts)", iDevice, count);
    return static_cast<long>(code);
}
