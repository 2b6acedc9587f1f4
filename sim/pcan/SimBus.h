#pragma once
// The simulated CAN bus behind the stand-in adapter libraries: one bus per process, shared by
// every adapter channel and every simulated node attached to it.
//
// Writing a node of your own: derive from pcansim::Node and implement onFrame(), which the bus
// calls for every frame another participant puts on the bus (on the sender's thread, or on the
// bus's delivery thread for delayed frames). Answer with bus.send(frame, this, delay); the
// sender never receives its own frames. onFrame must not block and must not call attach() or
// detach(). Attach the node with Bus::instance().attach(std::make_shared<MyNode>(...)), or
// register a kind for the bus description file (BusDescription.h).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace pcansim {

// One frame on the bus. len is the length field as on the wire, the data length code 0 to 15:
// a classic frame carries min(len, 8) bytes, a CAN FD frame fdDataLength(len) bytes.
struct Frame {
    std::uint32_t id = 0;
    std::uint8_t len = 0;
    std::uint8_t data[64] = {};
    bool extended = false;
    bool rtr = false;
    bool fd = false;  // a CAN FD frame
    bool brs = false; // FD: data phase at the data bit rate
    bool esi = false; // FD: the sender was error passive
};

// Data bytes of a CAN FD data length code: 0 to 8, 12, 16, 20, 24, 32, 48, 64.
int fdDataLength(int dlc);
// Bytes the frame carries.
int dataBytes(const Frame& frame);

class Bus;

class Node {
public:
    virtual ~Node() = default;
    virtual void onFrame(const Frame& frame, Bus& bus) = 0;
    // Whether the node takes part in CAN FD traffic; classic nodes never see FD frames.
    virtual bool receivesFdFrames() const { return false; }
};

class Bus {
public:
    static Bus& instance();

    void attach(std::shared_ptr<Node> node);
    void detach(const Node* node);
    // Removes every node, clears bus-off, counters and the adapter call log (tests).
    void reset();

    // Puts a frame on the bus for every participant but the sender, after the delay.
    // False when the bus is off (nothing is sent).
    bool send(const Frame& frame, const Node* sender, std::chrono::microseconds delay = {});

    void setBusOff(bool off);
    bool isBusOff() const;

    // Whether the stand-in adapter libraries offer a receive event (else clients must poll).
    void setReceiveEventOffered(bool offered);
    bool receiveEventOffered() const;

    // Frames put on the bus since the last reset.
    unsigned long framesSent() const;

    // Calls of the stand-in adapter libraries that change adapter state, as text lines such as
    // "CAN_Initialize 0x51 0x011c", for tests and dry runs.
    void noteAdapterCall(const std::string& line);
    std::vector<std::string> adapterCalls() const;

    // Reads the bus description named by LX_PCAN_BUS once per process and attaches its nodes.
    // Returns "" when there is none or it was read, otherwise the error text (every call).
    std::string loadDescriptionOnce();

    // Microseconds since the system's start (CLOCK_MONOTONIC): the time stamps of the adapters.
    static std::uint64_t timestampMicros();

    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::uint64_t sequence;
        Frame frame;
        const Node* sender;
        bool operator>(const Pending& other) const {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };

    void deliver(const Frame& frame, const Node* sender);
    void deliveryLoop();

    std::mutex loadMutex_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Node>> nodes_;
    bool busOff_ = false;
    bool receiveEventOffered_ = true;
    unsigned long framesSent_ = 0;
    std::vector<std::string> adapterCalls_;
    bool descriptionRead_ = false;
    std::string descriptionError_;

    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
    std::uint64_t sequence_ = 0;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread delivery_;
};

} // namespace pcansim
