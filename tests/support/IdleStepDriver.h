#pragma once
// A step driver with no controller behind it, for tests of what the driver base does by itself.
#include "Drovan/core/Motordrv.h"

namespace testsupport {

class TIdleStepDriver : public TStepDriver {
public:
    int MoveA(long, long, long, long) override { return 0; }
    int MoveB(long, long, long, long) override { return 0; }
    int MoveToA(long, long, long, long) override { return 0; }
    int MoveToB(long, long, long, long) override { return 0; }
    int RefA(long, long, long, long) override { return 0; }
    int RefB(long, long, long, long) override { return 0; }
    int StopA() override { return 0; }
    int StopB() override { return 0; }
    int StopAB() override { return 0; }
    int ShutDownA() override { return 0; }
    int ShutDownB() override { return 0; }
};

} // namespace testsupport
