#pragma once
// Texts a client reads of an axis: why a move was refused, and the registered error of a failure.
#include <stdexcept>
#include <string>

class TMotor;

namespace tangosrv {

// A command on an axis or the motor set that did not go through.
class AxisCommandError : public std::runtime_error {
public:
    enum class Kind {
        Refused, // the axis (or a check before it) refused; nothing was commanded
        Failed,  // the axis reported an error
        Busy,    // another command runs on the axis
        Pending, // the command did not end within the wait; it goes on
    };
    AxisCommandError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }
    // The Tango reason of the error: "MoveRefused", "AxisError", "AxisBusy", "CommandPending".
    const char* reason() const;

private:
    Kind kind_;
};

// Short number text for messages ("%.5g").
std::string numberText(double value);

// Why the axis refused a move to target with result code (1 refused, 2 moving, 3 no driver).
// Reads the axis's limits: call it where calls into the axis are allowed.
std::string refusalReason(TMotor& motor, int code, double target);

// The text of the registered error for a thrown code; the registry is cleared.
std::string takeErrorText(unsigned long code);

} // namespace tangosrv
