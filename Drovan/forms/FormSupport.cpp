/*
 * Formats numbers and texts for the forms, decides whether an axis has arrived and marks labels
 * whose reading failed. sNumber and sTargetMissed build on sFormat, so the length of a text is
 * worked out in one place. Nothing is kept here between calls; vMarkReading stores its state in
 * the label itself.
 */
#include "Drovan/forms/FormSupport.h"

#include "Drovan/core/Mechanic.h"
#include "services/ModPunkt.h"

#include <QLabel>
#include <QVariant>

#include <cmath>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

// Formats here come from the texts of both languages (constant texts chosen at run
// time), which the compiler cannot check against their arguments.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

std::string drovanforms::sFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // A va_list is used up by one pass, so the copy measures and the original writes. An empty or
    // failed format leaves the text empty.
    const int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text;
    if (size > 0) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
        text.assign(buffer.data(), static_cast<size_t>(size));
    }
    va_end(args);
    return text;
}

std::string drovanforms::sNumber(double value, int decimals) {
    std::string text = sFormat("%.*f", std::max(0, decimals), value);
    // -0.004 with two decimals prints as "-0.00" and loses its sign; "-0.01" keeps it. This has to
    // precede modPunkt, as the test looks for a point.
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos)
        text.erase(0, 1);
    return modPunkt(text);
}

bool drovanforms::bReachedTarget(TMotor& motor, double target, double reading) {
    const double tolerance = motor.GetToleranz();
    const bool atLimit = std::fabs(target - motor.GetMinToMove()) <= tolerance ||
                         std::fabs(target - motor.GetMaxToMove()) <= tolerance;
    // With tolerance 0.01 and a limit at 90, a reading of 89.985 has reached target 90, but 44.985
    // has not reached 45.
    return std::fabs(reading - target) <= (atLimit ? 2 : 1) * tolerance;
}

std::string drovanforms::sTargetMissed(const std::string& name, const std::string& unit, double target,
                                       double reading) {
    // Four decimals keep a small miss visible: 9.996 would read "10.00" with two.
    constexpr int kDecimals = 4;
    return sFormat(kTargetMissed(), name.c_str(), sNumber(target, kDecimals).c_str(), unit.c_str(),
                   sNumber(reading, kDecimals).c_str(), unit.c_str());
}

void drovanforms::vMarkReading(QLabel& label, const std::string& failure) {
    const bool failed = !failure.empty();
    // A label never marked has no such property, which reads as false, so repeated good readings
    // do not set the style again.
    if (label.property("readingFailed").toBool() == failed && label.toolTip() == qtext(failure))
        return;
    label.setProperty("readingFailed", failed);
    label.setStyleSheet(failed ? "color: #c00000; text-decoration: line-through;" : "");
    label.setToolTip(qtext(failure));
}
