#pragma once
// The stroke cylinder of a Pase controller as a two-position axis: 1 up, 0 down, -1 between. It
// needs no reference run.
#include "Drovan/pase/PaseMotor.h"

class TPaseStrokeMotor : public TPaseMotor {
public:
    TPaseStrokeMotor();
    ~TPaseStrokeMotor() override = default;

    const char* cpGetClassName() override { return "TPaseStrokeMotor"; }
    int Init(int) override { return 0; }
    int MoveTo(double pos) override;
    int MoveToAndWait(double pos) override { return MoveTo(pos); }
    int Stop() override { return 0; }
    double GetPosition() override;
    // The cylinder's end positions are its position; the limit switches of channel A are not its own.
    bool bReadSwitches(TAxisSwitches&) override { return false; }

    // The cylinder takes about a second; one that has not arrived after this never will.
    static constexpr unsigned long kStrokeTimeoutMs = 60000;
};
