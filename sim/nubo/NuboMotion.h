#pragma once
// Motion of one simulated goniometer axis over time: a ramp from the start speed up to the
// speed, a run at that speed and a ramp down to a stop at the target, or a triangle when the
// distance is too short to reach the speed. Without an acceleration the axis runs at its speed
// from start to end. Times are seconds of the services clock.
namespace nubosim {

class NuboMotion {
public:
    // An axis standing at a position.
    static NuboMotion standing(double position);
    // A motion from `from` to `to` that starts at time t0 with the start speed (towards the
    // target) and runs at most at the speed; acceleration 0 means no ramps.
    static NuboMotion start(double t0, double from, double to, double startSpeed, double speed,
                            double acceleration);
    // The duration of a motion from standstill.
    static double duration(double from, double to, double speed, double acceleration);

    double position(double t) const;
    double speed(double t) const;
    bool moving(double t) const { return t < end_; }
    double endTime() const { return end_; }
    double target() const { return target_; }
    // The motion that ramps this one down from time t to a stop.
    NuboMotion stopped(double t) const;

private:
    double t0_ = 0;
    double p0_ = 0;
    double target_ = 0;
    double direction_ = 1;
    double v0_ = 0;
    double peak_ = 0;
    double acceleration_ = 0;
    double tAccel_ = 0;  // end of the ramp up, relative to t0
    double tCruise_ = 0; // end of the run at peak speed
    double end_ = 0;     // absolute end time
};

} // namespace nubosim
