#pragma once
// Operating-system clock: a steady millisecond tick, sleeps, and the wall clock in days.

namespace plat {

// Seconds since an arbitrary fixed point, steady and with sub-microsecond resolution.
double steadySeconds();

// Sleeps at least the given time; negative values do not sleep.
void sleepMs(int milliseconds);

// Local wall-clock time as days on the class library's scale (day 0 = 1899-12-30 00:00 local).
double localDateTimeDays();

// Converts between days on that scale and seconds since the Unix epoch (UTC), honouring the
// local time zone of the given instant.
double unixSecondsToDays(double unixSeconds);
double daysToUnixSeconds(double days);

} // namespace plat
