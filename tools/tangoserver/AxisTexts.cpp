/*
 * Turns failed axis commands into what a client reads: a fixed reason word for the kind of error,
 * and a sentence for a refused move or a registered error.
 */
#include "tools/tangoserver/AxisTexts.h"

#include "Drovan/core/Mechanic.h"
#include "services/lxexception.h"

#include <cstdio>

namespace tangosrv {

const char* AxisCommandError::reason() const {
    switch (kind_) {
    case Kind::Refused:
        return "MoveRefused";
    case Kind::Failed:
        return "AxisError";
    case Kind::Busy:
        return "AxisBusy";
    case Kind::Pending:
        return "CommandPending";
    }
    return "AxisError";
}

std::string numberText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.5g", value);
    return text;
}

std::string refusalReason(TMotor& motor, int code, double target) {
    std::string unit;
    motor.vGetUnit(unit);
    switch (code) {
    case 2:
        return "the axis is already moving";
    case 3:
        return "the axis has no driver";
    case 1: {
        // Twice the tolerance is allowed beyond each limit before the limits are named: with
        // limits 0 .. 100 and a tolerance of 0.01, target 100.015 stays below 100.02 and gets the
        // general text, while 100.03 gets the limits text.
        const double tolerance = 2 * motor.GetToleranz();
        const double low = motor.GetMinToMove();
        const double high = motor.GetMaxToMove();
        if (target < low - tolerance || target > high + tolerance)
            return "target " + numberText(target) + " " + unit + " lies outside the limits " +
                   numberText(low) + " .. " + numberText(high) + " " + unit;
        return "move to " + numberText(target) + " " + unit +
               " refused by the axis (see its log for the check)";
    }
    default:
        return "move to " + numberText(target) + " " + unit + " refused with code " + std::to_string(code);
    }
}

std::string takeErrorText(unsigned long code) {
    // The registry holds one error for the whole process: another thread may have replaced it.
    std::string text = lx::getErrorCode() == code ? lx::errorMessage() : std::string();
    // Empty when the registry holds another code, or no text for this one; the client then reads
    // the bare code, such as error 0x1f for 31.
    if (text.empty()) {
        char fallback[64];
        std::snprintf(fallback, sizeof fallback, "error 0x%lx", code);
        text = fallback;
    }
    lx::deleteError();
    return text;
}

} // namespace tangosrv
