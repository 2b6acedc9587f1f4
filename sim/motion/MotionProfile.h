#pragma once
// Travel of one stepper axis over time: ramp up from the start/stop speed with the programmed
// acceleration, run at the programmed speed, ramp down and stop at the target.
#include <vector>

namespace motionsim {

class MotionProfile {
public:
    MotionProfile() = default;
    // Plans a travel of 'distance' steps (signed) starting at time 'start' from 'origin'.
    // Speeds in steps per second, acceleration in steps per second squared.
    MotionProfile(double start, double origin, double distance, double startStopSpeed, double speed,
                  double acceleration);

    // A ramp down from the speed the profile has at time 'now' to the start/stop speed.
    MotionProfile rampDown(double now) const;

    double position(double now) const;
    double speed(double now) const; // magnitude
    double end() const { return end_; }
    double target() const { return target_; }
    bool running(double now) const { return now < end_; }

private:
    struct Segment {
        double start;    // time the segment starts
        double duration; // seconds
        double travel;   // travel before the segment
        double speed;    // speed at its start
        double accel;    // signed change of speed
    };
    const Segment* segmentAt(double now) const;
    void add(double duration, double speed, double accel);

    double origin_ = 0.0;
    double direction_ = 1.0;
    double startStop_ = 0.0;
    double acceleration_ = 1.0;
    double end_ = 0.0;
    double target_ = 0.0;
    std::vector<Segment> segments_;
};

} // namespace motionsim
