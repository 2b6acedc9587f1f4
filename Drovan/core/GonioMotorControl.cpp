/*
 * Builds, operates and deletes the axes of a goniometer. openMotoren frees the old set, reads and
 * checks the entries of all axes, and only then creates and configures them one by one through the
 * motor class table. Operations such as Init and vMoveAllPositions hold the busy flag through a
 * Busy object while they walk the axis array. An axis that was not built is a null entry, so code
 * that walks the array has to test for it.
 */
#include "Drovan/core/GonioMotorControl.h"

#include "Drovan/core/MotorClass.h"
#include "services/FileName.h"
#include "services/NumberText.h"
#include "services/TextFile.h"
#include "services/lxguard.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace {

constexpr const char* kUnit = "GonioMotorControl";
constexpr double kMillisecondsPerDay = 86400000.0;

// An integer entry of the set file as written: missing, without a leading number, beyond the
// range of int, or read.
enum class SetEntry { kMissing, kNoNumber, kOutOfRange, kRead };

// Writes value only when the result is kRead, so a default set by the caller survives a missing or
// unusable entry.
SetEntry readSetInteger(const LxIniFile& ini, const std::string& section, const std::string& key,
                        std::string& text, int& value) {
    if (!ReadIniString(ini, section, key, text))
        return SetEntry::kMissing;
    long number = 0;
    switch (lx::scanLeadingLong(text, number)) {
    case lx::NumberFit::kNone:
        return SetEntry::kNoNumber;
    case lx::NumberFit::kFits:
        // A long can be wider than an int, so the range is checked before the cast.
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
            return SetEntry::kOutOfRange;
        value = static_cast<int>(number);
        return SetEntry::kRead;
    default:
        return SetEntry::kOutOfRange;
    }
}

} // namespace

// Holds the busy flag for one operation; released on return and before an error is passed on.
class TGonioMotorControl::Busy {
public:
    // The flag is not recursive: a second Busy on a thread that already holds one would wait for
    // ever.
    explicit Busy(TGonioMotorControl& set) : set_(set) { set_.vLock(); }
    ~Busy() { set_.vUnlock(); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    TGonioMotorControl& set_;
};

TGonioMotorControl::TGonioMotorControl() = default;

TGonioMotorControl::~TGonioMotorControl() {
    // An exception leaving a destructor would end the program, so errors stop here.
    try {
        freeMotoren();
    } catch (...) {
        lx::deleteError();
    }
}

void TGonioMotorControl::vLock() {
    // The acquire pairs with the release in vUnlock, so the next holder sees everything the
    // previous one wrote. A thread that took the flag itself must not call an operation that takes
    // it again, such as Init.
    while (bLock.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
}

void TGonioMotorControl::vUnlock() {
    bLock.store(false, std::memory_order_release);
}

// With the set file C:\sets\gonio.ini and a configured D:\old\tilt.ini the result is
// C:\sets\tilt.ini.
std::string TGonioMotorControl::sAxisFileBeside(const std::string& setFile, const std::string& configured) {
    return lx::splitFileName(setFile, lx::kDrive | lx::kDirectory) +
           lx::splitFileName(configured, lx::kName | lx::kExtension);
}

// A fault in the set file is thrown before any axis exists. If creating or configuring an axis
// fails, the axes before it stay in the set, its own entry and the later ones are null, and
// iNumber keeps the configured number.
void TGonioMotorControl::openMotoren(LxIniFile& ini) {
    // Has to come before Busy is taken below, because freeMotoren takes the same flag and the
    // thread would wait for itself.
    freeMotoren();
    keptPositionNotes_.clear();
    LX_GUARDED({
        Busy busy(*this);
        struct Rebuilt {
            std::atomic<unsigned long>& count;
            // Counting in a destructor covers the exits by error too. Declared after busy, it is
            // destroyed first, so the count grows while the flag is still held.
            ~Rebuilt() { ++count; }
        } rebuilt{ulRebuildCount};
        iNumber = -1;
        // A set whose number is unusable stays empty, so nothing walks past the six entries.
        if (const std::string& problem = ini.sGetLoadProblem(); !problem.empty()) {
            iNumber = 0;
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Inifile '%s': %s", ini.cpGetFileName(),
                            problem.c_str());
        }
        std::string text;
        const SetEntry number = readSetInteger(ini, "Number", "Number", text, iNumber);
        if (number == SetEntry::kNoNumber || number == SetEntry::kOutOfRange || iNumber < 0) {
            // A missing entry also gets here, since iNumber is then still -1. The sign separates
            // the two ends of the range: -99999999999 does not fit an int but is reported as
            // negative, not as too large.
            const bool negative = lx::trim(text).rfind('-', 0) == 0;
            iNumber = 0;
            if (number == SetEntry::kNoNumber)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                                "Inifile: Section 'Number' Entry 'Number': Motor number '%s' is no number",
                                text.c_str());
            if (number == SetEntry::kOutOfRange && !negative)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                                "Inifile: Section 'Number' Entry 'Number': Motor number '%s' too large",
                                text.c_str());
            if (number != SetEntry::kMissing)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                                "Inifile: Section 'Number' Entry 'Number': Motor number '%s' is negative",
                                text.c_str());
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "Inifile: Section 'Number' Entry 'Number': Motor number missing");
        }
        if (iNumber > kMaxMotors) {
            iNumber = 0;
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "Inifile: Section 'Number' Entry 'Number': Motor number too large");
        }

        const bool besideSetFile = dynamic_cast<LxStdIniFile*>(&ini) != nullptr;
        for (int i = 0; i < iNumber; ++i) {
            const std::string section = "Motor" + std::to_string(i);
            // Set anew on each opening, so nothing of an earlier set remains. Device numbers count
            // from 1 by default: Motor0 gets device 1.
            sClass[i] = "TSimMotor";
            sIniFile[i] = "MoSim.ini";
            iDevice[i] = i + 1;
            ReadIniString(ini, section, "Class", sClass[i]);
            ReadIniString(ini, section, "IniFile", sIniFile[i]);
            // Applies to the default name as well; with another kind of LxIniFile the path stays
            // as configured.
            if (besideSetFile)
                sIniFile[i] = sAxisFileBeside(ini.cpGetFileName(), sIniFile[i]);
            // A missing Device entry is no error: the default of i + 1 stands.
            const SetEntry device = readSetInteger(ini, section, "Device", text, iDevice[i]);
            if (device == SetEntry::kNoNumber)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                                "Inifile: Section '%s' Entry 'Device': identifier '%s' is no number",
                                section.c_str(), text.c_str());
            if (device == SetEntry::kOutOfRange)
                throw lx::error(
                    lx::kErrConfig, kUnit, __LINE__,
                    "Inifile: Section '%s' Entry 'Device': identifier '%s' out of range (%d to %d)",
                    section.c_str(), text.c_str(), std::numeric_limits<int>::min(),
                    std::numeric_limits<int>::max());
        }

        for (int i = 0; i < iNumber; ++i) {
            delete pMotoren[i];
            pMotoren[i] = nullptr;
            const drovan::MotorClass* motorClass = drovan::findMotorClass(sClass[i]);
            if (!motorClass)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Unknown Motor class (%s)",
                                sClass[i].c_str());
            if (!motorClass->create)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                                "Motor class (%s) is not built into this package", sClass[i].c_str());
            TMotor* motor = motorClass->create();
            std::string file = lx::nativePath(sIniFile[i]);
            try {
                motor->InitInstance(file.data(), iDevice[i]);
            } catch (...) {
                // An axis that could not be configured is not usable: its entry stays null.
                delete motor;
                throw;
            }
            // Stored before the kept position is restored, so the set already owns the axis if
            // that step throws.
            pMotoren[i] = motor;
            if (std::string note = motor->sRestoreKeptPosition(); !note.empty())
                keptPositionNotes_.push_back(std::move(note));
        }
    });
}

// Axes with an empty note add no line, so the list can be shorter than the number of axes and its
// index is not an axis index.
std::vector<std::string> TGonioMotorControl::keepPositions() {
    LX_GUARDED({
        std::vector<std::string> notes;
        for (int i = 0; i < iNumber; ++i)
            if (pMotoren[i])
                if (std::string note = pMotoren[i]->sKeepPosition(); !note.empty())
                    notes.push_back(std::move(note));
        return notes;
    });
}

// Entries are set to null as they are deleted, so a second call finds nothing to delete. iNumber
// is left as it is: GetMotor still accepts the old indices and returns null for them.
void TGonioMotorControl::freeMotoren() {
    LX_GUARDED({
        Busy busy(*this);
        ++ulRebuildCount;
        for (auto& motor : pMotoren) {
            delete motor;
            motor = nullptr;
        }
    });
}

void TGonioMotorControl::Init() {
    LX_GUARDED({
        Busy busy(*this);
        for (TMotor* motor : pMotoren)
            if (motor)
                motor->Init(0);
    });
}

void TGonioMotorControl::SetInitOk() {
    LX_GUARDED({
        Busy busy(*this);
        for (TMotor* motor : pMotoren)
            if (motor)
                motor->SetInitOk(1);
    });
}

bool TGonioMotorControl::bIsMotorOn() {
    LX_GUARDED({
        Busy busy(*this);
        for (TMotor* motor : pMotoren)
            if (motor && motor->IsMotorOn())
                return true;
        return false;
    });
}

// An axis that was not built does not count as uninitialised, so a set without axes returns true.
bool TGonioMotorControl::bCheckMotorInit() {
    LX_GUARDED({
        Busy busy(*this);
        for (TMotor* motor : pMotoren)
            if (motor && !motor->IsInit())
                return false;
        return true;
    });
}

// Checks against the configured number, not the six entries of the array. It does not take the
// busy flag, so a caller holding it through vLock can still fetch axes.
TMotor* TGonioMotorControl::GetMotor(int i) {
    LX_GUARDED({
        if (i < 0 || i >= iNumber)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Index out of range");
        return pMotoren[i];
    });
}

// The stamp is the current time plus the delay of axis 0, limited to 0 to 999 ms and converted to
// days: 864 ms add 0.00001. It is set before the array is checked. A null array is accepted only
// when the set has no axes.
void TGonioMotorControl::vGetAllPositionsAndTime(double* positions, double& time) {
    LX_GUARDED({
        Busy busy(*this);
        const int delay = pMotoren[0] ? std::clamp(pMotoren[0]->iGetDelay(), 0, 999) : 0;
        time = TExactDateTime::CurrentDateTime() + delay / kMillisecondsPerDay;
        if (iNumber > 0 && !positions)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "vGetAllPositionsAndTime(): no position array");
        for (int i = 0; i < iNumber; ++i)
            positions[i] =
                pMotoren[i] ? pMotoren[i]->GetPosition() : std::numeric_limits<double>::quiet_NaN();
    });
}

// The array is indexed by axis number, so an axis that was not built still needs its place in it,
// though the value is ignored. Moves are commanded in index order; an error thrown by one leaves
// the later axes without a command.
void TGonioMotorControl::vMoveAllPositions(const double* positions) {
    LX_GUARDED({
        Busy busy(*this);
        if (iNumber > 0 && !positions)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "vMoveAllPositions(): no position array");
        for (int i = 0; i < iNumber; ++i)
            if (pMotoren[i])
                pMotoren[i]->MoveTo(positions[i]);
    });
}
