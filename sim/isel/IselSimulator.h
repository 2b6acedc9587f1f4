#pragma once
// An Isel controller on the far end of a pseudo-terminal, served on a thread of its own.
#include "sim/isel/IselSimController.h"
#include "sim/serial/PtyLineServer.h"

#include <mutex>

namespace iselsim {

class TIselSimulator : private simserial::TLineDevice {
public:
    explicit TIselSimulator(TIselSimConfig config = {}) : controller_(std::move(config)) {}
    ~TIselSimulator() { server_.vStop(); }
    TIselSimulator(const TIselSimulator&) = delete;
    TIselSimulator& operator=(const TIselSimulator&) = delete;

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
    // The line device, called with mutex_ held.
    void vReceive(const char* bytes, std::size_t count, double now) override {
        controller_.vReceive(bytes, count, now);
    }
    void vTick(double now) override { controller_.vTick(now); }
    int iPollTimeoutMs(double now) const override { return controller_.iPollTimeoutMs(now); }
    std::string sTakeDueOutput(double now) override { return controller_.sTakeDueOutput(now); }

    mutable std::mutex mutex_;
    TIselSimController controller_;
    simserial::TPtyLineServer server_{*this, mutex_};
};

} // namespace iselsim
