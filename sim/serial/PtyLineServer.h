#pragma once
// The far end of a simulated serial line: a new pseudo-terminal pair in raw mode whose master end
// a thread of its own serves for a simulated device. The device gets the bytes the client sends,
// is ticked while it has something due, and hands over the bytes it sends when they are due.
// Time comes from lx::tickSource(), so tests can drive a device with a manual clock.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace serialsim {

class LineDevice {
public:
    virtual ~LineDevice() = default;
    // Bytes from the client.
    virtual void receive(const char* bytes, std::size_t count, double now) = 0;
    // Advances the device to now (motions, timers).
    virtual void tick(double now) = 0;
    // Milliseconds until the device has something due; -1 when nothing is.
    virtual int pollTimeoutMs(double now) const = 0;
    // The bytes due by now, taken out of the device's output.
    virtual std::string takeDueOutput(double now) = 0;
    // The client closed the slave end: what the device still has queued for it is lost.
    virtual void clientGone() {}
    // Called after each round of the line's thread without the device mutex held, for callbacks
    // that may call back into the device's owner.
    virtual void afterRound() {}
};

class PtyLineServer {
public:
    // Every call into the device happens with deviceMutex held.
    PtyLineServer(LineDevice& device, std::mutex& deviceMutex);
    ~PtyLineServer();
    PtyLineServer(const PtyLineServer&) = delete;
    PtyLineServer& operator=(const PtyLineServer&) = delete;

    // Opens a new pair and starts serving; throws std::runtime_error when no pair can be opened.
    void start();
    // Joins the thread and closes the pair.
    void stop();
    bool running() const { return thread_.joinable(); }
    // Device path of the slave end, for the client ("/dev/pts/7").
    const std::string& deviceName() const { return deviceName_; }
    bool clientConnected() const { return clientConnected_.load(); }
    // Lets the thread look at the device at once (after a manual clock moved).
    void wake();

private:
    void serve();

    LineDevice& device_;
    std::mutex& mutex_;
    int master_ = -1;
    int wake_[2] = {-1, -1};
    std::string deviceName_;
    std::string pending_; // due bytes the master end did not take yet
    std::atomic<bool> stop_{false};
    std::atomic<bool> clientConnected_{false};
    std::thread thread_;
};

double secondsNow();

} // namespace serialsim
