/*
 * Plans a straight move as up to three segments of constant acceleration and answers where it is
 * and how fast at a given time. The constructor lays the segments end to end through add; position
 * and speed look them up with segmentAt. Distances inside segments are unsigned, and direction_ is
 * applied only when a position is formed.
 */
#include "sim/motion/MotionProfile.h"

#include <algorithm>
#include <cmath>

namespace motionsim {

MotionProfile::MotionProfile(double start, double origin, double distance, double startStopSpeed,
                             double speed, double acceleration)
    : origin_(origin), direction_(distance < 0 ? -1.0 : 1.0), startStop_(std::max(0.0, startStopSpeed)),
      acceleration_(std::max(acceleration, 1e-9)), end_(start), target_(origin + distance) {
    const double length = std::fabs(distance);
    // Without segments, position returns target_, here equal to the origin, and speed returns 0.
    if (length <= 0.0)
        return;
    speed = std::max(speed, 1e-9);
    const double v0 = std::min(startStop_, speed);
    const double a = acceleration_;
    // The start/stop speed allows the full speed at once, so no ramps are needed.
    if (v0 >= speed) {
        add(length / speed, speed, 0.0);
        return;
    }
    const double ramp = (speed * speed - v0 * v0) / (2.0 * a);
    // Full speed is reached if both ramps fit. From 0 to speed 10 at acceleration 5 a ramp covers
    // 10; a distance of 100 gives 2 s up, 8 s of cruising and 2 s down.
    if (2.0 * ramp <= length) {
        const double rampTime = (speed - v0) / a;
        add(rampTime, v0, a);
        add((length - 2.0 * ramp) / speed, speed, 0.0);
        add(rampTime, speed, -a);
    } else {
        // Too short for full speed, so each ramp takes half the length. With distance 5,
        // acceleration 5 and no start speed the peak is 5, reached after 1 s and 2.5 of travel.
        const double peak = std::sqrt(v0 * v0 + a * length);
        const double rampTime = (peak - v0) / a;
        add(rampTime, v0, a);
        add(rampTime, peak, -a);
    }
}

// Appends at end_, so segments must be added in order of time. travel is the distance covered
// before the segment starts, worked out from the previous one.
void MotionProfile::add(double duration, double speed, double accel) {
    double travel = 0.0;
    if (!segments_.empty()) {
        const Segment& last = segments_.back();
        travel = last.travel + last.speed * last.duration + 0.5 * last.accel * last.duration * last.duration;
    }
    segments_.push_back({end_, duration, travel, speed, accel});
    end_ += duration;
}

// Each segment excludes its end, so one of zero duration is skipped. Callers must handle times
// from end_ on first, as they would get null.
const MotionProfile::Segment* MotionProfile::segmentAt(double now) const {
    for (const Segment& segment : segments_) {
        if (now < segment.start + segment.duration)
            return &segment;
    }
    return nullptr;
}

double MotionProfile::position(double now) const {
    if (segments_.empty() || now >= end_)
        return target_;
    if (now <= segments_.front().start)
        return origin_;
    const Segment* segment = segmentAt(now);
    const double t = now - segment->start;
    const double travel = segment->travel + segment->speed * t + 0.5 * segment->accel * t * t;
    return origin_ + direction_ * travel;
}

double MotionProfile::speed(double now) const {
    if (segments_.empty() || now >= end_ || now < segments_.front().start)
        return 0.0;
    const Segment* segment = segmentAt(now);
    return segment->speed + segment->accel * (now - segment->start);
}

MotionProfile MotionProfile::rampDown(double now) const {
    const double from = position(now);
    const double current = speed(now);
    MotionProfile down;
    down.origin_ = from;
    down.direction_ = direction_;
    down.startStop_ = startStop_;
    down.acceleration_ = acceleration_;
    down.end_ = now;
    down.target_ = from;
    // Slow enough to stop at once: the profile has no segments and rests at the current position.
    if (current <= startStop_ || current <= 0.0)
        return down;
    const double duration = (current - startStop_) / acceleration_;
    down.add(duration, current, -acceleration_);
    const double travel = current * duration - 0.5 * acceleration_ * duration * duration;
    // Never beyond the target that was planned.
    const double remaining = std::fabs(target_ - from);
    down.target_ = from + direction_ * std::min(travel, remaining);
    // Braking from here would overshoot, so the existing plan, which already ends at the target,
    // is kept. From speed 10 down to 2 at acceleration 4, braking takes 2 s and 12 of travel; with
    // only 11 left this branch applies.
    if (travel > remaining)
        return *this;
    return down;
}

} // namespace motionsim
