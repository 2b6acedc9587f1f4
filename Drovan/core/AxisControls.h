#pragma once
// What an axis class may offer beyond TMotor: the state of its limit and home switches and a
// quick stop. A family whose controller reports switches or has a quick stop derives from
// TAxisControls besides its TMotor base; TMotor::bGetSwitches and TMotor::Abort find it, so the
// virtual slots of TMotor stay as they are.

// -1: the controller does not report this switch; 0: free; 1: reached (pressed).
struct TAxisSwitches {
    int iLow = -1;
    int iHigh = -1;
    int iHome = -1;

    bool bAnyKnown() const { return iLow >= 0 || iHigh >= 0 || iHome >= 0; }
    bool bLimitReached() const { return iLow == 1 || iHigh == 1; }
};

class TAxisControls {
public:
    virtual ~TAxisControls() = default;
    // Reads the switch states from the controller; false when it cannot tell (none known).
    virtual bool bReadSwitches(TAxisSwitches& switches) = 0;
    // Stops at once with the controller's quick (emergency) stop: 0 done, another value the
    // controller's refusal; kNoQuickStop where the controller has none (Abort then uses Stop).
    virtual int iQuickStop() { return kNoQuickStop; }

    static constexpr int kNoQuickStop = -1;
};
