#pragma once
// A Pase controller on the far end of a pseudo-terminal, served on a thread of its own. Time comes
// from lx::tickSource(), so tests can drive motions with a manual clock. The command callback of
// the settings is called on the line's thread with the simulator's lock held.
#include "sim/pase/PaseSimController.h"
#include "sim/pase/PaseSimTypes.h"
#include "sim/serial/PtyLineServer.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace pasesim {

struct TPaseReceivedCommand {
    double dTime = 0.0;   // tick-source seconds when its ';' arrived
    std::string sCommand; // with its ';'
    std::string sReply;   // what went back, as meant before any misbehaviour
};

class TPaseSimulator : private simserial::TLineDevice {
public:
    explicit TPaseSimulator(TPaseSimulatorConfig config = {});
    ~TPaseSimulator();
    TPaseSimulator(const TPaseSimulator&) = delete;
    TPaseSimulator& operator=(const TPaseSimulator&) = delete;

    // Opens a new pseudo-terminal pair and serves its master end; throws std::runtime_error when
    // no pair can be opened. Stop joins the thread and closes the pair.
    void vStart() { server_.vStart(); }
    void vStop() { server_.vStop(); }
    std::string sDeviceName() const { return server_.sDeviceName(); }
    bool bClientConnected() const { return server_.bClientConnected(); }

    void vSetMisbehaviour(const TPaseMisbehaviour& misbehaviour);
    void vSetSafety(bool closed);
    void vSetInputs(long inputs);
    void vSetNextError(char letter, int code);
    unsigned long ulOutputs() const;
    int iStroke() const;
    // Channel 'A' or 'B'.
    TPaseChannelState channelState(char channel) const;
    // Answers a trigger edge as the controller does (also done for each new edge of triggerEdges);
    // the misbehaviour in effect applies to both replies.
    void vTriggerEdge();

    std::vector<TPaseReceivedCommand> receivedCommands() const;
    // The commands received since the last call, as text.
    std::vector<std::string> takeCommands();
    // Handles due replies at once (after a manual clock was advanced).
    void vWake() { server_.vWake(); }

private:
    // The line device, called with mutex_ held.
    void vReceive(const char* bytes, std::size_t count, double now) override;
    void vTick(double now) override;
    int iPollTimeoutMs(double now) const override;
    std::string sTakeDueOutput(double now) override;

    void vReply(std::string reply, double now);
    void vSend(std::string bytes, double due);
    void vQueueTriggerReplies(double now);

    TPaseSimulatorConfig config_;
    mutable std::mutex mutex_;
    TPaseSimController controller_;
    TPaseMisbehaviour misbehaviour_;
    std::string lastReply_;
    std::deque<TPaseReceivedCommand> commands_;
    std::size_t taken_ = 0;
    struct TOutput {
        double dDue;
        std::string sBytes;
    };
    std::deque<TOutput> output_;
    std::string input_;
    long triggerEdges_ = 0;
    simserial::TPtyLineServer server_;
};

} // namespace pasesim
