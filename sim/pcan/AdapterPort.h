#pragma once
// One open channel of a stand-in adapter library: a participant of the simulated bus with a
// receive queue, an acceptance filter and a descriptor that is readable while frames wait.
#include "sim/pcan/SimBus.h"

#include <cstdint>
#include <deque>
#include <mutex>

namespace pcansim {

class AdapterPort : public Node {
public:
    struct Received {
        Frame frame;
        std::uint64_t micros = 0;
    };

    static constexpr size_t kQueueCapacity = 32768;

    AdapterPort();
    ~AdapterPort() override;
    AdapterPort(const AdapterPort&) = delete;
    AdapterPort& operator=(const AdapterPort&) = delete;

    void onFrame(const Frame& frame, Bus& bus) override;
    bool receivesFdFrames() const override;

    // A channel opened for CAN FD takes part in FD traffic.
    void setFdMode(bool fd);
    // Whether remote frames are received (on by default).
    void setRemoteFramesAllowed(bool allowed);

    enum class ReadResult { Frame, Empty, Overrun };
    // Takes the oldest frame; Overrun once after frames were lost to a full queue.
    ReadResult read(Received& out);
    void clear();

    // Accepts only identifiers from..to (of the given kind) from now on; open() accepts all.
    void setFilter(std::uint32_t from, std::uint32_t to, bool extended);
    void openFilter();
    void closeFilter();
    bool isFilterOpen() const;

    int eventDescriptor() const { return event_; }

private:
    void updateEvent();

    mutable std::mutex mutex_;
    std::deque<Received> queue_;
    bool overrun_ = false;
    enum class Filter { Open, Closed, Range } filter_ = Filter::Open;
    std::uint32_t from_ = 0, to_ = 0;
    bool filterExtended_ = false;
    bool fd_ = false;
    bool remoteFramesAllowed_ = true;
    int event_ = -1;
    bool signalled_ = false;
};

} // namespace pcansim
