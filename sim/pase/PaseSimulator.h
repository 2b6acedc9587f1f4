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

struct PaseReceivedCommand {
    double time = 0.0;   // tick-source seconds when its ';' arrived
    std::string command; // with its ';'
    std::string reply;   // what went back, as meant before any misbehaviour
};

class PaseSimulator : private serialsim::LineDevice {
public:
    explicit PaseSimulator(PaseSimulatorConfig config = {});
    ~PaseSimulator();
    PaseSimulator(const PaseSimulator&) = delete;
    PaseSimulator& operator=(const PaseSimulator&) = delete;

    // Opens a new pseudo-terminal pair and serves its master end; throws std::runtime_error when
    // no pair can be opened. Stop joins the thread and closes the pair.
    void start() { server_.start(); }
    void stop() { server_.stop(); }
    std::string deviceName() const { return server_.deviceName(); }
    bool clientConnected() const { return server_.clientConnected(); }

    void setMisbehaviour(const PaseMisbehaviour& misbehaviour);
    void setSafety(bool closed);
    void setInputs(long inputs);
    void setNextError(char letter, int code);
    unsigned long outputs() const;
    int stroke() const;
    // Channel 'A' or 'B'.
    PaseChannelState channelState(char channel) const;
    // Answers a trigger edge as the controller does (also done for each new edge of triggerEdges);
    // the misbehaviour in effect applies to both replies.
    void triggerEdge();

    std::vector<PaseReceivedCommand> receivedCommands() const;
    // The commands received since the last call, as text.
    std::vector<std::string> takeCommands();
    // Handles due replies at once (after a manual clock was advanced).
    void wake() { server_.wake(); }

private:
    // The line device, called with mutex_ held.
    void receive(const char* bytes, std::size_t count, double now) override;
    void tick(double now) override;
    int pollTimeoutMs(double now) const override;
    std::string takeDueOutput(double now) override;

    void reply(std::string reply, double now);
    void send(std::string bytes, double due);
    void queueTriggerReplies(double now);

    PaseSimulatorConfig config_;
    mutable std::mutex mutex_;
    PaseSimController controller_;
    PaseMisbehaviour misbehaviour_;
    std::string lastReply_;
    std::deque<PaseReceivedCommand> commands_;
    std::size_t taken_ = 0;
    struct Output {
        double due;
        std::string bytes;
    };
    std::deque<Output> output_;
    std::string input_;
    long triggerEdges_ = 0;
    serialsim::PtyLineServer server_;
};

} // namespace pasesim
