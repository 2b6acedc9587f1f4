#pragma once
// Parameters of the script classes' handlers as the axis and the set take them. The interpreter
// stores an INT as a long and a FLOAT as a double; a value the callee's type cannot hold is
// refused with the handler's error instead of being cut.
class TIVariable;

namespace lx::script {

// The INT parameter at args[index] as an int; a value outside the int range throws 0x5100000
// "<method>(): argument <value> out of range (<min> to <max>)".
int iIntArgument(TIVariable** args, int index, const char* method, const char* unit, int line);

// The FLOAT parameter at args[index] rounded to single precision; a finite value beyond the
// single-precision range throws 0x5100000 like iIntArgument. Non-finite values pass unchanged
// (the axis refuses them with its own error).
double dSingleArgument(TIVariable** args, int index, const char* method, const char* unit, int line);

// A double rounded to single precision; beyond its range the infinity of that sign.
double dSingle(double value);

} // namespace lx::script
