#pragma once
// ISC controllers on the far end of a pseudo-terminal: one line with one or several controllers,
// served on a thread of its own. Time comes from lx::tickSource(), so tests can drive motions
// with a manual clock.
#include "sim/isc/IscSimController.h"
#include "sim/isc/IscSimTypes.h"
#include "sim/serial/MisbehaviourNames.h"
#include "sim/serial/PtyLineServer.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace iscsim {

class IscSimulator : private serialsim::LineDevice {
public:
    explicit IscSimulator(IscSimulatorConfig config = {});
    ~IscSimulator();
    IscSimulator(const IscSimulator&) = delete;
    IscSimulator& operator=(const IscSimulator&) = delete;

    // Opens a new pseudo-terminal pair and starts serving its master end; throws
    // std::runtime_error when no pair can be opened. Stop joins the thread and closes the pair.
    void start() { server_.start(); }
    void stop() { server_.stop(); }
    bool running() const { return server_.running(); }

    // Device path of the slave end, for the client ("/dev/pts/7").
    std::string deviceName() const { return server_.deviceName(); }
    // True while a client holds the slave end open.
    bool clientConnected() const { return server_.clientConnected(); }

    void setMisbehaviour(const IscMisbehaviour& misbehaviour);
    void setEnabled(int controller, char channel, bool enabled);
    IscChannelState channelState(int controller, char channel) const;
    bool networkStarted() const;
    int controllerAddress(int controller) const;

    std::vector<IscReceivedFrame> receivedFrames() const;
    void clearReceivedFrames();

    // Handles due events at once (after a manual clock was advanced); the thread also finds them
    // by itself within a few milliseconds.
    void wake() { server_.wake(); }

private:
    struct Output {
        double due;
        std::string bytes;
    };

    // The line device, called with mutex_ held (but afterRound).
    void receive(const char* bytes, std::size_t count, double now) override;
    void tick(double now) override;
    int pollTimeoutMs(double now) const override;
    std::string takeDueOutput(double now) override;
    void clientGone() override { output_.clear(); }
    void afterRound() override;

    IscReceivedFrame frameHandled(const std::string& body, double now);
    std::string networkCommand(std::string_view command, IscSimController* target);
    std::string replyBytes(std::string text, const std::string& prefix, double now, std::string& echo);
    void send(std::string bytes, double due);
    static std::string addressPart(const IscSimController& controller);

    IscSimulatorConfig config_;
    mutable std::mutex mutex_;
    std::vector<IscSimController> controllers_;
    std::vector<bool> lastAddressed_; // replies and completion messages carry the address part
    bool networkStarted_ = true;
    IscMisbehaviour misbehaviour_;
    std::string lastReply_; // the last reply line written, for StaleReply
    std::deque<IscReceivedFrame> frames_;
    std::vector<IscReceivedFrame> done_; // frames for onFrame, handed over after the round
    std::deque<Output> output_;

    // Line input of the frame being received.
    std::string input_;
    bool inputOverflow_ = false;
    bool inputOverlapped_ = false;

    serialsim::PtyLineServer server_{*this, mutex_};
};

// "silence", "cut", "checksum", "letters", "late", "completion", "stale" and "none".
std::span<const serialsim::MisbehaviourName<IscMisbehaviourKind>> misbehaviourNames();
const char* misbehaviourName(IscMisbehaviourKind kind);
bool misbehaviourFromName(const std::string& name, IscMisbehaviourKind& kind); // false when unknown

} // namespace iscsim
