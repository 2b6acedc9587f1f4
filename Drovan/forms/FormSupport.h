#pragma once
// Pieces shared by the operator forms: texts in the current language, printf-style formatting
// into strings, the error end of event handlers, a re-entrancy flag and timer periods.
#include "services/TLanguage.h"
#include "services/lxexception.h"

#include <QString>

class QLabel;
class TMotor;

#include <climits>
#include <exception>
#include <string>

namespace drovanforms {

inline QString qtext(const TLanguage::TLanguageString& s) {
    return QString::fromUtf8(s());
}

inline QString qtext(const std::string& s) {
    return QString::fromUtf8(s.c_str());
}

// Texts that more than one form shows.
inline const TLanguage::TLanguageString kErrorCaption("Fehler", "Error");
inline const TLanguage::TLanguageString kPleaseInit("Bitte erst initialisieren.", "Please init first.");
inline const TLanguage::TLanguageString kInvalidPosition("Position ungültig!", "Invalid position!");
inline const TLanguage::TLanguageString kTargetMissed("Achse %s: Ziel %s %s nicht erreicht (Position %s %s)",
                                                      "Axis %s: target %s %s not reached (position %s %s)");
inline const TLanguage::TLanguageString kReadingFailed("Achse %s: Position nicht lesbar (%s)",
                                                       "Axis %s: position cannot be read (%s)");

// The text of an axis that stands short of its target (kTargetMissed).
std::string sTargetMissed(const std::string& name, const std::string& unit, double target, double reading);

// printf into a string of the size the text needs.
std::string sFormat(const char* fmt, ...) LX_PRINTF(1, 2);

// A number as every form shows it: fixed decimals, the decimal separator of the language
// (modPunkt) and no negative zero ("-0.00" is shown as "0.00").
std::string sNumber(double value, int decimals);
// The decimals of the positions in large digits and in the lists.
constexpr int kPositionDecimals = 2;

// Marks a position label as not read: an empty failure text takes the mark away.
void vMarkReading(QLabel& label, const std::string& failure);

// Whether a reading is at the target of a move: within the axis's tolerance, or within two
// tolerances when the target is at one of the limits.
bool bReachedTarget(TMotor& motor, double target, double reading);

// Runs an event handler's body. A failure gets its location, is shown with the error box and
// cleared; the result is false then.
template <typename Body> bool bHandled(const char* unit, int line, Body&& body) {
    try {
        body();
        return true;
    } catch (unsigned long) {
        lx::trace(unit, line, nullptr);
    } catch (const std::exception& e) {
        lx::error(lx::kErrGeneral, unit, line, "%s", e.what());
    } catch (...) {
        lx::error(lx::kErrGeneral, unit, line, "Unknown exception catched");
    }
    lx::ErrorMessageBox();
    lx::deleteError();
    return false;
}

// Sets a flag for the life of the object; cleared again when the body returns or throws.
class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
};

// The period an axis gives for its timer; 0 (no period) means the axis base's 500 ms, and a
// period beyond what a timer takes is cut to it.
constexpr int kDefaultPeriodMs = 500;
inline int iTimerPeriodMs(unsigned long periodMs) {
    if (periodMs == 0)
        return kDefaultPeriodMs;
    return periodMs > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(periodMs);
}

} // namespace drovanforms
