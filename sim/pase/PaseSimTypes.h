#pragma once
// Settings, states and records of the Pase controller simulator.
#include "sim/serial/MisbehaviourNames.h"

#include <functional>
#include <limits>
#include <string>

namespace pasesim {

struct PaseChannelConfig {
    long referenceSwitch = 0;   // position of the reference switch, steps from the start position
    bool switchMissing = false; // a reference run stops without finding its switch
    bool referenced = false;    // the channel starts referenced
    // Limit switches, steps from the start position: a motion towards one stops on it, and the
    // status word has END_MINUS (0x10) or END_PLUS (0x20) at and beyond it.
    long minusLimitSwitch = std::numeric_limits<long>::min();
    long plusLimitSwitch = std::numeric_limits<long>::max();
};

struct PaseSimulatorConfig {
    unsigned long spsVersionDate = 20080127; // controller program date, selects the homing
    PaseChannelConfig a, b;
    double maxStepsPerSecond = 20000;   // speed at 100 %
    double maxStepsPerSecond2 = 100000; // acceleration at 100 %
    bool highResSpeed = false;          // speeds in hundredths of a percent
    double strokeSeconds = 1.0;         // travel time of the stroke cylinder
    bool strokeUp = true;               // the cylinder starts in its upper position
    long searchSteps = 5000;            // travel of a reference run that misses its switch
    // Rising edges of the trigger line so far, polled by the simulator's thread; each new edge is
    // answered with two replies. Null: no trigger line.
    std::function<long()> triggerEdges;
    // Called on the simulator's thread after each command, with its lock held.
    std::function<void(const std::string& command, const std::string& reply)> onCommand;
    // Called on the simulator's thread with its lock held just before replies go out on the line,
    // with the time (seconds of the services' tick source) and the positions of the channels 'A'
    // and 'B' (steps) at that time, so that what follows the simulator never lags its replies.
    std::function<void(double seconds, const std::function<double(char channel)>& position)> beforeOutput;
};

enum class PaseMisbehaviourKind {
    None,
    Silence,       // nothing comes back
    LateFirstByte, // the whole reply lateMs later
    ByteGaps,      // lateMs between the bytes of the reply
    NoTerminator,  // the reply without its ';'
    Overlong,      // the value padded to more than 255 bytes
    StaleReply,    // the previous reply again at once, the reply itself lateMs later
    NonDigits,     // a letter among the digits of a value
    EndlessMotion, // motions never end
};

struct PaseMisbehaviour {
    PaseMisbehaviourKind kind = PaseMisbehaviourKind::None;
    int count = -1;    // replies affected; -1 = until changed
    int lateMs = 1500; // delay of LateFirstByte and StaleReply, gap of ByteGaps
};

struct PaseChannelState {
    long counter = 0;      // position counter as the position query reports it
    double position = 0.0; // in steps from the start position
    bool running = false;
    bool referenced = false;
    long speed = 0;        // as last set
    long acceleration = 0; // percent, as last set
    unsigned long status = 0;
};

// "silence", "late", "gaps", "noend", "long", "stale", "letters", "endless" and "none".
std::span<const serialsim::MisbehaviourName<PaseMisbehaviourKind>> misbehaviourNames();
const char* misbehaviourName(PaseMisbehaviourKind kind);
bool misbehaviourFromName(const std::string& name, PaseMisbehaviourKind& kind); // false when unknown

} // namespace pasesim
