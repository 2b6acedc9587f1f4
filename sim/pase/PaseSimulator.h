#pragma once
// A Pase controller on the far end of a pseudo-terminal, served on a thread of its own. Time comes
// from lx::tickSource(), so tests can drive motions with a manual clock.
#include "sim/pase/PaseSimController.h"
#include "sim/pase/PaseSimTypes.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pasesim {

struct TPaseReceivedCommand {
    double dTime = 0.0;   // tick-source seconds when its ';' arrived
    std::string sCommand; // with its ';'
    std::string sReply;   // what went back, as meant before any misbehaviour
};

class TPaseSimulator {
public:
    explicit TPaseSimulator(TPaseSimulatorConfig config = {});
    ~TPaseSimulator();
    TPaseSimulator(const TPaseSimulator&) = delete;
    TPaseSimulator& operator=(const TPaseSimulator&) = delete;

    // Opens a new pseudo-terminal pair and serves its master end; throws std::runtime_error when
    // no pair can be opened. Stop joins the thread and closes the pair.
    void vStart();
    void vStop();
    std::string sDeviceName() const { return deviceName_; }

    void vSetMisbehaviour(const TPaseMisbehaviour& misbehaviour);
    void vSetSafety(bool closed);
    void vSetInputs(long inputs);
    void vSetNextError(char letter, int code);
    unsigned long ulOutputs() const;
    int iStroke() const;
    // Channel 'A' or 'B'.
    TPaseChannelState channelState(char channel) const;
    // Answers a trigger edge as the controller does (also done for each new edge of triggerEdges).
    void vTriggerEdge();

    std::vector<TPaseReceivedCommand> receivedCommands() const;
    // The commands received since the last call, as text.
    std::vector<std::string> takeCommands();
    // Handles due replies at once (after a manual clock was advanced).
    void vWake();

private:
    void vServe();
    void vFeed(const char* bytes, std::size_t count, std::vector<TPaseReceivedCommand>& done);
    void vReply(std::string reply, double now);
    void vSend(std::string bytes, double due);
    void vFlushOutput(double now);
    int iPollTimeoutMs(double now) const;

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

    int master_ = -1;
    int wake_[2] = {-1, -1};
    std::string deviceName_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> clientConnected_{false};
    std::thread thread_;
};

} // namespace pasesim
