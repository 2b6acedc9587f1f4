#pragma once
// Pushes the change events of the devices from a thread of its own, with the device's Tango
// monitor held: the axis workers only mark a device as changed and never wait for Tango.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Tango {
class DeviceImpl;
}

namespace tangosrv {

class EventSource {
public:
    virtual ~EventSource() = default;
    virtual Tango::DeviceImpl& tangoDevice() = 0;
    // Pushes what changed since the last push; called with the device's monitor held.
    virtual void pushEvents() = 0;
};

// The tie between a device and the pusher; the device cuts it when it goes.
class EventLink {
public:
    EventLink() = default;
    void attach(EventSource* source);
    void cut() { attach(nullptr); }

private:
    friend class EventPusher;
    std::mutex mutex_;
    EventSource* source_ = nullptr;
    std::atomic<bool> marked_{false};
};

class EventPusher {
public:
    EventPusher();
    ~EventPusher();
    EventPusher(const EventPusher&) = delete;
    EventPusher& operator=(const EventPusher&) = delete;

    void mark(const std::shared_ptr<EventLink>& link);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<EventLink>> marked_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tangosrv
