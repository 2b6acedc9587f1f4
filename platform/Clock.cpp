/*
 * Wraps the steady clock and thread sleep, and converts between Unix seconds and local day
 * numbers. Both conversions take the zone offset from localtime_r for the instant concerned, so
 * summer time follows the date being converted, not today's date.
 */
#include "platform/Clock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace plat {
namespace {

constexpr double kSecondsPerDay = 86400.0;
// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

long utcOffsetSeconds(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local.tm_gmtoff;
}

} // namespace

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleepMs(int milliseconds) {
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

double unixSecondsToDays(double unixSeconds) {
    // Rounding down, not toward zero, keeps fractional times before 1970 in the second that
    // contains them.
    const auto offset = utcOffsetSeconds(static_cast<std::time_t>(std::floor(unixSeconds)));
    // With 43200 s and an offset of 3600 s this gives 25569 + 46800 / 86400, about 25569.5417.
    return kUnixEpochDays + (unixSeconds + static_cast<double>(offset)) / kSecondsPerDay;
}

double daysToUnixSeconds(double days) {
    const double localSeconds = (days - kUnixEpochDays) * kSecondsPerDay;
    // The offset of the instant itself; one correction step suffices outside the DST switch hour.
    auto offset = utcOffsetSeconds(static_cast<std::time_t>(std::floor(localSeconds)));
    // The first lookup took local seconds for UTC; this one uses the instant that guess leads to.
    offset =
        utcOffsetSeconds(static_cast<std::time_t>(std::floor(localSeconds - static_cast<double>(offset))));
    return localSeconds - static_cast<double>(offset);
}

double localDateTimeDays() {
    using namespace std::chrono;
    return unixSecondsToDays(duration<double>(system_clock::now().time_since_epoch()).count());
}

} // namespace plat
