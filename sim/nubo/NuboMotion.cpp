/*
 * Computes the motion of an axis in closed form, without stepping through time. Planning fixes the
 * peak speed and the times at which the phases end; position and speed then evaluate that plan for
 * a given time and change nothing. A stop is a new plan that starts from the position and speed of
 * the old one.
 */
#include "sim/nubo/NuboMotion.h"

#include <algorithm>
#include <cmath>

namespace nubosim {

NuboMotion NuboMotion::standing(double position) {
    NuboMotion motion;
    motion.p0_ = position;
    motion.target_ = position;
    return motion;
}

NuboMotion NuboMotion::start(double t0, double from, double to, double startSpeed, double speed,
                             double acceleration) {
    NuboMotion motion = standing(to);
    motion.t0_ = t0;
    motion.p0_ = from;
    motion.end_ = t0;
    const double distance = std::fabs(to - from);
    // The motion then ends at its start time, and position() gives the target from there on.
    if (distance == 0 || speed <= 0)
        return motion;
    motion.direction_ = to > from ? 1 : -1;
    motion.acceleration_ = acceleration;
    if (acceleration <= 0) {
        motion.v0_ = speed;
        motion.peak_ = speed;
        motion.tCruise_ = distance / speed;
        motion.end_ = t0 + motion.tCruise_;
        return motion;
    }
    const double v0 = std::max(startSpeed, 0.0);
    motion.v0_ = v0;
    const double stopDistance = v0 * v0 / (2 * acceleration);
    // stopped() asks for just this distance, and adding it to a position can round it up slightly.
    // Without the margin such a stop would be planned with a ramp up.
    if (distance <= stopDistance * (1 + 1e-12)) {
        // Only the ramp down (a stop).
        motion.peak_ = v0;
        motion.end_ = t0 + v0 / acceleration;
        return motion;
    }
    // The root is the peak of a triangle without a cruise. For distance 4, acceleration 2 and
    // speed 2 from rest it is 2.83, so 2 holds: ramps of 1 s each, a cruise of 1 s, end after 3 s.
    const double peak = std::min(std::max(speed, v0), std::sqrt(acceleration * distance + v0 * v0 / 2));
    const double rampUp = (peak * peak - v0 * v0) / (2 * acceleration);
    const double rampDown = peak * peak / (2 * acceleration);
    motion.peak_ = peak;
    motion.tAccel_ = (peak - v0) / acceleration;
    motion.tCruise_ = motion.tAccel_ + std::max(distance - rampUp - rampDown, 0.0) / peak;
    motion.end_ = t0 + motion.tCruise_ + peak / acceleration;
    return motion;
}

double NuboMotion::duration(double from, double to, double speed, double acceleration) {
    const NuboMotion motion = start(0, from, to, 0, speed, acceleration);
    return motion.end_;
}

double NuboMotion::position(double t) const {
    if (t >= end_)
        return target_;
    const double tau = std::max(t - t0_, 0.0);
    double travelled = 0;
    if (acceleration_ <= 0) {
        travelled = peak_ * tau;
    } else if (tau < tAccel_) {
        travelled = v0_ * tau + acceleration_ * tau * tau / 2;
    } else {
        // In a plain stop both phase times are 0, so just the ramp down contributes.
        travelled =
            (peak_ * peak_ - v0_ * v0_) / (2 * acceleration_) + peak_ * (std::min(tau, tCruise_) - tAccel_);
        if (tau > tCruise_) {
            const double down = tau - tCruise_;
            travelled += peak_ * down - acceleration_ * down * down / 2;
        }
    }
    const double position = p0_ + direction_ * travelled;
    // Rounding never carries the axis past its target.
    return direction_ > 0 ? std::min(position, target_) : std::max(position, target_);
}

double NuboMotion::speed(double t) const {
    if (t >= end_ || t < t0_)
        return 0;
    const double tau = t - t0_;
    if (acceleration_ <= 0)
        return peak_;
    if (tau < tAccel_)
        return v0_ + acceleration_ * tau;
    if (tau <= tCruise_)
        return peak_;
    return std::max(peak_ - acceleration_ * (tau - tCruise_), 0.0);
}

NuboMotion NuboMotion::stopped(double t) const {
    const double here = position(t);
    if (!moving(t) || acceleration_ <= 0)
        return standing(here);
    const double v = speed(t);
    // At speed 2 and acceleration 2 the stop takes 1 s and 1 unit of travel.
    return start(t, here, here + direction_ * v * v / (2 * acceleration_), v, v, acceleration_);
}

} // namespace nubosim
