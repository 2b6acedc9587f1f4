#pragma once
// Travel time of a symmetric trapezoidal profile over a distance, triangular when the speed is
// not reached by half the way. Without a usable speed or distance it is 0, without an
// acceleration the ramps are neglected: the result is always finite.
#include <cmath>

namespace lx {

inline double dTrapezoidTravelTime(double distance, double speed, double acceleration) {
    const double h = std::fabs(distance) / 2;
    const double v = std::fabs(speed);
    const double a = std::fabs(acceleration);
    if (!std::isfinite(h) || !std::isfinite(v) || v == 0 || h == 0)
        return 0.0;
    if (!std::isfinite(a) || a == 0)
        return 2 * h / v;
    const double ramp = v * v / (2 * a);
    return 2 * (ramp < h ? (h - ramp) / v + v / a : std::sqrt(2 * h / a));
}

} // namespace lx
