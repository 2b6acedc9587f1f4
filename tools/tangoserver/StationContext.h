#pragma once
// What the server serves: the motor set opened from its file, one channel per axis, the set's
// channel, the device names and the event pusher. Built once before the Tango library starts.
#include "Drovan/core/GonioMotorControl.h"
#include "tools/tangoserver/AxisChannel.h"
#include "tools/tangoserver/EventPusher.h"
#include "tools/tangoserver/MotorSetChannel.h"
#include "tools/tangoserver/ServerOptions.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tangosrv {

class StationContext {
public:
    // Opens the set (errors are thrown as the system's codes) and starts the axis workers.
    explicit StationContext(const ServerOptions& options);
    ~StationContext();
    StationContext(const StationContext&) = delete;
    StationContext& operator=(const StationContext&) = delete;

    static void install(StationContext* context);
    static StationContext& instance();

    const ServerOptions& options() const { return options_; }
    int axisCount() const { return static_cast<int>(channels_.size()); }
    // Null for an axis that was not created.
    AxisChannel* axis(int index) const { return channels_[static_cast<size_t>(index)].get(); }
    MotorSetChannel& set() { return *setChannel_; }
    const std::vector<std::string>& axisDeviceNames() const { return axisDevices_; }
    const std::string& setDeviceName() const { return setDevice_; }
    // The axis of a device name (compared without letter case), -1 when it names none.
    int axisOfDevice(const std::string& deviceName) const;

    const std::shared_ptr<EventLink>& axisLink(int index) const {
        return axisLinks_[static_cast<size_t>(index)];
    }
    const std::shared_ptr<EventLink>& setLink() const { return setLink_; }

    // Stops the axes that move and the workers, then keeps the positions of the axes with
    // KEEPPOSITION; done once, at the end of the program.
    void shutDown();

private:
    void keepPositions();

    ServerOptions options_;
    TGonioMotorControl motorSet_;
    EventPusher pusher_;
    std::vector<std::unique_ptr<AxisChannel>> channels_;
    std::unique_ptr<MotorSetChannel> setChannel_;
    std::vector<std::string> axisDevices_;
    std::string setDevice_;
    std::vector<std::shared_ptr<EventLink>> axisLinks_;
    std::shared_ptr<EventLink> setLink_;
    std::atomic<bool> shutDown_{false};
};

} // namespace tangosrv
