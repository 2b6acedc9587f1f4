#pragma once
// An Isel controller on the far end of a pseudo-terminal, served on a thread of its own.
#include "sim/isel/IselSimController.h"
#include "sim/serial/PtyLineServer.h"

#include <mutex>

namespace iselsim {

class TIselSimulator {
public:
    explicit TIselSimulator(TIselSimConfig config = {})
        : controller_(std::move(config)), server_(controller_, mutex_) {}
    ~TIselSimulator() { vStop(); }

    void vStart() { server_.vStart(); }
    void vStop() { server_.vStop(); }
    std::string sDeviceName() const { return server_.sDeviceName(); }
    bool bClientConnected() const { return server_.bClientConnected(); }
    void vWake() { server_.vWake(); }

    void vSetMisbehaviour(const TIselMisbehaviour& misbehaviour) {
        std::lock_guard lock(mutex_);
        controller_.vSetMisbehaviour(misbehaviour);
    }
    TIselAxisState axis(int index) const {
        std::lock_guard lock(mutex_);
        return controller_.axis(index, simserial::dNow());
    }
    int iDevice() const {
        std::lock_guard lock(mutex_);
        return controller_.iDevice();
    }
    unsigned uAxes() const {
        std::lock_guard lock(mutex_);
        return controller_.uAxes();
    }
    bool bBrakeEngaged() const {
        std::lock_guard lock(mutex_);
        return controller_.bBrakeEngaged();
    }
    std::vector<std::string> receivedCommands() const {
        std::lock_guard lock(mutex_);
        return controller_.receivedCommands();
    }
    void vClearReceived() {
        std::lock_guard lock(mutex_);
        controller_.vClearReceived();
    }

private:
    mutable std::mutex mutex_;
    TIselSimController controller_;
    simserial::TPtyLineServer server_;
};

} // namespace iselsim
