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

class TIscSimulator : private simserial::TLineDevice {
public:
    explicit TIscSimulator(TIscSimulatorConfig config = {});
    ~TIscSimulator();
    TIscSimulator(const TIscSimulator&) = delete;
    TIscSimulator& operator=(const TIscSimulator&) = delete;

    // Opens a new pseudo-terminal pair and starts serving its master end; throws
    // std::runtime_error when no pair can be opened. Stop joins the thread and closes the pair.
    void vStart() { server_.vStart(); }
    void vStop() { server_.vStop(); }
    bool bRunning() const { return server_.bRunning(); }

    // Device path of the slave end, for the client ("/dev/pts/7").
    std::string sDeviceName() const { return server_.sDeviceName(); }
    // True while a client holds the slave end open.
    bool bClientConnected() const { return server_.bClientConnected(); }

    void vSetMisbehaviour(const TIscMisbehaviour& misbehaviour);
    void vSetEnabled(int controller, char channel, bool enabled);
    TIscChannelState channelState(int controller, char channel) const;
    bool bNetworkStarted() const;
    int iControllerAddress(int controller) const;

    std::vector<TIscReceivedFrame> receivedFrames() const;
    void vClearReceivedFrames();

    // Handles due events at once (after a manual clock was advanced); the thread also finds them
    // by itself within a few milliseconds.
    void vWake() { server_.vWake(); }

private:
    struct TOutput {
        double dDue;
        std::string sBytes;
    };

    // The line device, called with mutex_ held (but vAfterRound).
    void vReceive(const char* bytes, std::size_t count, double now) override;
    void vTick(double now) override;
    int iPollTimeoutMs(double now) const override;
    std::string sTakeDueOutput(double now) override;
    void vClientGone() override { output_.clear(); }
    void vAfterRound() override;

    TIscReceivedFrame frameHandled(const std::string& body, double now);
    std::string sNetworkCommand(std::string_view command, TIscSimController* target);
    std::string sReplyBytes(std::string text, const std::string& prefix, double now, std::string& echo);
    void vSend(std::string bytes, double due);
    static std::string sAddressPart(const TIscSimController& controller);

    TIscSimulatorConfig config_;
    mutable std::mutex mutex_;
    std::vector<TIscSimController> controllers_;
    std::vector<bool> lastAddressed_; // replies and completion messages carry the address part
    bool networkStarted_ = true;
    TIscMisbehaviour misbehaviour_;
    std::string lastReply_; // the last reply line written, for StaleReply
    std::deque<TIscReceivedFrame> frames_;
    std::vector<TIscReceivedFrame> done_; // frames for onFrame, handed over after the round
    std::deque<TOutput> output_;

    // Line input of the frame being received.
    std::string input_;
    bool inputOverflow_ = false;
    bool inputOverlapped_ = false;

    simserial::TPtyLineServer server_{*this, mutex_};
};

// "silence", "cut", "checksum", "letters", "late", "completion", "stale" and "none".
std::span<const simserial::MisbehaviourName<EIscMisbehaviour>> misbehaviourNames();
const char* cpMisbehaviourName(EIscMisbehaviour kind);
bool bMisbehaviourFromName(const std::string& name, EIscMisbehaviour& kind); // false when unknown

} // namespace iscsim
