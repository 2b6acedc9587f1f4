#pragma once
// Settings, states and records of the Pase controller simulator.
#include "sim/serial/MisbehaviourNames.h"

#include <functional>
#include <string>

namespace pasesim {

struct TPaseChannelConfig {
    long lReferenceSwitch = 0;   // position of the reference switch, steps from the start position
    bool bSwitchMissing = false; // a reference run stops without finding its switch
    bool bReferenced = false;    // the channel starts referenced
};

struct TPaseSimulatorConfig {
    unsigned long ulSpsVersionDate = 20080127; // controller program date, selects the homing
    TPaseChannelConfig a, b;
    double dMaxStepsPerSecond = 20000;   // speed at 100 %
    double dMaxStepsPerSecond2 = 100000; // acceleration at 100 %
    bool bHighResSpeed = false;          // speeds in hundredths of a percent
    double dStrokeSeconds = 1.0;         // travel time of the stroke cylinder
    bool bStrokeUp = true;               // the cylinder starts in its upper position
    long lSearchSteps = 5000;            // travel of a reference run that misses its switch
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

enum class EPaseMisbehaviour {
    None,
    Silence,       // nothing comes back
    LateFirstByte, // the whole reply iLateMs later
    ByteGaps,      // iLateMs between the bytes of the reply
    NoTerminator,  // the reply without its ';'
    Overlong,      // the value padded to more than 255 bytes
    StaleReply,    // the previous reply again at once, the reply itself iLateMs later
    NonDigits,     // a letter among the digits of a value
    EndlessMotion, // motions never end
};

struct TPaseMisbehaviour {
    EPaseMisbehaviour eKind = EPaseMisbehaviour::None;
    int iCount = -1;    // replies affected; -1 = until changed
    int iLateMs = 1500; // delay of LateFirstByte and StaleReply, gap of ByteGaps
};

struct TPaseChannelState {
    long lCounter = 0;      // position counter as the position query reports it
    double dPosition = 0.0; // in steps from the start position
    bool bRunning = false;
    bool bReferenced = false;
    long lSpeed = 0;        // as last set
    long lAcceleration = 0; // percent, as last set
    unsigned long ulStatus = 0;
};

// "silence", "late", "gaps", "noend", "long", "stale", "letters", "endless" and "none".
std::span<const simserial::MisbehaviourName<EPaseMisbehaviour>> misbehaviourNames();
const char* cpMisbehaviourName(EPaseMisbehaviour kind);
bool bMisbehaviourFromName(const std::string& name, EPaseMisbehaviour& kind); // false when unknown

} // namespace pasesim
