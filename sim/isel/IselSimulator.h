/*
 * Connects a controller to a pseudo-terminal server, which calls the private overrides with
 * incoming bytes, the time and requests for output. Those calls arrive with mutex_ held, and the
 * public state methods take the same mutex, so a caller on another thread sees the controller only
 * between two such calls.
 */
#pragma once
// An Isel controller on the far end of a pseudo-terminal, served on a thread of its own.
#include "sim/isel/IselSimController.h"
#include "sim/serial/PtyLineServer.h"

#include <mutex>

namespace iselsim {

class IselSimulator : private serialsim::LineDevice {
public:
    explicit IselSimulator(IselSimConfig config = {}) : controller_(std::move(config)) {}
    // Stops the server while controller_ and mutex_ still exist, since its thread uses both.
    ~IselSimulator() { server_.stop(); }
    IselSimulator(const IselSimulator&) = delete;
    IselSimulator& operator=(const IselSimulator&) = delete;

    void start() { server_.start(); }
    void stop() { server_.stop(); }
    std::string deviceName() const { return server_.deviceName(); }
    bool clientConnected() const { return server_.clientConnected(); }
    void wake() { server_.wake(); }

    void setMisbehaviour(const IselMisbehaviour& misbehaviour) {
        std::lock_guard lock(mutex_);
        controller_.setMisbehaviour(misbehaviour);
    }
    IselAxisState axis(int index) const {
        std::lock_guard lock(mutex_);
        // The position of a running motion is interpolated, so it depends on the moment of the
        // call and needs the clock that also times the motions.
        return controller_.axis(index, serialsim::secondsNow());
    }
    int device() const {
        std::lock_guard lock(mutex_);
        return controller_.device();
    }
    unsigned axes() const {
        std::lock_guard lock(mutex_);
        return controller_.axes();
    }
    bool brakeEngaged() const {
        std::lock_guard lock(mutex_);
        return controller_.brakeEngaged();
    }
    std::vector<std::string> receivedCommands() const {
        std::lock_guard lock(mutex_);
        return controller_.receivedCommands();
    }
    void clearReceived() {
        std::lock_guard lock(mutex_);
        controller_.clearReceived();
    }

private:
    // The line device, called with mutex_ held.
    void receive(const char* bytes, std::size_t count, double now) override {
        controller_.receive(bytes, count, now);
    }
    void tick(double now) override { controller_.tick(now); }
    int pollTimeoutMs(double now) const override { return controller_.pollTimeoutMs(now); }
    std::string takeDueOutput(double now) override { return controller_.takeDueOutput(now); }

    // Declared before server_, which is given references to this object and the mutex; members are
    // destroyed in reverse order. The mutex is not recursive, so an onCommand callback, which runs
    // while it is held, must not call the locking methods above.
    mutable std::mutex mutex_;
    IselSimController controller_;
    serialsim::PtyLineServer server_{*this, mutex_};
};

} // namespace iselsim
