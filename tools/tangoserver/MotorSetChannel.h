#pragma once
// The motor set's operations for the server: all positions with one time stamp, a move of all
// axes at once and a stop of all. They run on a worker of their own and hold the call lock of
// every axis (taken in index order) and the set's busy flag, so no axis is driven twice at once.
#include "tools/tangoserver/AxisChannel.h"
#include "tools/tangoserver/JobWorker.h"

#include <vector>

class TGonioMotorControl;

namespace tangosrv {

class MotorSetChannel {
public:
    struct Reading {
        std::vector<double> positions;
        double timeDays = 0;
    };

    // axes: one channel per axis of the set in index order, null where the axis was not created.
    MotorSetChannel(TGonioMotorControl& set, std::vector<AxisChannel*> axes);
    ~MotorSetChannel();
    MotorSetChannel(const MotorSetChannel&) = delete;
    MotorSetChannel& operator=(const MotorSetChannel&) = delete;

    // Each throws AxisCommandError when it does not go through.
    Reading readAll();
    // Checks every target first: when one may not be reached, no axis moves.
    void moveAll(const std::vector<double>& targets);
    void stopAll();

    const std::vector<AxisChannel*>& axes() const { return axes_; }

private:
    void run(const std::function<void()>& body);

    TGonioMotorControl& set_;
    std::vector<AxisChannel*> axes_;
    JobWorker worker_;
};

} // namespace tangosrv
