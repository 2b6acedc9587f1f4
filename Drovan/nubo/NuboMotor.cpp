/*
 * Drives one axis through the function table of a library loaded at run time. InitInstance must
 * succeed first: it opens the library, has it fill the table, checks the entries, starts the
 * control and only then lets axis calls through. After that nearly every method follows one path:
 * iApiAxis gives the library index or throws, the table entry is called, and vCheck turns a
 * non-zero status into an exception with the library's text. Limits and speeds are fetched anew on
 * each query, so the object's own state is mainly the library handle, the table, the ready flag
 * and the device number.
 */
#include "Drovan/nubo/NuboMotor.h"

#include "services/lxexception.h"

#include <cmath>
#include <cstring>

namespace {

constexpr const char* kUnit = "NuboMotor";
// Largest difference, exclusive, at which SetSensorOffset still takes two offsets as equal.
constexpr double kOffsetTolerance = 0.001;

// One row of the check in firstEmptyEntry: the table number and name for the error message, and
// whether the pointer is set.
struct EntryPresence {
    int index;
    const char* name;
    bool present;
};

// The first entry the axis calls that the library left empty, or null.
const char* firstEmptyEntry(const TNuboApiFunctions& t, int& index) {
// The field name is turned into text by #field, so the name in the error message cannot drift from
// the entry tested.
#define LX_NUBO_ENTRY(number, field)                                                                         \
    { number, #field, t.field != nullptr }
    // Rows stand in ascending order, so the lowest empty entry is reported. Reserved entries are
    // left out because the axis never calls them and they may be null. An entry newly called by
    // this class needs a row here, since the calls themselves do not test for null.
    const EntryPresence entries[] = {
        LX_NUBO_ENTRY(0, ulControl_Initialize),
        {1, "error text", t.ulGetErrorText != nullptr},
        LX_NUBO_ENTRY(4, ulAxis_GetName),
        LX_NUBO_ENTRY(5, ulAxis_GetUnit),
        LX_NUBO_ENTRY(6, ulAxis_GetNumberCs),
        LX_NUBO_ENTRY(7, ulAxis_GetCsName),
        LX_NUBO_ENTRY(8, ulAxis_GetCsOffset),
        LX_NUBO_ENTRY(9, ulAxis_GetCsSelected),
        LX_NUBO_ENTRY(10, ulAxis_GetPositionLimits),
        LX_NUBO_ENTRY(11, ulAxis_GetSpeedLimits),
        LX_NUBO_ENTRY(13, ulAxis_Init),
        LX_NUBO_ENTRY(15, ulAxis_SelectCs),
        LX_NUBO_ENTRY(16, ulAxis_GetSpeed),
        LX_NUBO_ENTRY(17, ulAxis_SetSpeed),
        LX_NUBO_ENTRY(18, ulAxis_GetPosition),
        LX_NUBO_ENTRY(19, ulAxis_MoveTo),
        LX_NUBO_ENTRY(20, ulAxis_IsMoving),
        LX_NUBO_ENTRY(21, ulAxis_Stop),
        LX_NUBO_ENTRY(22, ulAxis_GetMoveTime),
        LX_NUBO_ENTRY(23, ulAxis_GetNextScanPosition),
    };
#undef LX_NUBO_ENTRY
    for (const auto& entry : entries)
        if (!entry.present) {
            index = entry.index;
            return entry.name;
        }
    return nullptr;
}

// A library text of at most size characters: the library's buffer need not hold a terminator.
std::string sBufferText(const char* buffer, size_t size) {
    return std::string(buffer, strnlen(buffer, size));
}

} // namespace

TNuboMotor::TNuboMotor() = default;

TNuboMotor::~TNuboMotor() {
    vReleaseApi();
}

// Puts the axis back to the state before loading. The flag and the table are cleared before the
// library is closed, so no pointer into the unloaded library stays behind. It also serves a failed
// InitInstance, where the table may be only partly filled.
void TNuboMotor::vReleaseApi() {
    bApiInit = false;
    tApiFunctions = TNuboApiFunctions{};
    hDll.close();
}

void TNuboMotor::InitInstance(char* cfgFile, int motorId) {
    try {
        // The library counts its axes from 0 and the axis numbers from 1.
        if (motorId < 1)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "TNuboMotor: Device %d is no axis of the goniometer API (axes count from 1)",
                            motorId);
        vLoadAndInitialise(cfgFile);
        // Must be set before vGetName, which reaches the library through iApiAxis and so needs the
        // device number: motor 1 becomes library axis 0.
        iDevice = motorId;
        std::string name;
        vGetName(name);
        delete[] pName;
        // One extra byte for the terminator, which the copy below takes along from c_str().
        pName = new char[name.size() + 1];
        std::memcpy(pName, name.c_str(), name.size() + 1);
    } catch (unsigned long) {
        // A failure at any step, even reading the name after a good start, undoes everything:
        // library closed, device 0, no name. A later InitInstance then starts from the beginning.
        vReleaseApi();
        iDevice = 0;
        delete[] pName;
        pName = nullptr;
        throw lx::trace(kUnit, __LINE__, nullptr);
    }
}

void TNuboMotor::vLoadAndInitialise(char* cfgFile) {
    // An already open library is kept, so a repeated InitInstance does not load it again.
    if (!hDll.isOpen() && !hDll.open(cpDllName)) {
        lx::error(lx::kErrConfig, kUnit, __LINE__, "Error loading library '%s' (Errorcode 0x%08lx)",
                  cpDllName, hDll.lastError());
        throw lx::trace(kUnit, __LINE__, "%s", hDll.lastErrorText().c_str());
    }
    // On a repeated call the control is already running: cfgFile is then ignored and only the
    // device number and the name change in InitInstance.
    if (bApiInit)
        return;

    const auto initialize = hDll.function<NuboApiInitializeFunc>(cpInitFnctName);
    if (!initialize) {
        lx::error(0, kUnit, __LINE__, "Library '%s': Function '%s' missing (Errorcode 0x%08lx)", cpDllName,
                  cpInitFnctName, hDll.lastError());
        throw lx::trace(kUnit, __LINE__, "exported as '%s'", plat::mapExportName(cpInitFnctName).c_str());
    }
    // An empty table first: a library that fails before filling it leaves no stale entry behind.
    tApiFunctions = TNuboApiFunctions{};
    const unsigned long status = initialize(&tApiFunctions, kNuboApiTableSize);
    if (status != 0) {
        // The table may still be empty after a failed fill, so entry 1 is tested before sErrorText
        // calls through it.
        const std::string text = tApiFunctions.ulGetErrorText
                                     ? sErrorText()
                                     : "no error text: the library left entry 1 of its table empty";
        throw lx::error(
            0, kUnit, __LINE__,
            "Error on call Nubo-API-function 'ulNuboHalvexAPIInitialize():\n(errorcode %lu, errtext "
            "'%s')",
            status, text.c_str());
    }
    // From here on the entries are called without a null test, so this check has to come before
    // ulControl_Initialize.
    int emptyIndex = 0;
    if (const char* empty = firstEmptyEntry(tApiFunctions, emptyIndex))
        throw lx::error(lx::kErrLibraryVersion, kUnit, __LINE__,
                        "Library '%s': entry %d (%s) of the API table is empty after "
                        "ulNuboHalvexAPIInitialize()",
                        cpDllName, emptyIndex, empty);

    // Only for the error message, where %s needs a real string; the library itself receives
    // cfgFile as it came, null included.
    const char* file = cfgFile ? cfgFile : "";
    // The library is given the start counter of TExactDateTime, the same class that later converts
    // the library's seconds in GetPosition and GetNextScanPosition.
    const unsigned long controlStatus =
        tApiFunctions.ulControl_Initialize(cfgFile, TExactDateTime::dGetStartPerfCounter());
    if (controlStatus != 0) {
        const std::string text = sErrorText();
        throw lx::error(
            0, kUnit, __LINE__,
            "API from Dll '%s', function ulControl_Initialize('%s') failed \n(errorcode %lu, errtext "
            "'%s')",
            cpDllName, file, controlStatus, text.c_str());
    }
    // Set last, after both initialisation calls have succeeded, because iApiAxis takes this flag
    // as leave to use the table.
    bApiInit = true;
}

std::string TNuboMotor::sErrorText() const {
    char text[kNuboTextSize] = {};
    // Called directly and not through vCheck, which would come back here on a failure and recurse.
    // A failing entry 1 yields a substitute text instead of an exception, so the first error is
    // still the one reported.
    const unsigned long status = tApiFunctions.ulGetErrorText(text, kNuboTextSize, 0);
    if (status != 0)
        return "no error text: entry 1 failed with errorcode " + std::to_string(status);
    return sBufferText(text, sizeof text);
}

// The line comes from the calling method, so the error points to the operation that was tried and
// not to this helper.
int TNuboMotor::iApiAxis(int line) const {
    if (!bApiInit)
        throw lx::error(0, kUnit, line, "API from DLL 'NuboHalvexAPI.dll' not initialised");
    return iDevice - 1;
}

void TNuboMotor::vCheck(unsigned long status, const char* function, int line) const {
    if (status == 0)
        return;
    // Fetched before any other library call, since entry 1 describes the last failed call.
    const std::string text = sErrorText();
    throw lx::error(0, kUnit, line, "Error on call Nubo-API-function '%s():\n(errorcode %lu, errtext '%s')",
                    function, status, text.c_str());
}

std::string TNuboMotor::sAxisText(NuboAxisTextFunc entry, const char* function, int line) const {
    // The caller has already read the entry from the table, and it is null before initialisation;
    // this check throws before it can be called.
    const int axis = iApiAxis(line);
    char text[kNuboTextSize] = {};
    vCheck(entry(axis, text, kNuboTextSize, 0), function, line);
    return sBufferText(text, sizeof text);
}

bool TNuboMotor::bReadSwitches(TAxisSwitches& switches) {
    // Unlike the other queries this one answers false instead of throwing when the library is not
    // set up, and leaves switches untouched.
    if (!bApiInit)
        return false;
    const PositionLimits limits = positionLimits(__LINE__);
    const double position = GetPosition();
    // With a minimum of -10 and a tolerance of 0.01, a position of -9.995 counts as the low end
    // because it is not above -9.99. The high end mirrors this. If the travel is no longer than
    // twice the tolerance, both can be 1 at once.
    switches.iLow = position <= limits.minimum + limits.tolerance ? 1 : 0;
    switches.iHigh = position >= limits.maximum - limits.tolerance ? 1 : 0;
    return true;
}

// Fetches all four values in one library call; the getters for minimum, maximum, norm position and
// tolerance each pick one, so every getter costs a full query.
TNuboMotor::PositionLimits TNuboMotor::positionLimits(int line) const {
    const int axis = iApiAxis(line);
    PositionLimits limits;
    vCheck(tApiFunctions.ulAxis_GetPositionLimits(axis, &limits.minimum, &limits.maximum, &limits.normal,
                                                  &limits.tolerance),
           "ulAxis_GetPositionLimits", line);
    return limits;
}

TNuboMotor::SpeedLimits TNuboMotor::speedLimits(int line) const {
    const int axis = iApiAxis(line);
    SpeedLimits limits;
    vCheck(tApiFunctions.ulAxis_GetSpeedLimits(axis, &limits.minimum, &limits.maximum, &limits.normal),
           "ulAxis_GetSpeedLimits", line);
    return limits;
}

int TNuboMotor::Init(int) {
    // The mode is ignored. SetInitOk is reached only when the library call succeeded, as vCheck
    // throws otherwise.
    const int axis = iApiAxis(__LINE__);
    vCheck(tApiFunctions.ulAxis_Init(axis), "ulAxis_Init", __LINE__);
    SetInitOk(1);
    return 0;
}

void TNuboMotor::vGetName(std::string& name) const {
    name = sAxisText(tApiFunctions.ulAxis_GetName, "ulAxis_GetName", __LINE__);
}

void TNuboMotor::vGetUnit(std::string& unit) const {
    unit = sAxisText(tApiFunctions.ulAxis_GetUnit, "ulAxis_GetUnit", __LINE__);
}

// A target that is no number never reaches the library.
int TNuboMotor::iMoveTo(double pos, int wait, int line) {
    // Comes before the test of the target, so an axis that is not set up throws even for a NaN. On
    // a ready axis NaN or infinity gives 1 without an exception.
    const int axis = iApiAxis(line);
    if (!std::isfinite(pos))
        return 1;
    vCheck(tApiFunctions.ulAxis_MoveTo(axis, pos, wait), "ulAxis_MoveTo", line);
    return 0;
}

int TNuboMotor::MoveTo(double pos) {
    return iMoveTo(pos, 0, __LINE__);
}

int TNuboMotor::MoveToAndWait(double pos) {
    return iMoveTo(pos, 1, __LINE__);
}

int TNuboMotor::Move(double delta) {
    // The step starts from the position read now, not from the last target: called during a
    // motion, it counts from wherever the axis is at that moment. A delta that is no number makes
    // the sum one too, and iMoveTo refuses it with 1.
    return MoveTo(GetPosition() + delta);
}

int TNuboMotor::MoveAndWait(double delta) {
    return MoveToAndWait(GetPosition() + delta);
}

// Without a usable maximum speed there is no percent scale: the speed is refused.
int TNuboMotor::SetSpeed(double percent) {
    const int axis = iApiAxis(__LINE__);
    const double maximum = dGetMaxSpeed();
    if (!std::isfinite(percent) || !std::isfinite(maximum) || maximum <= 0)
        return 1;
    // Percent to library units: with a maximum of 8, 25 % becomes 0.01 * 8 * 25 = 2. GetSpeed
    // reverses this, 2 * 100 / 8 = 25.
    vCheck(tApiFunctions.ulAxis_SetSpeed(axis, 0.01 * maximum * percent), "ulAxis_SetSpeed", __LINE__);
    return 0;
}

// 0 % without a usable maximum speed.
double TNuboMotor::GetSpeed() const {
    const int axis = iApiAxis(__LINE__);
    double speed = 0;
    vCheck(tApiFunctions.ulAxis_GetSpeed(axis, &speed), "ulAxis_GetSpeed", __LINE__);
    const double maximum = dGetMaxSpeed();
    if (!std::isfinite(maximum) || maximum <= 0)
        return 0;
    return speed * 100 / maximum;
}

int TNuboMotor::IsMotorOn() {
    const int axis = iApiAxis(__LINE__);
    int moving = 0;
    vCheck(tApiFunctions.ulAxis_IsMoving(axis, &moving), "ulAxis_IsMoving", __LINE__);
    return moving != 0 ? 1 : 0;
}

double TNuboMotor::GetToleranz() const {
    return positionLimits(__LINE__).tolerance;
}

int TNuboMotor::Stop() {
    // An axis at rest returns 1 and the library's stop is not called; 0 means a stop was issued.
    if (IsMotorOn() == 0)
        return 1;
    const int axis = iApiAxis(__LINE__);
    vCheck(tApiFunctions.ulAxis_Stop(axis), "ulAxis_Stop", __LINE__);
    return 0;
}

double TNuboMotor::GetMaxToMove() const {
    return positionLimits(__LINE__).maximum;
}

double TNuboMotor::GetMinToMove() const {
    return positionLimits(__LINE__).minimum;
}

double TNuboMotor::GetPosition() {
    const int axis = iApiAxis(__LINE__);
    double position = 0;
    double seconds = 0;
    vCheck(tApiFunctions.ulAxis_GetPosition(axis, &position, &seconds), "ulAxis_GetPosition", __LINE__);
    // The time stamp belongs to the position just returned and is overwritten by the next call,
    // including those made inside Move, MoveAndWait and bReadSwitches.
    dTimeOfGetPosition = TExactDateTime::dSeconds2DateTime(seconds);
    return position;
}

int TNuboMotor::GetNextScanPosition(double& pos, double& time) {
    // Called only for its check: the scan entry takes no axis, so the index is dropped.
    iApiAxis(__LINE__);
    double position = pos;
    double seconds = 0;
    int valid = 0;
    vCheck(tApiFunctions.ulAxis_GetNextScanPosition(&position, &seconds, &valid),
           "ulAxis_GetNextScanPosition", __LINE__);
    // Both outputs are written even when the result is 0, so the caller must test the result
    // before using them. If the call throws, they keep their old values.
    pos = position;
    time = TExactDateTime::dSeconds2DateTime(seconds);
    return valid != 0 ? 1 : 0;
}

int TNuboMotor::WaitPosition(double) {
    // Waiting for a position is not supported on this axis, so every call throws; MoveToAndWait
    // passes the wait to the library instead.
    throw lx::error(0, kUnit, __LINE__, "Invalid call of 'TNuboMotor::WaitPosition()'");
}

void TNuboMotor::SelectSensor(int index) {
    const int axis = iApiAxis(__LINE__);
    vCheck(tApiFunctions.ulAxis_SelectCs(axis, index), "ulAxis_SelectCs", __LINE__);
}

int TNuboMotor::GetSensorIndex() const {
    const int axis = iApiAxis(__LINE__);
    int index = 0;
    vCheck(tApiFunctions.ulAxis_GetCsSelected(axis, &index), "ulAxis_GetCsSelected", __LINE__);
    return index;
}

int TNuboMotor::GetSensorCount() const {
    const int axis = iApiAxis(__LINE__);
    int count = 0;
    vCheck(tApiFunctions.ulAxis_GetNumberCs(axis, &count), "ulAxis_GetNumberCs", __LINE__);
    return count;
}

double TNuboMotor::GetSensorOffset(int index) const {
    const int axis = iApiAxis(__LINE__);
    double offset = 0;
    vCheck(tApiFunctions.ulAxis_GetCsOffset(axis, index, &offset), "ulAxis_GetCsOffset", __LINE__);
    return offset;
}

void TNuboMotor::GetSensorName(int index, std::string& name) const {
    const int axis = iApiAxis(__LINE__);
    char text[kNuboTextSize] = {};
    // The sensor index is an additional argument here, so sAxisText with its axis-only signature
    // cannot be used.
    vCheck(tApiFunctions.ulAxis_GetCsName(axis, index, text, kNuboTextSize, 0), "ulAxis_GetCsName", __LINE__);
    name = sBufferText(text, sizeof text);
}

// The offsets belong to the library: only the value it already has is accepted.
void TNuboMotor::SetSensorOffset(int index, double offset) {
    // With 1.5 in the library, 1.5004 is accepted without effect and 1.502 throws. A NaN also
    // throws, as the comparison is then false.
    if (std::fabs(GetSensorOffset(index) - offset) < kOffsetTolerance)
        return;
    throw lx::error(0, kUnit, __LINE__,
                    "Inadmissible attempt to change parameter 'SensorOffset' of TNuboMotor");
}

// This and the two speed getters below return the library's own units, not the percent used by
// SetSpeed and GetSpeed.
double TNuboMotor::dGetMinSpeed() const {
    return speedLimits(__LINE__).minimum;
}

double TNuboMotor::dGetMaxSpeed() const {
    return speedLimits(__LINE__).maximum;
}

double TNuboMotor::dGetNormSpeed() const {
    return speedLimits(__LINE__).normal;
}

double TNuboMotor::dGetNormPosition() const {
    return positionLimits(__LINE__).normal;
}

double TNuboMotor::dCalculateTime(double pos1, double pos2, double speed) {
    const int axis = iApiAxis(__LINE__);
    double duration = 0;
    // The speed goes to the library unscaled, so it is given in library units and not in percent.
    vCheck(tApiFunctions.ulAxis_GetMoveTime(axis, pos1, pos2, speed, &duration), "ulAxis_GetMoveTime",
           __LINE__);
    return duration;
}
