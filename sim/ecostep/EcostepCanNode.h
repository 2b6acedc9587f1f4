#pragma once
// The simulated Ecostep drive as a node on the simulated CAN bus: SDO requests on 0x600 + id,
// answers on 0x580 + id (uploads expedited, downloads expedited or segmented). It can be told to
// misbehave for tests.
//
// Bus description kind "ecostep", settings (all optional):
//   resolution <increments per revolution>   0x608F/1 (default 4096)
//   encoder_type <value>                     0x6410/0x1D (3: absolute encoder)
//   output_mode <value>                      0x2701/2 (1: no commutation search)
//   commutation_ms <ms>                      duration of the commutation search (default 200)
//   reference <increments>                   where homing ends, from the start (default -2000)
//   start <increments>                       position at power-on (default 0)
//   referenced                               starts referenced
//   position_window <increments>             0x6067 (default 0; 4294967295: window control off)
//   settle <increments>                      a move ends this short of its target (default 0)
//   delay_us <microseconds>                  answer delay
#include "sim/ecostep/EcostepDrive.h"
#include "sim/pcan/SimBus.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace ecostepsim {

enum class CanMisbehaviour { None, Silence, Abort, WrongNode };

class EcostepCanNode : public pcansim::Node {
public:
    explicit EcostepCanNode(DriveConfig config = {}) : drive_(config) {}

    Drive& drive() { return drive_; }
    // The misbehaviour for the next count requests (-1: all of them).
    void setMisbehaviour(CanMisbehaviour kind, int count = -1);
    void setAnswerDelay(std::chrono::microseconds delay);

    void onFrame(const pcansim::Frame& frame, pcansim::Bus& bus) override;

private:
    Drive drive_;
    std::mutex mutex_;
    CanMisbehaviour misbehaviour_ = CanMisbehaviour::None;
    int count_ = -1;
    std::chrono::microseconds delay_{0};
};

// Registers the kind "ecostep" of the bus description (done once at load; repeated calls are harmless).
void registerEcostepNodeKind();

} // namespace ecostepsim
