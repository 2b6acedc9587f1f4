#pragma once
// Travel of one stepper channel over time: ramp up from the start/stop speed with the programmed
// acceleration, run at the programmed speed, ramp down and stop at the target.
#include <vector>

namespace iscsim {

class TIscMotionProfile {
public:
    TIscMotionProfile() = default;
    // Plans a travel of 'distance' steps (signed) starting at time 'start' from 'origin'.
    // Speeds in steps per second, acceleration in steps per second squared.
    TIscMotionProfile(double start, double origin, double distance, double startStopSpeed, double speed,
                      double acceleration);

    // A ramp down from the speed the profile has at time 'now' to the start/stop speed.
    TIscMotionProfile rampDown(double now) const;

    double dPosition(double now) const;
    double dSpeed(double now) const; // magnitude
    double dEnd() const { return dEnd_; }
    double dTarget() const { return dTarget_; }
    bool bRunning(double now) const { return now < dEnd_; }

private:
    struct TSegment {
        double dStart;    // time the segment starts
        double dDuration; // seconds
        double dTravel;   // travel before the segment
        double dSpeed;    // speed at its start
        double dAccel;    // signed change of speed
    };
    const TSegment* segmentAt(double now) const;
    void vAdd(double duration, double speed, double accel);

    double dOrigin_ = 0.0;
    double dDirection_ = 1.0;
    double dStartStop_ = 0.0;
    double dAcceleration_ = 1.0;
    double dEnd_ = 0.0;
    double dTarget_ = 0.0;
    std::vector<TSegment> segments_;
};

} // namespace iscsim
