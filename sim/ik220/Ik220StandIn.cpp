// Stand-in of the IK 220 counter card library (libik220.so for IK220DLL.DLL): 16 card axes, of
// which a mask says which are present, counters with fractions that follow a simulated scale, an
// armed reset fired by the reference mark, latches, and the failure of any call on request.
//
// The scale of each axis is set by tests (ik220sim_setScale) or, for a virtual station, read from
// the file named by LX_IK220_SCALE_FILE: 16 doubles, the scale of each card axis in counts, written
// by the simulator of the axis that moves it. LX_IK220_AXES (hexadecimal mask) says which axes are
// present (default all 16).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

constexpr int kAxes = 16;
constexpr int kWaitLatchLimitMs = 2000; // a latch that never comes fails after this

struct TAxis {
    bool bInitialised = false;
    bool bStarted = false;
    bool bArmed = false;   // a reset waits for the reference mark
    double dScale = 0;     // scale position in counts
    double dLastScale = 0; // scale at the previous look, for mark crossings
    double dZero = 0;      // scale position of counter 0
    double dMark = 0;      // scale position of the reference mark
    double dLatched = 0;
    bool bLatched = false;
    std::map<std::uint16_t, std::uint32_t> params;
};

struct TCard {
    std::mutex mutex;
    std::uint32_t ulPresent = 0xFFFF;
    TAxis axes[kAxes];
    std::map<std::string, int> failures; // name -> calls still to fail (-1: all)
    std::map<std::string, int> calls;
    bool bNeverLatch = false;

    TCard() { vReset(); }
    void vReset() {
        for (TAxis& a : axes)
            a = TAxis{};
        failures.clear();
        calls.clear();
        bNeverLatch = false;
        ulPresent = 0xFFFF;
        if (const char* mask = std::getenv("LX_IK220_AXES"); mask && *mask)
            ulPresent = static_cast<std::uint32_t>(std::strtoul(mask, nullptr, 16)) & 0xFFFF;
    }
};

TCard& card() {
    static TCard instance;
    return instance;
}

// Counts the call and tells whether it is to fail.
bool bFails(TCard& c, const char* name) {
    ++c.calls[name];
    auto it = c.failures.find(name);
    if (it == c.failures.end() || it->second == 0)
        return false;
    if (it->second > 0)
        --it->second;
    return true;
}

TAxis* axisOf(TCard& c, std::uint16_t axis) {
    if (axis >= kAxes || !(c.ulPresent & (1u << axis)))
        return nullptr;
    return &c.axes[axis];
}

// The scale of an axis now, from the scale file when there is one; an armed reset fires when the
// scale reaches or passes the reference mark.
void vLook(TAxis& a, int index) {
    if (const char* file = std::getenv("LX_IK220_SCALE_FILE"); file && *file) {
        const int fd = open(file, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            double value = 0;
            if (pread(fd, &value, sizeof value, static_cast<off_t>(index * sizeof value)) == sizeof value &&
                std::isfinite(value))
                a.dScale = value;
            close(fd);
        }
    }
    const bool crossed = (a.dLastScale - a.dMark) * (a.dScale - a.dMark) <= 0;
    if (a.bArmed && crossed) {
        a.dZero = a.dMark;
        a.bArmed = false;
    }
    a.dLastScale = a.dScale;
}

} // namespace

extern "C" {

using BOOL = int;

BOOL IK220Find(std::uint32_t* buffer) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    if (bFails(c, "IK220Find") || !buffer)
        return 0;
    for (int i = 0; i < kAxes; ++i)
        buffer[i] = (c.ulPresent & (1u << i)) ? 1 : 0;
    return 1;
}

BOOL IK220Init(std::uint16_t axis) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    TAxis* a = axisOf(c, axis);
    if (bFails(c, "IK220Init") || !a)
        return 0;
    a->bInitialised = true;
    return 1;
}

BOOL IK220Version(std::uint16_t axis, char* cardText, char* driverText, char* libraryText) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    TAxis* a = axisOf(c, axis);
    if (bFails(c, "IK220Version") || !a || !a->bInitialised)
        return 0;
    for (char* text : {cardText, driverText, libraryText})
        if (text)
            std::snprintf(text, 256, "%s", "IK 220 stand-in 1.0");
    return 1;
}

BOOL IK220WritePar(std::uint16_t axis, std::uint16_t number, std::uint32_t value) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    TAxis* a = axisOf(c, axis);
    if (bFails(c, "IK220WritePar") || !a || !a->bInitialised)
        return 0;
    a->params[number] = value;
    return 1;
}

BOOL IK220Start(std::uint16_t axis) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    TAxis* a = axisOf(c, axis);
    if (bFails(c, "IK220Start") || !a || !a->bInitialised)
        return 0;
    a->bStarted = true;
    return 1;
}

BOOL IK220Reset(std::uint16_t axis) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    TAxis* a = axisOf(c, axis);
    if (bFails(c, "IK220Reset") || !a || !a->bInitialised)
        return 0;
    vLook(*a, axis);
    a->dZero = a->dScale;
    a->bArmed = false;
    return 1;
}

BOOL IK220ResetRef(std::uint16_t axis) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    TAxis* a = axisOf(c, axis);
    if (bFails(c, "IK220ResetRef") || !a || !a->bInitialised)
        return 0;
    vLook(*a, axis);
    a->bArmed = true;
    return 1;
}

BOOL IK220Latch(std::uint16_t axis, std::uint16_t latch) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    TAxis* a = axisOf(c, axis);
    if (bFails(c, "IK220Latch") || !a || !a->bStarted || latch > 1)
        return 0;
    vLook(*a, axis);
    a->dLatched = a->dScale - a->dZero;
    a->bLatched = !c.bNeverLatch;
    return 1;
}

BOOL IK220Latched(std::uint16_t axis, std::uint16_t latch, BOOL* status) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    TAxis* a = axisOf(c, axis);
    if (bFails(c, "IK220Latched") || !a || !a->bStarted || latch > 1 || !status)
        return 0;
    *status = a->bLatched ? 1 : 0;
    return 1;
}

BOOL IK220WaitLatch(std::uint16_t axis, std::uint16_t latch) {
    TCard& c = card();
    for (int waited = 0;; ++waited) {
        {
            std::lock_guard lock(c.mutex);
            TAxis* a = axisOf(c, axis);
            if (waited == 0 && bFails(c, "IK220WaitLatch"))
                return 0;
            if (!a || !a->bStarted || latch > 1)
                return 0;
            if (a->bLatched)
                return 1;
        }
        if (waited >= kWaitLatchLimitMs)
            return 0;
        usleep(1000);
    }
}

#ifndef LX_IK220_WITHOUT_GET48
BOOL IK220Get48(std::uint16_t axis, std::uint16_t latch, double* value) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    TAxis* a = axisOf(c, axis);
    if (bFails(c, "IK220Get48") || !a || !a->bStarted || latch > 1 || !value || !a->bLatched)
        return 0;
    *value = a->dLatched;
    return 1;
}
#endif

// The other entry points of the card library: present, and failing, since nothing of the
// station calls them.
#define LX_IK220_UNUSED(name)                                                                                \
    BOOL name() {                                                                                            \
        return 0;                                                                                            \
    }
LX_IK220_UNUSED(IK220Find256)
LX_IK220_UNUSED(IK220Stop)
LX_IK220_UNUSED(IK220ClearErr)
LX_IK220_UNUSED(IK220LatchInt)
LX_IK220_UNUSED(IK220LatchExt)
LX_IK220_UNUSED(IK220StartRef)
LX_IK220_UNUSED(IK220StopRef)
LX_IK220_UNUSED(IK220LatchRef)
LX_IK220_UNUSED(IK220Set)
LX_IK220_UNUSED(IK220SetPreset)
LX_IK220_UNUSED(IK220GetPreset)
LX_IK220_UNUSED(IK220Read32)
LX_IK220_UNUSED(IK220Read48)
LX_IK220_UNUSED(IK220Get32)
LX_IK220_UNUSED(IK220CntStatus)
LX_IK220_UNUSED(IK220DoRef)
LX_IK220_UNUSED(IK220RefActive)
LX_IK220_UNUSED(IK220WaitRef)
LX_IK220_UNUSED(IK220CancelRef)
LX_IK220_UNUSED(IK220PositionRef)
LX_IK220_UNUSED(IK220PositionRef2)
LX_IK220_UNUSED(IK220Status)
LX_IK220_UNUSED(IK220DllStatus)
LX_IK220_UNUSED(IK220RefStatus)
LX_IK220_UNUSED(IK220SignalStatus)
LX_IK220_UNUSED(IK220GetCorrA)
LX_IK220_UNUSED(IK220GetCorrB)
LX_IK220_UNUSED(IK220LoadCorrA)
LX_IK220_UNUSED(IK220OctStatus)
LX_IK220_UNUSED(IK220ChkSumPar)
LX_IK220_UNUSED(IK220ChkSumPrg)
LX_IK220_UNUSED(IK220ReadPar)
LX_IK220_UNUSED(IK220ResetEn)
LX_IK220_UNUSED(IK220ConfigEn)
LX_IK220_UNUSED(IK220ReadEn)
LX_IK220_UNUSED(IK220ReadEnInc)
LX_IK220_UNUSED(IK220ModeEnCont)
LX_IK220_UNUSED(IK220ReadEnIncCont)
LX_IK220_UNUSED(IK220AlarmEn)
LX_IK220_UNUSED(IK220WarnEn)
LX_IK220_UNUSED(IK220ReadMemEn)
LX_IK220_UNUSED(IK220WriteMemEn)
LX_IK220_UNUSED(IK220ReadSSI)
LX_IK220_UNUSED(IK220ReadSsiInc)
LX_IK220_UNUSED(IK220SetTimer)
LX_IK220_UNUSED(IK220ModeTimer)
LX_IK220_UNUSED(IK220ModeRam)
LX_IK220_UNUSED(IK220ResetRam)
LX_IK220_UNUSED(IK220GetRam)
LX_IK220_UNUSED(IK220GetSig)
LX_IK220_UNUSED(IK220BurstRam)
LX_IK220_UNUSED(IK220BurstSig)
LX_IK220_UNUSED(IK220Led)
LX_IK220_UNUSED(IK220SysLed)
LX_IK220_UNUSED(IK220GetPort)
LX_IK220_UNUSED(IK220InputW)
LX_IK220_UNUSED(IK220InputL)
LX_IK220_UNUSED(IK220Output)
LX_IK220_UNUSED(IK220RamRead)
LX_IK220_UNUSED(IK220RamWrite)
LX_IK220_UNUSED(IK220DownLoad)
LX_IK220_UNUSED(IK220SetEnClock)
LX_IK220_UNUSED(IK220SetEnData)
LX_IK220_UNUSED(IK220ReadEnData)
LX_IK220_UNUSED(IK220SetTimeOut)
LX_IK220_UNUSED(IK220RefEval)
LX_IK220_UNUSED(IK220SetBw)
LX_IK220_UNUSED(IK220SetTrm)
LX_IK220_UNUSED(IK220SetOpMode)
LX_IK220_UNUSED(IK220GetOpMode)
LX_IK220_UNUSED(IK220SetLatInt)
LX_IK220_UNUSED(IK220SetLatExt)

// Control of the stand-in for tests.
void ik220sim_reset() {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    c.vReset();
}

void ik220sim_setPresent(std::uint32_t mask) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    c.ulPresent = mask & 0xFFFF;
}

// Moves the scale of an axis to a position in counts.
void ik220sim_setScale(std::uint16_t axis, double counts) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    if (axis < kAxes) {
        c.axes[axis].dScale = counts;
        vLook(c.axes[axis], axis);
    }
}

void ik220sim_setReferenceMark(std::uint16_t axis, double counts) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    if (axis < kAxes)
        c.axes[axis].dMark = counts;
}

// The counter as a latch would show it now.
double ik220sim_counter(std::uint16_t axis) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    return axis < kAxes ? c.axes[axis].dScale - c.axes[axis].dZero : 0.0;
}

std::uint32_t ik220sim_param(std::uint16_t axis, std::uint16_t number) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    return axis < kAxes ? c.axes[axis].params[number] : 0;
}

int ik220sim_armed(std::uint16_t axis) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    return axis < kAxes && c.axes[axis].bArmed ? 1 : 0;
}

// The next count calls of the named function fail; -1: every call; 0: none.
void ik220sim_fail(const char* name, int count) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    c.failures[name] = count;
}

int ik220sim_calls(const char* name) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    return c.calls[name];
}

void ik220sim_setNeverLatch(int never) {
    TCard& c = card();
    std::lock_guard lock(c.mutex);
    c.bNeverLatch = never != 0;
}

} // extern "C"
