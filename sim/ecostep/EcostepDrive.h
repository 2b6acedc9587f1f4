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
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ecostepsim {

using TSdoFrame = std::array<std::uint8_t, 8>;

struct TDriveConfig {
    int iNodeId = 1;
    std::uint32_t ulEncoderResolution = 4096; // 0x608F/1; 0 makes the drive answer 0x60F6/1 instead
    std::uint32_t ulEncoderType = 1;          // 0x6410/0x1D (3: absolute)
    int iOutputMode = 0;                      // 0x2701/2 (1: no commutation needed)
    int iCommutationMs = 200;                 // duration of the commutation search
    long lReferenceSwitch = -2000;            // increments from the start where homing ends
    long lStartPosition = 0;                  // increments
    bool bReferenced = false;                 // starts with the referenced bit
    bool bEnableInput = true;                 // external enable input high
    // 0x6067, increments: a drive at rest within it of its target reports target reached;
    // 0xFFFFFFFF (window control off) reports it at the end of every move.
    std::uint32_t ulPositionWindow = 0;
    long lSettle = 0; // increments a move ends short of its target (the controller's dead band)
};

// Drive-level misbehaviour, whatever the transport.
struct TDriveMisbehaviour {
    bool bFaultDuringHoming = false; // a following error halfway through homing
    bool bNoCommutation = false;     // the commutation search ends in the fault "commutation not found"
    bool bNeverReachTarget = false;  // moves stop short of the target, target reached stays clear
    int iSetpointLatencyMs = 0;      // a new target starts this late; target reached stays until then
    bool operator==(const TDriveMisbehaviour&) const = default;
};

struct TDriveState {
    double dPosition = 0; // increments, as the drive counts (before polarity)
    double dVelocity = 0; // increments per second
    std::uint16_t uiControlWord = 0;
    std::uint16_t uiStatusWord = 0;
    int iMode = 0;
    std::uint32_t ulErrorRegister = 0;
    bool bHoming = false;
    bool bMoving = false;
    unsigned long ulRequests = 0;
};

class TDrive {
public:
    explicit TDrive(TDriveConfig config = {});

    int iNodeId() const { return config_.iNodeId; }
    // Answers one SDO request: expedited upload, expedited and segmented download (anything else
    // is aborted). An abort from the client ends an open segmented download; its answer is to be
    // dropped (bIsClientAbort).
    TSdoFrame answer(const TSdoFrame& request);
    static bool bIsClientAbort(const TSdoFrame& request) { return (request[0] >> 5) == 4; }

    void vSetMisbehaviour(const TDriveMisbehaviour& misbehaviour);
    void vSetEnableInput(bool high);
    // A fault with its error register bits and error code (0x603F), as the drive raises one.
    void vInjectFault(std::uint32_t errorRegister, std::uint16_t errorCode);
    // The trigger input, sampled at every request: a rising edge latches the position into 0x21C0/3.
    void vSetTriggerSource(std::function<bool()> source);
    void vSetObject(int index, int subindex, std::uint32_t value);
    std::uint32_t ulObject(int index, int subindex);
    TDriveState state();

    // Abort codes.
    static constexpr std::uint32_t kAbortToggle = 0x05030000;
    static constexpr std::uint32_t kAbortCommand = 0x05040001;
    static constexpr std::uint32_t kAbortReadOnly = 0x06010002;
    static constexpr std::uint32_t kAbortNoObject = 0x06020000;
    static constexpr std::uint32_t kAbortLength = 0x06070010;

private:
    enum class EState { SwitchOnDisabled, ReadyToSwitchOn, SwitchedOn, OperationEnabled, QuickStop, Fault };
    struct TEntry {
        std::uint32_t ulValue;
        int iSize;
        bool bWritable;
    };
    using Key = std::pair<int, int>;

    void vAdvance(double now);
    void vStep(double h);
    void vArrive(double target);
    void vStartMove(double target, double now);
    void vEnterFault(std::uint32_t errorRegister, std::uint16_t errorCode);
    void vWriteControlWord(std::uint16_t word, double now);
    void vSampleTrigger();
    bool bAtTarget() const;
    // Stores a downloaded value as its object takes it; out is the answer (or an abort).
    void vWrite(const Key& key, std::uint32_t v, double now, TSdoFrame& out);
    void vSegment(const TSdoFrame& request, double now, TSdoFrame& out);
    std::uint32_t ulRead(const Key& key);
    std::uint32_t ulAbort(const Key& key, std::uint32_t code, TSdoFrame& out);
    std::uint16_t uiStatusWord() const;
    double dPolarity() const;
    bool bEnabled() const { return state_ == EState::OperationEnabled; }
    std::uint32_t& value(int index, int subindex) { return dictionary_.at({index, subindex}).ulValue; }

    TDriveConfig config_;
    TDriveMisbehaviour misbehaviour_;
    std::mutex mutex_;
    std::map<Key, TEntry> dictionary_;
    std::function<bool()> trigger_;
    bool bTriggerLevel_ = false;

    EState state_ = EState::SwitchOnDisabled;
    double dLast_ = -1;
    double dPos_ = 0;
    double dVel_ = 0;
    double dTarget_ = 0;    // where the motion ends
    double dCommanded_ = 0; // the target written
    bool bMoving_ = false;
    bool bTargetReached_ = true;
    bool bStalled_ = false;
    double dStartAt_ = 0; // set-point latency: the move starts then
    bool bPendingTarget_ = false;
    bool bHoming_ = false;
    double dHomingStart_ = 0;
    bool bReferenced_ = false;
    bool bCommutated_ = false;
    double dCommutationDone_ = -1;
    unsigned long ulRequests_ = 0;

    // The open segmented download.
    struct TSegmented {
        bool bOpen = false;
        Key key{};
        bool bSized = false;
        std::uint32_t ulSize = 0;
        bool bToggle = false;
        std::vector<std::uint8_t> bytes;
    } segmented_;
};

} // namespace ecostepsim
