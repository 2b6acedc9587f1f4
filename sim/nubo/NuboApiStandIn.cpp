// Stand-in goniometer API library ("NuboHalvexAPI.dll", built as libnubohalvexapi.so): its own
// simulated axes, configured by the file that entry 0 receives (sim/nubo/NuboSimConfig.h), with
// motions over time on the services clock. One configuration at a time: entry 0 with the file
// in use keeps the running state, another file replaces it. Texts are copied into the caller's
// buffer as far as it reaches: a text of the buffer's size or longer fills it without a
// terminator. Errors of the library's own:
//   1 a missing out-argument or text buffer   2 called before entry 0 succeeded
//   3 unknown axis index                      4 unknown sensor index
//   5 target, speed or time outside range     6 axis moving
//   7 configuration file unusable             8 table size not the library's
#include "Drovan/nubo/NuboApi.h"
#include "services/LxTime.h"
#include "sim/nubo/NuboMotion.h"
#include "sim/nubo/NuboSimConfig.h"
#include "sim/nubo/NuboSimControl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

using nubosim::NuboMotion;

constexpr unsigned long kOk = 0;
constexpr unsigned long kErrArgument = 1;
constexpr unsigned long kErrNotReady = 2;
constexpr unsigned long kErrAxis = 3;
constexpr unsigned long kErrSensor = 4;
constexpr unsigned long kErrRange = 5;
constexpr unsigned long kErrBusy = 6;
constexpr unsigned long kErrConfig = 7;
constexpr unsigned long kErrTableSize = 8;
// The export has no table position, so its slot lies one past the last entry; the arrays of calls
// and failures are one element longer for it.
constexpr int kInitSlot = nubosim::kTableEntries; // call counts and failures of the export
// Longest sleep between two looks at a motion. A stop made on another thread is noticed after
// about this time.
constexpr int kWaitStepMs = 10;

// The speed here is what the next ulAxis_MoveTo uses. A motion keeps the speed it was started
// with, so changing this field does not affect a run under way.
struct Axis {
    nubosim::AxisSettings settings;
    double speed = 0;
    int sensor = 0;
    NuboMotion motion = NuboMotion::standing(0);
};

// Number 0 means that no failure is requested, so an entry cannot be made to fail with status 0.
struct Failure {
    unsigned long number = 0;
    std::string text;
};

// State shared by the table entries, the export and the nubosim_ control functions. Each of these
// takes the mutex itself, while the helpers below expect it to be held already: it is not
// recursive, so a helper that locked it again would hang or worse.
struct Library {
    std::mutex mutex;
    bool ready = false;
    std::string file;
    std::vector<Axis> axes;
    int scanIntervalMs = 100;
    double clockBase = 0; // library seconds = clockBase + services clock seconds
    std::string lastError;
    std::array<Failure, nubosim::kTableEntries + 1> failures;
    std::array<unsigned long, nubosim::kTableEntries + 1> calls{};
    // Table position that fillTable sets to null, or -1 for none.
    int emptyEntry = -1;
    // The running scan: the axis of the latest move and the time of its next position.
    int scanAxis = -1;
    // Counted on the services clock, not in library seconds; clockBase is added when a sample is
    // handed out.
    double scanNext = 0;
};

Library library;

double now() {
    return TExactDateTime::dGetStartPerfCounter();
}

// Stores the text and returns the number, so a caller can leave with one return statement. Success
// does not clear the text: it stays until the next failure or nubosim_reset.
unsigned long fail(unsigned long number, const std::string& text) {
    library.lastError = text;
    return number;
}

// The attribute lets the compiler check the arguments against the format string. Results longer
// than 199 characters are cut.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char text[200];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Counts the call and gives the requested failure of the entry, if any.
unsigned long enter(int entry) {
    // Counted before any check, so calls that are refused afterwards count too.
    ++library.calls[static_cast<size_t>(entry)];
    const Failure& failure = library.failures[static_cast<size_t>(entry)];
    if (failure.number != 0)
        return fail(failure.number, failure.text);
    return kOk;
}

// The checks every axis entry starts with; axis is null on failure.
unsigned long axisEntry(int entry, int index, Axis*& axis) {
    // The order decides which error a caller sees: a requested failure comes first, then the
    // missing initialisation, then the index. A configuration that was read has at least one axis,
    // so the upper bound in the message does not wrap below 0.
    axis = nullptr;
    if (const unsigned long status = enter(entry))
        return status;
    if (!library.ready)
        return fail(kErrNotReady, "ulControl_Initialize has not been called successfully");
    if (index < 0 || index >= static_cast<int>(library.axes.size()))
        return fail(kErrAxis, "axis index " + std::to_string(index) + " is not configured (0 to " +
                                  std::to_string(library.axes.size() - 1) + ")");
    // The pointer is good while the lock is held. configure and nubosim_reset clear the vector, so
    // it must not be used after waitUntilStanding has released the mutex.
    axis = &library.axes[static_cast<size_t>(index)];
    return kOk;
}

// strncpy also pads: a text of 5 characters in a buffer of 8 is followed by 3 null bytes, and in a
// buffer of 5 there is no null at all. The caller must therefore own the full size it states, not
// just room for the text.
unsigned long copyText(const std::string& text, char* buffer, int size) {
    if (!buffer || size <= 0)
        return fail(kErrArgument, "no text buffer given");
    const size_t length = static_cast<size_t>(size);
    std::strncpy(buffer, text.c_str(), length);
    return kOk;
}

unsigned long missingArgument(const char* function) {
    return fail(kErrArgument, std::string(function) + ": an out-argument is null");
}

// Valid indices are those of the axis at hand, since each axis has its own sensor list. Call it
// before indexing the sensors.
unsigned long sensorOf(const Axis& axis, int sensor) {
    if (sensor < 0 || sensor >= static_cast<int>(axis.settings.sensors.size()))
        return fail(kErrSensor, "sensor index " + std::to_string(sensor) + " is not configured for axis '" +
                                    axis.settings.name + "' (0 to " +
                                    std::to_string(axis.settings.sensors.size() - 1) + ")");
    return kOk;
}

// Replaces the axes, so positions, speeds and selected sensors start afresh. Call counts, the last
// error and failures requested earlier remain, except that a FAIL line in the file overwrites the
// slot of its entry.
void configure(const std::string& file, nubosim::LibrarySettings settings) {
    library.file = file;
    library.axes.clear();
    for (auto& axisSettings : settings.axes) {
        Axis axis;
        axis.speed = axisSettings.normSpeed;
        axis.motion = NuboMotion::standing(axisSettings.startPosition);
        axis.settings = std::move(axisSettings);
        library.axes.push_back(std::move(axis));
    }
    library.scanIntervalMs = settings.scanIntervalMs;
    // The old scan must end here: its index could lie beyond the new, shorter list of axes.
    library.scanAxis = -1;
    if (settings.failure.entry >= 0)
        library.failures[static_cast<size_t>(settings.failure.entry)] = {settings.failure.number,
                                                                         settings.failure.text};
    // The library's times are seconds on the system's date-time scale, counted on the services clock.
    library.clockBase = TExactDateTime::CurrentDateTime() * 86400.0 - now();
    library.ready = true;
}

// Starts a move of the axis; the caller holds the lock.
unsigned long startMove(int index, Axis& axis, double target, double speed) {
    // One reading serves the busy check, the start position and the first scan time, so the three
    // agree.
    const double t = now();
    if (axis.motion.moving(t))
        return fail(kErrBusy, "axis '" + axis.settings.name + "' is moving");
    // Needed before NuboMotion::start, which for speed 0 yields a motion that has already ended at
    // its target: a locked axis would jump there at once.
    if (speed <= 0)
        return fail(kErrRange, "axis '" + axis.settings.name + "' is locked (maximum speed 0)");
    // The start speed is 0 because the busy check has made sure that the axis stands.
    axis.motion = NuboMotion::start(t, axis.motion.position(t), target, 0, speed, axis.settings.acceleration);
    // There is one scan for the whole library. A move of another axis takes it over, and samples
    // of the earlier move not yet fetched are lost.
    library.scanAxis = index;
    library.scanNext = t;
    return kOk;
}

// Waits on the services clock until the axis stands; the lock is not held while sleeping.
void waitUntilStanding(std::unique_lock<std::mutex>& lock, int index) {
    // Works with the index and looks the axis up anew in each round, because the vector may be
    // cleared or rebuilt by another thread while the lock is released.
    for (;;) {
        const Axis& axis = library.axes[static_cast<size_t>(index)];
        const double remaining = axis.motion.endTime() - now();
        if (!axis.motion.moving(now()))
            return;
        // The rest is rounded up to whole milliseconds and capped: 3.4 ms left gives a sleep of 4
        // ms, 500 ms left gives 10 ms. The cap matters because ulAxis_Stop can change the end time
        // during the sleep.
        const int ms = std::clamp(static_cast<int>(std::ceil(remaining * 1000)), 1, kWaitStepMs);
        lock.unlock();
        SleepMS(ms);
        lock.lock();
        // A reset, a failed initialisation or a smaller configuration may have come in between;
        // the axis waited for is then gone and the wait ends without an error.
        if (!library.ready || index >= static_cast<int>(library.axes.size()))
            return;
    }
}

// Table entries.

unsigned long controlInitialize(char* cfgFile, double startPerfCounter) {
    // A requested failure, a missing file name or a bad clock value returns before anything is
    // changed, so a configuration in use survives these errors.
    std::lock_guard lock(library.mutex);
    if (const unsigned long status = enter(0))
        return status;
    if (!cfgFile || !*cfgFile)
        return fail(kErrConfig, "no configuration file given");
    // The caller's start value is a reading of the clock the library counts on.
    if (!std::isfinite(startPerfCounter) || startPerfCounter > now())
        return fail(kErrRange,
                    format("start value %g of the clock lies after its reading %g", startPerfCounter, now()));
    // Different spellings of one path, such as a relative and an absolute one, should count as the
    // same file. The error code keeps file system errors from being thrown.
    std::error_code ignored;
    const std::string file = std::filesystem::weakly_canonical(cfgFile, ignored).string();
    // The file is not read again here, so edits made to it since take effect after nubosim_reset
    // or once another file has been loaded.
    if (library.ready && file == library.file)
        return kOk;
    nubosim::LibrarySettings settings;
    std::string error;
    // An unusable file also ends the configuration that was running: the axis entries answer
    // kErrNotReady until an initialisation succeeds. With ready false, the comparison above no
    // longer matches, so the same file is read again on the next call.
    if (!nubosim::readSettings(cfgFile, settings, error)) {
        library.ready = false;
        library.axes.clear();
        return fail(kErrConfig, error);
    }
    configure(file, std::move(settings));
    // A failure the file requests for this entry holds from this call on.
    const Failure& failure = library.failures[0];
    // The check in enter(0) ran before the file was read and could not know its request. Later
    // calls already fail in enter(0), until nubosim_reset or nubosim_fail changes the slot.
    if (failure.number != 0) {
        library.ready = false;
        return fail(failure.number, failure.text);
    }
    return kOk;
}

// Works without a configuration, so the reason for a failed initialisation can be fetched. Reading
// leaves the text in place, but a call without a buffer replaces it with the complaint about that
// buffer.
unsigned long getErrorText(char* buffer, int size, int) {
    std::lock_guard lock(library.mutex);
    if (const unsigned long status = enter(1))
        return status;
    const std::string text = library.lastError;
    return copyText(text, buffer, size);
}

// The number given to axisEntry selects the counter and the failure slot; nubosim_fail and
// nubosim_calls take the same numbers. The unnamed last parameter is ignored.
unsigned long axisGetName(int index, char* buffer, int size, int) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(4, index, axis))
        return status;
    return copyText(axis->settings.name, buffer, size);
}

unsigned long axisGetUnit(int index, char* buffer, int size, int) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(5, index, axis))
        return status;
    return copyText(axis->settings.unit, buffer, size);
}

// The count is at least 1, since readAxis refuses a smaller SENSORS value.
unsigned long axisGetNumberCs(int index, int* count) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(6, index, axis))
        return status;
    if (!count)
        return missingArgument("ulAxis_GetNumberCs");
    *count = static_cast<int>(axis->settings.sensors.size());
    return kOk;
}

unsigned long axisGetCsName(int index, int sensor, char* buffer, int size, int) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(7, index, axis))
        return status;
    if (const unsigned long status = sensorOf(*axis, sensor))
        return status;
    return copyText(axis->settings.sensors[static_cast<size_t>(sensor)].name, buffer, size);
}

// The sensor index is checked before the pointer, so a call with both wrong reports the sensor.
unsigned long axisGetCsOffset(int index, int sensor, double* offset) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(8, index, axis))
        return status;
    if (const unsigned long status = sensorOf(*axis, sensor))
        return status;
    if (!offset)
        return missingArgument("ulAxis_GetCsOffset");
    *offset = axis->settings.sensors[static_cast<size_t>(sensor)].offset;
    return kOk;
}

// Sensor 0 is selected after a configuration has been loaded, until ulAxis_SelectCs changes it.
unsigned long axisGetCsSelected(int index, int* sensor) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(9, index, axis))
        return status;
    if (!sensor)
        return missingArgument("ulAxis_GetCsSelected");
    *sensor = axis->sensor;
    return kOk;
}

// Nothing is written unless all four pointers are given.
unsigned long axisGetPositionLimits(int index, double* minimum, double* maximum, double* normal,
                                    double* tolerance) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(10, index, axis))
        return status;
    if (!minimum || !maximum || !normal || !tolerance)
        return missingArgument("ulAxis_GetPositionLimits");
    *minimum = axis->settings.minPosition;
    *maximum = axis->settings.maxPosition;
    *normal = axis->settings.normPosition;
    *tolerance = axis->settings.tolerance;
    return kOk;
}

// For a locked axis the three values are 0, because readAxis bounds the minimum and the normal
// speed by the maximum.
unsigned long axisGetSpeedLimits(int index, double* minimum, double* maximum, double* normal) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(11, index, axis))
        return status;
    if (!minimum || !maximum || !normal)
        return missingArgument("ulAxis_GetSpeedLimits");
    *minimum = axis->settings.minSpeed;
    *maximum = axis->settings.maxSpeed;
    *normal = axis->settings.normSpeed;
    return kOk;
}

// The reference run: the axis drives to its normal position at its maximum speed and returns
// when it stands there.
unsigned long axisInit(int index) {
    // A unique_lock rather than a lock_guard, because waitUntilStanding has to release it while
    // sleeping.
    std::unique_lock lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(13, index, axis))
        return status;
    // The maximum speed is passed directly; the speed set by ulAxis_SetSpeed is kept for later
    // moves.
    if (const unsigned long status =
            startMove(index, *axis, axis->settings.normPosition, axis->settings.maxSpeed))
        return status;
    // The result stays kOk if the run was cut short by ulAxis_Stop or a reset, so success does not
    // prove that the normal position was reached.
    waitUntilStanding(lock, index);
    return kOk;
}

unsigned long axisSelectCs(int index, int sensor) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(15, index, axis))
        return status;
    if (const unsigned long status = sensorOf(*axis, sensor))
        return status;
    // Changes the selection alone: positions are not shifted by the offset of the sensor, which is
    // merely reported by ulAxis_GetCsOffset.
    axis->sensor = sensor;
    return kOk;
}

unsigned long axisGetSpeed(int index, double* speed) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(16, index, axis))
        return status;
    if (!speed)
        return missingArgument("ulAxis_GetSpeed");
    *speed = axis->speed;
    return kOk;
}

unsigned long axisSetSpeed(int index, double speed) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(17, index, axis))
        return status;
    // The slack admits values that miss a limit by rounding. With a maximum of 10 it is 1e-8, so
    // 10.000000005 passes and is stored as 10. Speed 0 is refused even where the minimum is 0, and
    // a locked axis accepts no speed.
    const double low = std::max(axis->settings.minSpeed, 0.0);
    const double high = axis->settings.maxSpeed;
    const double slack = 1e-9 * high;
    if (!std::isfinite(speed) || speed <= 0 || speed < low - slack || speed > high + slack)
        return fail(kErrRange, format("speed %g outside %g .. %g", speed, low, high) + " " +
                                   axis->settings.unit + "/s of axis '" + axis->settings.name + "'");
    axis->speed = std::clamp(speed, low, high);
    return kOk;
}

unsigned long axisGetPosition(int index, double* position, double* seconds) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(18, index, axis))
        return status;
    if (!position || !seconds)
        return missingArgument("ulAxis_GetPosition");
    // Position and time come from the same reading, so the pair describes one moment of the
    // motion.
    const double t = now();
    *position = axis->motion.position(t);
    *seconds = library.clockBase + t;
    return kOk;
}

unsigned long axisMoveTo(int index, double target, int wait) {
    std::unique_lock lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(19, index, axis))
        return status;
    // The tolerance widens the range on both sides. With limits 0 .. 90 and tolerance 0.5, a
    // target of 90.4 is accepted and driven to as given, not pulled back to 90, while 90.6 is
    // refused.
    const auto& s = axis->settings;
    if (!std::isfinite(target) || target < s.minPosition - s.tolerance ||
        target > s.maxPosition + s.tolerance)
        return fail(kErrRange,
                    format("target %g outside the limits %g .. %g", target, s.minPosition, s.maxPosition) +
                        " of axis '" + s.name + "'");
    // A target equal to the present position succeeds with a motion that ends at once; its scan
    // then consists of a single sample.
    if (const unsigned long status = startMove(index, *axis, target, axis->speed))
        return status;
    // Without wait the call returns while the axis runs, and the caller follows it through
    // ulAxis_IsMoving.
    if (wait)
        waitUntilStanding(lock, index);
    return kOk;
}

unsigned long axisIsMoving(int index, int* moving) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(20, index, axis))
        return status;
    if (!moving)
        return missingArgument("ulAxis_IsMoving");
    *moving = axis->motion.moving(now()) ? 1 : 0;
    return kOk;
}

unsigned long axisStop(int index) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(21, index, axis))
        return status;
    // With an acceleration the axis is still moving after this call, until the ramp down has
    // ended; without one it stands immediately. An axis that already stands keeps its position.
    axis->motion = axis->motion.stopped(now());
    return kOk;
}

// A pure calculation: no axis is moved, and neither the positions nor the speed are held against
// the limits of the axis. The axis supplies its acceleration.
unsigned long axisGetMoveTime(int index, double from, double to, double speed, double* duration) {
    std::lock_guard lock(library.mutex);
    Axis* axis = nullptr;
    if (const unsigned long status = axisEntry(22, index, axis))
        return status;
    if (!duration)
        return missingArgument("ulAxis_GetMoveTime");
    // Speed 0 has to be refused here, because NuboMotion would report a duration of 0 for it.
    if (!std::isfinite(from) || !std::isfinite(to) || !std::isfinite(speed) || speed <= 0)
        return fail(kErrRange, format("no travel time from %g to %g at speed %g", from, to, speed));
    *duration = NuboMotion::duration(from, to, speed, axis->settings.acceleration);
    return kOk;
}

// The positions of the running scan (the axis of the latest move), one per scan interval from
// the start of the move to its end, each delivered once its time has come.
unsigned long axisGetNextScanPosition(double* position, double* seconds, int* valid) {
    std::lock_guard lock(library.mutex);
    // Uses enter and not axisEntry, since the caller names no axis: the scan knows its own.
    if (const unsigned long status = enter(23))
        return status;
    if (!library.ready)
        return fail(kErrNotReady, "ulControl_Initialize has not been called successfully");
    if (!position || !seconds || !valid)
        return missingArgument("ulAxis_GetNextScanPosition");
    *valid = 0;
    const double t = now();
    // No scan and a sample not yet due look alike to the caller: kOk with valid 0, position and
    // time left unwritten.
    if (library.scanAxis < 0 || library.scanNext > t)
        return kOk;
    const NuboMotion& motion = library.axes[static_cast<size_t>(library.scanAxis)].motion;
    // The last sample is pulled back to the end of the motion so that the target is part of the
    // scan. A move of 0.25 s at an interval of 100 ms gives samples at 0, 0.1, 0.2 and 0.25 s, the
    // last one handed out once 0.3 s has come.
    const double sample = std::min(library.scanNext, motion.endTime());
    *position = motion.position(sample);
    *seconds = library.clockBase + sample;
    *valid = 1;
    // The next time is counted from the sample and not from the present reading, so a caller that
    // polls late still gets the samples in their spacing, one per call.
    if (sample >= motion.endTime())
        library.scanAxis = -1;
    else
        library.scanNext = sample + library.scanIntervalMs * 1e-3;
    return kOk;
}

// Clearing the table first leaves null in the positions for which this library has no function.
void fillTable(TNuboApiFunctions& table) {
    table = TNuboApiFunctions{};
    table.ulControl_Initialize = controlInitialize;
    table.ulGetErrorText = getErrorText;
    table.ulAxis_GetName = axisGetName;
    table.ulAxis_GetUnit = axisGetUnit;
    table.ulAxis_GetNumberCs = axisGetNumberCs;
    table.ulAxis_GetCsName = axisGetCsName;
    table.ulAxis_GetCsOffset = axisGetCsOffset;
    table.ulAxis_GetCsSelected = axisGetCsSelected;
    table.ulAxis_GetPositionLimits = axisGetPositionLimits;
    table.ulAxis_GetSpeedLimits = axisGetSpeedLimits;
    table.ulAxis_Init = axisInit;
    table.ulAxis_SelectCs = axisSelectCs;
    table.ulAxis_GetSpeed = axisGetSpeed;
    table.ulAxis_SetSpeed = axisSetSpeed;
    table.ulAxis_GetPosition = axisGetPosition;
    table.ulAxis_MoveTo = axisMoveTo;
    table.ulAxis_IsMoving = axisIsMoving;
    table.ulAxis_Stop = axisStop;
    table.ulAxis_GetMoveTime = axisGetMoveTime;
    table.ulAxis_GetNextScanPosition = axisGetNextScanPosition;
    // Treats the table as a row of pointers: with pointers of 8 bytes, entry 4 clears bytes 32 to
    // 39. It must follow the assignments, which would otherwise fill the position again.
    if (library.emptyEntry >= 0)
        std::memset(reinterpret_cast<char*>(&table) + static_cast<size_t>(library.emptyEntry) * sizeof(void*),
                    0, sizeof(void*));
}

bool validEntry(int entry) {
    return entry == kNubosimInitExport || (entry >= 0 && entry < nubosim::kTableEntries);
}

// Expects an entry that validEntry has accepted; the result is used as an index without another
// check.
size_t slotOf(int entry) {
    return static_cast<size_t>(entry == kNubosimInitExport ? kInitSlot : entry);
}

} // namespace

// The initialisation export; the system names it "_ulNuboHalvexAPIInitialize@8".
extern "C" unsigned long ulNuboHalvexAPIInitialize(TNuboApiFunctions* table, int size) {
    std::lock_guard lock(library.mutex);
    // Counted by hand because enter would apply a requested failure at once, before the arguments
    // are checked and the table is filled.
    ++library.calls[kInitSlot];
    if (!table)
        return fail(kErrArgument, "no table given");
    // Refused before anything is written, as a caller with a smaller table would have memory
    // behind it overwritten.
    if (size != kNuboApiTableSize)
        return fail(kErrTableSize, "table size " + std::to_string(size) + " bytes, this library fills " +
                                       std::to_string(kNuboApiTableSize) + " (" +
                                       std::to_string(kNuboApiEntries) + " entries)");
    fillTable(*table);
    // Checked after filling, so a requested failure returns its number along with a filled table.
    const Failure& failure = library.failures[kInitSlot];
    if (failure.number != 0)
        return fail(failure.number, failure.text);
    return kOk;
}

// Threads waiting in waitUntilStanding see ready false at their next look and return. The scan
// interval and the clock base are left, since configure sets both before they are used again.
extern "C" void nubosim_reset() {
    std::lock_guard lock(library.mutex);
    library.ready = false;
    library.file.clear();
    library.axes.clear();
    library.lastError.clear();
    library.failures = {};
    library.calls = {};
    library.emptyEntry = -1;
    library.scanAxis = -1;
}

// Number 0 withdraws a request. An unknown entry is ignored, and a null text becomes an empty one.
extern "C" void nubosim_fail(int entry, unsigned long number, const char* text) {
    std::lock_guard lock(library.mutex);
    if (validEntry(entry))
        library.failures[slotOf(entry)] = {number, text ? text : ""};
}

// Acts on tables filled from now on; one already handed out keeps its pointers. An entry outside
// the table switches the effect off.
extern "C" void nubosim_leave_empty(int entry) {
    std::lock_guard lock(library.mutex);
    library.emptyEntry = entry >= 0 && entry < nubosim::kTableEntries ? entry : -1;
}

// Returns 0 for an unknown entry too, which looks the same as an entry not yet called.
extern "C" unsigned long nubosim_calls(int entry) {
    std::lock_guard lock(library.mutex);
    return validEntry(entry) ? library.calls[slotOf(entry)] : 0;
}
