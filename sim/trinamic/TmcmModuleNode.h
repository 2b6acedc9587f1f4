#pragma once
// A simulated Trinamic TMCM-142 module on the simulated CAN bus: an SDO server whose OS command
// object (0x1023) executes TMCL instructions. The command written to subindex 1 (9 bytes,
// segmented) runs when its last segment arrives; subindex 2 then holds the status (1 done with
// reply, 3 refused with reply) and subindex 3 the reply (the 32-bit result, or the TMCL error
// code of a refused instruction). Object 0x2700 holds the unlock value the driver writes.
// Time comes from a clock the owner can replace (tests run it on the services' manual clock).
//
// Bus description kind "tmcm142", settings:
//   left_switch <microsteps>, right_switch <microsteps>  limit switch positions (mechanical)
//   end_margin <microsteps>                              mechanical end beyond each switch
//   position <microsteps>                                position at power-on
//   param <number> <value>                               an axis parameter at power-on
//   unlock <value>                                       object 0x2700 at power-on (default 0)
//   delay_us <microseconds>                              answer delay
//   misbehave abort[:N] | error | short[:BYTES] | segmented[:BYTES] | busy[:N] | stall |
//             stopshort[:MICROSTEPS] | reversepause[:MS]     (one kind a line, lines add up)
#include "sim/pcan/SdoServerNode.h"
#include "sim/trinamic/TmcmAxis.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tmcmsim {

struct TmcmMisbehaviour {
    int abortRequests = 0;    // the next N SDO requests are answered with an abort
    bool errorStatus = false; // every instruction completes with the error status (3)
    // Bytes of every reply: fewer than 4 is a short reply; more than 4 (the result, then zero
    // bytes) are answered with a segmented upload.
    int replyLength = 4;
    int busyReads = 0; // status reads answering "executing" (0xFF) after each instruction
    bool stallReferenceSearch = false;
    long stopShortSteps = 0; // positioning ends this many microsteps before the target
    long reversePauseMs = 0; // a reference search stands this long (speed 0) where it reverses
};

struct TmclInstruction {
    int instruction = 0;
    int type = 0;
    int motor = 0;
    long value = 0;
    bool operator==(const TmclInstruction&) const = default;
};

class TmcmModuleNode : public pcansim::Node {
public:
    explicit TmcmModuleNode(int nodeId, const TmcmMechanics& mechanics = {});

    int nodeId() const { return nodeId_; }
    // Seconds of a steady clock; the default is the system's steady clock.
    void setClock(std::function<double()> seconds);
    void setMisbehaviour(const TmcmMisbehaviour& misbehaviour);
    TmcmMisbehaviour misbehaviour() const;
    void setAnswerDelay(std::chrono::microseconds delay);
    void setMechanics(const TmcmMechanics& mechanics);
    // Power-on value of an axis parameter (bypasses the range checks of SAP).
    void presetParameter(int number, long value);

    // Axis state at the current time.
    long parameter(int number);
    double mechanicalPosition();
    bool isReferenced();
    std::vector<TmclInstruction> instructions() const;
    std::uint32_t unlockValue() const;
    void setUnlockValue(std::uint32_t value);
    const pcansim::SdoServerNode& dictionary() const { return sdo_; }

    void onFrame(const pcansim::Frame& frame, pcansim::Bus& bus) override;

private:
    void advanceClock();
    // Runs one command and fills the status and reply objects.
    void execute(const std::vector<std::uint8_t>& command);
    int run(const TmclInstruction& instruction, long& result);

    const int nodeId_;
    mutable std::mutex mutex_;
    pcansim::SdoServerNode sdo_;
    TmcmAxis axis_;
    TmcmMisbehaviour misbehaviour_;
    std::function<double()> clock_;
    double lastSeconds_ = 0;
    std::vector<TmclInstruction> instructions_;
    std::map<int, long> globals_;
    int finalStatus_ = 0;
    int busyLeft_ = 0;
    bool commandPending_ = false;
};

} // namespace tmcmsim
