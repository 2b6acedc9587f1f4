#pragma once
// The motor axis of a simulated TMCM-142 module: axis parameters, positioning with a trapezoid
// ramp, left and right limit switches, the reference search of each mode, advanced in time by
// its owner. Positions, speeds and accelerations in microsteps (the module's unit mode).
//
// The mechanics: a limit switch is pressed from its position outwards; 'endMargin' microsteps
// beyond each switch the axis meets its mechanical end, where the motor stalls (stands still).
// The position counter reads the mechanical position minus the origin set by a reference search
// (or by writing parameter 1).
#include <map>

namespace tmcmsim {

struct TmcmMechanics {
    double leftSwitch = -100000;
    double rightSwitch = 100000;
    double endMargin = 2000;
    double startPosition = 0; // mechanical position at power-on (the counter starts at it)
};

struct TmcmAxisFaults {
    bool stallReferenceSearch = false; // the search starts, the motor never moves, the status stays busy
    long stopShortSteps = 0;           // positioning ends this many microsteps before the target
    double reversePauseSeconds = 0;    // a search stands this long where it reverses at a switch
};

class TmcmAxis {
public:
    explicit TmcmAxis(const TmcmMechanics& mechanics = {});

    // TMCL status codes of the instructions: 100 done, 3 wrong type (unknown or read-only
    // parameter), 4 invalid value.
    static constexpr int kOk = 100;
    static constexpr int kWrongType = 3;
    static constexpr int kInvalidValue = 4;

    int setParameter(int number, long value);
    int getParameter(int number, long& value) const;
    // Power-on value of a parameter, without the range checks of setParameter.
    void preset(int number, long value);
    void moveTo(long target);
    void stop();
    void startReferenceSearch();
    void stopReferenceSearch();
    // 0 when no search runs, else the number of the running phase (from 1).
    long referenceSearchStatus() const;

    // Runs the axis for the given seconds.
    void advance(double seconds);

    void setFaults(const TmcmAxisFaults& faults) { faults_ = faults; }
    void setMechanics(const TmcmMechanics& mechanics);
    double mechanicalPosition() const { return world_; }
    double speed() const { return v_; }
    bool isReferenced() const { return referenced_; }

    // One phase of a reference search: runs until a switch input is pressed or released.
    struct Phase {
        int direction;      // -1 left, +1 right
        int speedParameter; // 194 search speed or 195 switch speed
        bool left;          // the left (else the right) switch input
        bool untilPressed;  // ends when the input becomes active (else released)
    };

private:
    enum class Mode { Idle, Positioning, Stopping, Reference };

    long counter() const;
    bool leftInput() const;
    bool rightInput() const;
    void step(double dt);
    void stepPositioning(double dt);
    void stepReference(double dt);
    void rampTo(double speed, double dt);
    void checkLimitSwitches();
    void checkMechanicalEnds();
    void finishReference();
    double acceleration() const;
    long param(int number) const;

    TmcmMechanics mechanics_;
    TmcmAxisFaults faults_;
    std::map<int, long> params_;
    Mode mode_ = Mode::Idle;
    double world_ = 0;
    double origin_ = 0;
    double v_ = 0;
    double target_ = 0;      // counter units
    double targetWorld_ = 0; // where positioning ends, mechanical
    bool returning_ = false; // a finished search goes back to its reference point
    bool referenced_ = false;
    const Phase* phases_ = nullptr;
    int phaseCount_ = 0;
    int phase_ = 0;
    double edges_[2] = {0, 0};
    int edgeCount_ = 0;
    bool stalled_ = false;
    double pauseLeft_ = 0; // standstill of a search reversing at a switch
};

} // namespace tmcmsim
