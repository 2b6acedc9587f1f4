/*
 * Plans a travel once as a list of constant-acceleration segments and then answers position and
 * speed for any time from that list. The constructor and rampDown append segments through vAdd,
 * which keeps them gapless in time and travel. Segments hold unsigned travel; the direction is
 * applied only when a position is computed. Queries change nothing, so times may be asked in any
 * order.
 */
#include "sim/isc/IscMotionProfile.h"

#include <algorithm>
#include <cmath>

namespace iscsim {

TIscMotionProfile::TIscMotionProfile(double start, double origin, double distance, double startStopSpeed,
                                     double speed, double acceleration)
    : dOrigin_(origin), dDirection_(distance < 0 ? -1.0 : 1.0), dStartStop_(std::max(0.0, startStopSpeed)),
      dAcceleration_(std::max(acceleration, 1e-9)), dEnd_(start), dTarget_(origin + distance) {
    const double length = std::fabs(distance);
    // No segments are added here, so the profile ends at its start time and dPosition gives the
    // target, which equals the origin.
    if (length <= 0.0)
        return;
    speed = std::max(speed, 1e-9);
    const double v0 = std::min(dStartStop_, speed);
    const double a = dAcceleration_;
    if (v0 >= speed) {
        vAdd(length / speed, speed, 0.0);
        return;
    }
    // Steps needed to get from v0 to speed. With v0 100, speed 500 and acceleration 1000 this is
    // 120, so 400 steps leave 160 at full speed.
    const double ramp = (speed * speed - v0 * v0) / (2.0 * a);
    if (2.0 * ramp <= length) {
        const double rampTime = (speed - v0) / a;
        vAdd(rampTime, v0, a);
        vAdd((length - 2.0 * ramp) / speed, speed, 0.0);
        vAdd(rampTime, speed, -a);
    } else {
        // Too short for full speed: each ramp gets half the length, so 200 steps with the same
        // values peak near 458.
        const double peak = std::sqrt(v0 * v0 + a * length);
        const double rampTime = (peak - v0) / a;
        vAdd(rampTime, v0, a);
        vAdd(rampTime, peak, -a);
    }
}

void TIscMotionProfile::vAdd(double duration, double speed, double accel) {
    double travel = 0.0;
    if (!segments_.empty()) {
        const TSegment& last = segments_.back();
        travel =
            last.dTravel + last.dSpeed * last.dDuration + 0.5 * last.dAccel * last.dDuration * last.dDuration;
    }
    segments_.push_back({dEnd_, duration, travel, speed, accel});
    dEnd_ += duration;
}

// Null once the last segment is over, so callers must rule out now >= dEnd_ first.
const TIscMotionProfile::TSegment* TIscMotionProfile::segmentAt(double now) const {
    for (const TSegment& segment : segments_) {
        if (now < segment.dStart + segment.dDuration)
            return &segment;
    }
    return nullptr;
}

double TIscMotionProfile::dPosition(double now) const {
    if (segments_.empty() || now >= dEnd_)
        return dTarget_;
    if (now <= segments_.front().dStart)
        return dOrigin_;
    const TSegment* segment = segmentAt(now);
    const double t = now - segment->dStart;
    const double travel = segment->dTravel + segment->dSpeed * t + 0.5 * segment->dAccel * t * t;
    return dOrigin_ + dDirection_ * travel;
}

double TIscMotionProfile::dSpeed(double now) const {
    if (segments_.empty() || now >= dEnd_ || now < segments_.front().dStart)
        return 0.0;
    const TSegment* segment = segmentAt(now);
    return segment->dSpeed + segment->dAccel * (now - segment->dStart);
}

TIscMotionProfile TIscMotionProfile::rampDown(double now) const {
    const double position = dPosition(now);
    const double speed = dSpeed(now);
    TIscMotionProfile down;
    down.dOrigin_ = position;
    down.dDirection_ = dDirection_;
    down.dStartStop_ = dStartStop_;
    down.dAcceleration_ = dAcceleration_;
    down.dEnd_ = now;
    down.dTarget_ = position;
    // At or below the start/stop speed the channel halts at once: no segment, end at 'now'.
    if (speed <= dStartStop_ || speed <= 0.0)
        return down;
    const double duration = (speed - dStartStop_) / dAcceleration_;
    down.vAdd(duration, speed, -dAcceleration_);
    const double travel = speed * duration - 0.5 * dAcceleration_ * duration * duration;
    // Never beyond the target that was planned.
    const double remaining = std::fabs(dTarget_ - position);
    down.dTarget_ = position + dDirection_ * std::min(travel, remaining);
    // A ramp that would overshoot is dropped and the planned profile, which already stops at the
    // target, stays in force.
    if (travel > remaining)
        return *this;
    return down;
}

} // namespace iscsim
