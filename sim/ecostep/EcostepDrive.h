#pragma once
// A simulated Ecostep servo drive: the CiA 402 object dictionary with the drive's manufacturer
// objects, the state machine (switch on disabled, ready to switch on, switched on, operation
// enabled, quick stop active, fault), profile position and homing with motion over time, the
// commutation search, faults with error register and error code, the enable input and the
// position capture latched by the trigger input. One SDO request in, one SDO answer out; the CAN
// node and the serial front end put it on their transport. Time comes from lx::tickSource(), so
// tests drive motions with a manual clock. Thread-safe.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ecostepsim {

using SdoFrame = std::array<std::uint8_t, 8>;

struct DriveConfig {
    int nodeId = 1;
    std::uint32_t encoderResolution = 4096; // 0x608F/1; 0 makes the drive answer 0x60F6/1 instead
    std::uint32_t encoderType = 1;          // 0x6410/0x1D (3: absolute)
    int outputMode = 0;                     // 0x2701/2 (1: no commutation needed)
    int commutationMs = 200;                // duration of the commutation search
    long referenceSwitch = -2000;           // increments from the start where homing ends
    long startPosition = 0;                 // increments
    bool referenced = false;                // starts with the referenced bit
    bool enableInput = true;                // external enable input high
    // 0x6067, increments: a drive at rest within it of its target reports target reached;
    // 0xFFFFFFFF (window control off) reports it at the end of every move.
    std::uint32_t positionWindow = 0;
    long settle = 0; // increments a move ends short of its target (the controller's dead band)
    // Limit switches (motor increments, before polarity): pressed at and beyond them, reported in
    // the digital inputs 0x60FD, bit 0 the negative and bit 1 the positive one. The drive does not
    // stop at them.
    long negativeLimitSwitch = std::numeric_limits<long>::min();
    long positiveLimitSwitch = std::numeric_limits<long>::max();
};

// Drive-level misbehaviour, whatever the transport.
struct DriveMisbehaviour {
    bool faultDuringHoming = false; // a following error halfway through homing
    bool noCommutation = false;     // the commutation search ends in the fault "commutation not found"
    bool neverReachTarget = false;  // moves stop short of the target, target reached stays clear
    int setpointLatencyMs = 0;      // a new target starts this late; target reached stays until then
    bool operator==(const DriveMisbehaviour&) const = default;
};

struct DriveState {
    double position = 0; // increments, as the drive counts (before polarity)
    double velocity = 0; // increments per second
    std::uint16_t controlWord = 0;
    std::uint16_t statusWord = 0;
    int mode = 0;
    std::uint32_t errorRegister = 0;
    bool homing = false;
    bool moving = false;
    unsigned long requests = 0;
};

class Drive {
public:
    explicit Drive(DriveConfig config = {});

    int nodeId() const { return config_.nodeId; }
    // Answers one SDO request: expedited upload, expedited and segmented download (anything else
    // is aborted). An abort from the client ends an open segmented download; its answer is to be
    // dropped (isClientAbort).
    SdoFrame answer(const SdoFrame& request);
    static bool isClientAbort(const SdoFrame& request) { return (request[0] >> 5) == 4; }

    void setMisbehaviour(const DriveMisbehaviour& misbehaviour);
    void setEnableInput(bool high);
    // A fault with its error register bits and error code (0x603F), as the drive raises one.
    void injectFault(std::uint32_t errorRegister, std::uint16_t errorCode);
    // The trigger input, sampled at every request: a rising edge latches the position into 0x21C0/3.
    void setTriggerSource(std::function<bool()> source);
    void setObject(int index, int subindex, std::uint32_t value);
    std::uint32_t object(int index, int subindex);
    DriveState state();

    // Abort codes.
    static constexpr std::uint32_t kAbortToggle = 0x05030000;
    static constexpr std::uint32_t kAbortCommand = 0x05040001;
    static constexpr std::uint32_t kAbortReadOnly = 0x06010002;
    static constexpr std::uint32_t kAbortNoObject = 0x06020000;
    static constexpr std::uint32_t kAbortLength = 0x06070010;

private:
    enum class State { SwitchOnDisabled, ReadyToSwitchOn, SwitchedOn, OperationEnabled, QuickStop, Fault };
    struct Entry {
        std::uint32_t value;
        int size;
        bool writable;
    };
    using Key = std::pair<int, int>;

    void advance(double now);
    void step(double h);
    void arrive(double target);
    void startMove(double target, double now);
    void enterFault(std::uint32_t errorRegister, std::uint16_t errorCode);
    void writeControlWord(std::uint16_t word, double now);
    void sampleTrigger();
    bool atTarget() const;
    // Stores a downloaded value as its object takes it; out is the answer (or an abort).
    void write(const Key& key, std::uint32_t v, double now, SdoFrame& out);
    void segment(const SdoFrame& request, double now, SdoFrame& out);
    std::uint32_t read(const Key& key);
    std::uint32_t abort(const Key& key, std::uint32_t code, SdoFrame& out);
    std::uint16_t statusWord() const;
    double polarity() const;
    bool enabled() const { return state_ == State::OperationEnabled; }
    std::uint32_t& value(int index, int subindex) { return dictionary_.at({index, subindex}).value; }

    DriveConfig config_;
    DriveMisbehaviour misbehaviour_;
    std::mutex mutex_;
    std::map<Key, Entry> dictionary_;
    std::function<bool()> trigger_;
    bool triggerLevel_ = false;

    State state_ = State::SwitchOnDisabled;
    double last_ = -1;
    double position_ = 0;
    double velocity_ = 0;
    double target_ = 0;    // where the motion ends
    double commanded_ = 0; // the target written
    bool moving_ = false;
    bool targetReached_ = true;
    bool stalled_ = false;
    double startAt_ = 0; // set-point latency: the move starts then
    bool pendingTarget_ = false;
    bool homing_ = false;
    double homingStart_ = 0;
    bool referenced_ = false;
    bool commutated_ = false;
    double commutationDone_ = -1;
    unsigned long requests_ = 0;

    // The open segmented download.
    struct Segmented {
        bool isOpen = false;
        Key key{};
        bool sized = false;
        std::uint32_t size = 0;
        bool toggle = false;
        std::vector<std::uint8_t> bytes;
    } segmented_;
};

} // namespace ecostepsim
