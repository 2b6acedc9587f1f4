/*
 * Reads script parameters out of the interpreter's variables and narrows them to int or single
 * precision, throwing a configuration error for finite values that do not fit.
 */
#include "Drovan/script/ScriptArguments.h"

#include "services/TIVariable.h"
#include "services/lxexception.h"

#include <cmath>
#include <limits>

namespace lx::script {

int iIntArgument(TIVariable** args, int index, const char* method, const char* unit, int line) {
    const long value = *static_cast<long*>(args[index]->getContent());
    constexpr long min = std::numeric_limits<int>::min();
    // Where long has 32 bits this test cannot fail; with a 64-bit long, 3000000000 is refused
    // instead of wrapping to a negative int.
    constexpr long max = std::numeric_limits<int>::max();
    if (value < min || value > max)
        throw lx::error(lx::kErrConfig, unit, line, "%s(): argument %ld out of range (%ld to %ld)", method,
                        value, min, max);
    return static_cast<int>(value);
}

double dSingle(double value) {
    constexpr double max = std::numeric_limits<float>::max();
    // Casting a finite double beyond the float range is undefined in C++, so 1e39 becomes
    // +infinity and -1e39 -infinity before the cast is reached.
    if (std::isfinite(value) && std::fabs(value) > max)
        return std::copysign(std::numeric_limits<double>::infinity(), value);
    return static_cast<double>(static_cast<float>(value));
}

double dSingleArgument(TIVariable** args, int index, const char* method, const char* unit, int line) {
    const double value = *static_cast<double*>(args[index]->getContent());
    constexpr double max = std::numeric_limits<float>::max();
    if (std::isfinite(value) && std::fabs(value) > max)
        throw lx::error(lx::kErrConfig, unit, line, "%s(): argument %g out of range (%g to %g)", method,
                        value, -max, max);
    return dSingle(value);
}

} // namespace lx::script
