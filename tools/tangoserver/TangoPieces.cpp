/*
 * Converts day-based time stamps into the seconds and microseconds Tango uses.
 */
#include "tools/tangoserver/TangoPieces.h"

#include "platform/Clock.h"

#include <cmath>

namespace tangosrv {

timeval timeOfDays(double days) {
    const double seconds = plat::daysToUnixSeconds(days);
    timeval t{};
    // floor keeps microseconds non-negative: -0.25 gives -1 and 750000.
    t.tv_sec = static_cast<time_t>(std::floor(seconds));
    t.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
    return t;
}

} // namespace tangosrv
