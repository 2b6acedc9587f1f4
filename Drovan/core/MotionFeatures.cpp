// The options of the axis's moves (backlash take-up, retries), the quick stop, the switch query
// and the position kept across restarts: members of TMotor that use only its own interface, so
// every axis class has them.
#include "Drovan/core/Mechanic.h"

#include "services/CfgKeyReader.h"
#include "services/lxexception.h"
#include "services/lxguard.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

constexpr const char* kUnit = "Mechanic";
// A mirrored axis reads 360 minus its raw position.
constexpr double kMirrorTurn = 360.0;

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.5f", value);
    return text;
}

// The key=value lines of a state file; false when it cannot be read.
bool readStateFile(const std::string& path, std::map<std::string, std::string>& values) {
    // Each line is split at its first '=', so "a=b=c" gives key a with value b=c. A repeated key
    // keeps its last value, and a line without '=' fails the whole file.
    std::ifstream in(path);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            return false;
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return !in.bad();
}

// Accepts a text only when strtod consumes all of it and the result is finite: "12.5" passes,
// while "", "12.5 mm" and "nan" are refused. The value is overwritten even on false.
bool parseDouble(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(value);
}

// Writes the text beside the file, flushes it to the disk and renames it over the file.
bool writeAtomically(const std::string& path, const std::string& text, std::string& why) {
    const std::string temporary = path + ".new";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) {
        why = "cannot write " + temporary;
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                         std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    // fclose stands first in the condition so that the file is closed even after a failed write.
    // Until the rename below, a file already at path keeps its old content.
    if (std::fclose(file) != 0 || !written) {
        std::remove(temporary.c_str());
        why = "cannot write " + temporary;
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        why = "cannot rename " + temporary + " to " + path;
        return false;
    }
    return true;
}

} // namespace

// Fills a local set that starts with the defaults of TMotionOptions and stores it only after the
// checks. BACKLASH may be negative, as its sign selects the side from which iStartLeg arrives.
void TMotor::vReadMotionOptions(const lx::CfgKeyReader& keys) {
    TMotionOptions options;
    keys.decimal("BACKLASH", options.dBacklash);
    keys.decimal("BACKLASHSPEED", options.dBacklashSpeed);
    keys.integer("RETRIES", options.iRetries);
    keys.decimal("RETRYDEADBAND", options.dRetryDeadband);
    int keep = 0;
    if (keys.integer("KEEPPOSITION", keep))
        options.bKeepPosition = keep != 0;
    int writable = 0;
    if (keys.integer("OFFSETWRITABLE", writable))
        options.bOffsetWritable = writable != 0;
    if (!std::isfinite(options.dBacklash))
        keys.throwInvalid("BACKLASH", kUnit, __LINE__);
    // Written as a negated range test so that a NaN, which fails every comparison, is refused too.
    if (!(options.dBacklashSpeed >= 0 && options.dBacklashSpeed <= 100))
        keys.throwInvalid("BACKLASHSPEED", kUnit, __LINE__, "(percent of MAXSPEED, 0 to 100)");
    if (options.iRetries < 0)
        keys.throwInvalid("RETRIES", kUnit, __LINE__, "(a count, 0 or more)");
    if (!(options.dRetryDeadband >= 0) || !std::isfinite(options.dRetryDeadband))
        keys.throwInvalid("RETRYDEADBAND", kUnit, __LINE__, "(0 or more)");
    motionOptions_ = options;
    log.vWrite(1,
               "TMotor%d::Options: Backlash: %lf, BacklashSpeed: %lf%%, Retries: %d, RetryDeadband: %lf, "
               "KeepPosition: %d, OffsetWritable: %d",
               iMotorId, options.dBacklash, options.dBacklashSpeed, options.iRetries, options.dRetryDeadband,
               options.bKeepPosition ? 1 : 0, options.bOffsetWritable ? 1 : 0);
}

// Applies the same limits as vReadMotionOptions, but answers false and leaves the present options
// in force. A changed limit belongs in both places.
bool TMotor::bSetMotionOptions(const TMotionOptions& options) {
    if (!std::isfinite(options.dBacklash) ||
        !(options.dBacklashSpeed >= 0 && options.dBacklashSpeed <= 100) || options.iRetries < 0 ||
        !(options.dRetryDeadband >= 0) || !std::isfinite(options.dRetryDeadband))
        return false;
    motionOptions_ = options;
    return true;
}

double TMotor::dRetryDeadband() const {
    return motionOptions_.dRetryDeadband > 0 ? motionOptions_.dRetryDeadband : dToleranz;
}

// Starts a move that bAdvanceApproach then carries on through its return leg and retries. The
// saved speed is restored before approach_ is reset, because the reset would lose it. Without
// backlash and retries, with a non-finite target or with a running motor this is a bare MoveTo and
// no approach becomes active. A refused first leg leaves its code in iRefusal.
int TMotor::iStartApproach(double pos) {
    LX_GUARDED({
        vRestoreApproachSpeed();
        approach_ = TApproach{};
        const TMotionOptions& options = motionOptions_;
        if ((options.dBacklash == 0 && options.iRetries == 0) || !std::isfinite(pos) || IsMotorOn())
            return MoveTo(pos);
        log.vWrite(1, "TMotor%d::iStartApproach(%.5lf)", iMotorId, pos);
        if (options.dBacklash != 0 && std::fabs(pos - GetPosition()) <= dToleranz) {
            log.vWrite(1, "TMotor%d::iStartApproach(%lf) within the tolerance: no move", iMotorId, pos);
            return 0;
        }
        approach_.bActive = true;
        approach_.dTarget = pos;
        approach_.iRetriesLeft = options.iRetries;
        const int result = iStartLeg();
        if (result != 0) {
            approach_.bActive = false;
            approach_.iRefusal = result;
        }
        return result;
    });
}

// Serves the first move and each retry, judging the way from the present reading. The final
// approach runs in the direction of the backlash's sign: with backlash 0.5, a move from 10 to 15
// is direct, while one from 10 to 5 goes to 4.5 first and then upwards to 5. A way within
// dToleranz is moved directly.
int TMotor::iStartLeg() {
    const double backlash = motionOptions_.dBacklash;
    const double way = approach_.dTarget - GetPosition();
    approach_.bReturnLeg = false;
    if (backlash != 0 && std::fabs(way) > dToleranz && (way > 0) != (backlash > 0)) {
        // Arrives from the other side: past the target by the backlash, then back.
        const double past = approach_.dTarget - backlash;
        const int result = MoveTo(past);
        if (result != 0)
            log.vWrite(1, "TMotor%d::iStartApproach(%lf) backlash take-up past %lf refused: %d", iMotorId,
                       approach_.dTarget, past, result);
        // The return is owed only if the overshoot was accepted; bAdvanceApproach starts it once
        // the motor rests.
        approach_.bReturnLeg = result == 0;
        return result;
    }
    return MoveTo(approach_.dTarget);
}

// A negative dSavedSpeed means that nothing is saved, so repeated calls are harmless. The mark is
// reset before SetSpeed, so a saved value is restored once.
void TMotor::vRestoreApproachSpeed() {
    if (approach_.dSavedSpeed < 0)
        return;
    const double saved = approach_.dSavedSpeed;
    approach_.dSavedSpeed = -1;
    SetSpeed(saved);
}

// Meant to be polled: true while the approach goes on, false when none is active, when it has
// ended or when a leg was refused. Nothing is started while the motor runs. At rest, a pending
// return leg comes first; otherwise the reading is checked and a retry started if needed.
bool TMotor::bAdvanceApproach() {
    LX_GUARDED({
        if (!approach_.bActive)
            return false;
        if (IsMotorOn())
            return true;
        int result = 0;
        if (approach_.bReturnLeg) {
            approach_.bReturnLeg = false;
            if (motionOptions_.dBacklashSpeed > 0) {
                approach_.dSavedSpeed = GetSpeed();
                SetSpeed(motionOptions_.dBacklashSpeed);
            }
            log.vWrite(1, "TMotor%d::bAdvanceApproach() return to %.5lf", iMotorId, approach_.dTarget);
            result = MoveTo(approach_.dTarget);
        } else {
            vRestoreApproachSpeed();
            const double reading = GetPosition();
            // With target 10, deadband 0.01 and two retries, a reading of 10.03 starts a retry and
            // leaves one, while 10.005 ends the approach. Running out of retries gives false as
            // well, so false alone does not mean the target was met.
            if (approach_.iRetriesLeft <= 0 || std::fabs(reading - approach_.dTarget) <= dRetryDeadband()) {
                approach_.bActive = false;
                return false;
            }
            --approach_.iRetriesLeft;
            ++approach_.iRetriesUsed;
            log.vWrite(1, "TMotor%d::bAdvanceApproach() retry %d: %.5lf, target %.5lf", iMotorId,
                       approach_.iRetriesUsed, reading, approach_.dTarget);
            result = iStartLeg();
        }
        if (result != 0) {
            vRestoreApproachSpeed();
            approach_.bActive = false;
            approach_.iRefusal = result;
            return false;
        }
        return true;
    });
}

// Forgets the remaining legs and retries and restores the speed, but does not stop a running
// motor.
void TMotor::vCancelApproach() {
    approach_.bActive = false;
    approach_.bReturnLeg = false;
    vRestoreApproachSpeed();
}

// The approach is ended before the stop, so a later bAdvanceApproach cannot start a return leg or
// retry on the halted axis. A class that also implements TAxisControls is asked for its quick stop
// first; kNoQuickStop leads on to the ordinary Stop().
int TMotor::Abort() {
    LX_GUARDED({
        log.vWrite(1, "TMotor%d::Abort()", iMotorId);
        approach_.bActive = false;
        approach_.bReturnLeg = false;
        if (auto* controls = dynamic_cast<TAxisControls*>(this)) {
            const int result = controls->iQuickStop();
            if (result != TAxisControls::kNoQuickStop) {
                vRestoreApproachSpeed();
                return result;
            }
        }
        const int result = Stop();
        vRestoreApproachSpeed();
        return result;
    });
}

bool TMotor::bGetSwitches(TAxisSwitches& switches) {
    LX_GUARDED({
        switches = TAxisSwitches{};
        auto* controls = dynamic_cast<TAxisControls*>(this);
        if (!controls || !controls->bReadSwitches(switches)) {
            // A failed read may have filled some fields, so they are reset to leave no partial
            // result.
            switches = TAxisSwitches{};
            return false;
        }
        log.vWrite(1, "TMotor%d::bGetSwitches() low: %d, high: %d, home: %d", iMotorId, switches.iLow,
                   switches.iHigh, switches.iHome);
        return switches.bAnyKnown();
    });
}

// Sums the accepted shifts in dCalibration_: setting a reading of 10.00 to 10.25 adds 0.25. A
// SetPosition result other than 0 leaves the sum alone.
double TMotor::dCalibrate(double value) {
    LX_GUARDED({
        const double before = GetPosition();
        const double result = SetPosition(value);
        if (result == 0)
            dCalibration_ += value - before;
        log.vWrite(1, "TMotor%d::dCalibrate(%.5lf) read %.5lf, calibration %.5lf -> %lf", iMotorId, value,
                   before, dCalibration_, result);
        return result;
    });
}

double TMotor::dGetDialPosition(double userPos) const {
    const double raw = dRawOfActual(userPos);
    return iInvers ? kMirrorTurn - raw : raw;
}

bool TMotor::bSimulatedClock() {
    return dynamic_cast<lx::ManualTickSource*>(&lx::tickSource()) != nullptr;
}

// The motor number keeps axes that share one configuration file from sharing a state file.
std::string TMotor::sStateFile() const {
    return sCfgFile_ + ".MOTOR" + std::to_string(iMotorId) + ".state";
}

// Returns a report text, empty when keeping is off. The file is read, then removed, and only then
// judged, so a rejected state is not met again at the next start. The axis becomes referenced only
// after all checks have passed.
std::string TMotor::sRestoreKeptPosition() {
    if (!motionOptions_.bKeepPosition || bSimulatedClock() || sCfgFile_.empty())
        return {};
    const std::string name = pName ? pName : "";
    const std::string unit = pUnit ? pUnit : "";
    const std::string path = sStateFile();
    std::map<std::string, std::string> values;
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return name + ": no kept position (no state file " + path + "): not referenced";
    const bool read = readStateFile(path, values);
    // Taken at start: a later crash must not find it.
    if (!std::filesystem::remove(path, error) || error)
        return name + ": cannot remove the state file " + path + " (" + error.message() + "): not referenced";
    double kept = 0;
    // A missing key yields an empty text here, which parseDouble refuses, so an incomplete file is
    // rejected.
    if (!read || !parseDouble(values["position"], kept) ||
        (values["referenced"] != "0" && values["referenced"] != "1"))
        return name + ": the state file " + path + " cannot be read: not referenced";
    if (values["class"] != cpGetClassName())
        return name + ": the state file " + path + " was written by an axis of class " + values["class"] +
               ": not referenced";
    if (values["referenced"] != "1")
        return name + ": the axis was not referenced when the position was kept: not referenced";
    double reading = 0;
    try {
        reading = GetPosition();
    } catch (unsigned long) {
        const std::string report = lx::errorReport();
        lx::deleteError();
        return name + ": the position cannot be read (" + report + "): not referenced";
    }
    if (!std::isfinite(reading))
        return name + ": the position cannot be read: not referenced";
    double calibration = 0;
    if (values.count("calibration") && !parseDouble(values["calibration"], calibration))
        return name + ": the state file " + path + " cannot be read: not referenced";
    std::string how = "agrees with the reading " + number(reading) + " " + unit;
    // With 12.5 kept, a calibration of 0.5 and a tolerance of 0.01, a reading of 12.5 is accepted
    // as it is. A reading of 12.0 matches once 0.5 is added, so the position is set to 12.5; a
    // reading of 12.2 matches neither way.
    if (std::fabs(reading - kept) > dToleranz) {
        // A calibration the controller does not hold (kept in the software) is applied again.
        if (calibration == 0 || std::fabs(reading + calibration - kept) > dToleranz)
            return name + ": reads " + number(reading) + " " + unit + ", the kept position is " +
                   number(kept) + " " + unit + " (tolerance " + number(dToleranz) + "): not referenced";
        if (SetPosition(reading + calibration) != 0)
            return name + ": the calibration " + number(calibration) + " " + unit +
                   " cannot be applied again: not referenced";
        how = "agrees with the reading " + number(reading) + " " + unit + " and the calibration " +
              number(calibration) + " " + unit + ", applied again";
    }
    // Assigned, not added: the stored sum already contains the shift applied above.
    dCalibration_ = calibration;
    SetInitOk(1);
    log.vWrite(1, "TMotor%d::sRestoreKeptPosition() %lf kept, %lf read: referenced", iMotorId, kept, reading);
    return name + ": kept position " + number(kept) + " " + unit + " " + how +
           ": referenced without a reference run";
}

// Writes the state that sRestoreKeptPosition judges at the next start. A moving axis is refused,
// because its reading would be outdated once stored.
std::string TMotor::sKeepPosition() {
    if (!motionOptions_.bKeepPosition || bSimulatedClock() || sCfgFile_.empty())
        return {};
    const std::string name = pName ? pName : "";
    const std::string unit = pUnit ? pUnit : "";
    double position = 0;
    try {
        if (IsMotorOn())
            return name + ": still moving: no position kept";
        position = GetPosition();
    } catch (unsigned long) {
        const std::string report = lx::errorReport();
        lx::deleteError();
        return name + ": the position cannot be read (" + report + "): no position kept";
    }
    if (!std::isfinite(position))
        return name + ": the position cannot be read: no position kept";
    char text[512];
    // An axis that is not referenced is stored too, with referenced=0, so the next start can
    // report that reason. The time is not read back.
    std::snprintf(text, sizeof text,
                  "# Position of axis %s kept at the end of the program; taken (removed) at its next start.\n"
                  "class=%s\nposition=%.10g\ncalibration=%.10g\nreferenced=%d\ntime=%.8f\n",
                  name.c_str(), cpGetClassName(), position, dCalibration_, iInitOk ? 1 : 0,
                  TExactDateTime::CurrentDateTime());
    const std::string path = sStateFile();
    std::string why;
    if (!writeAtomically(path, text, why))
        return name + ": " + why + ": no position kept";
    return name + ": position " + number(position) + " " + unit + " kept in " + path;
}
