#pragma once
// Ecostep drives behind their serial telegram access, on the far end of a pseudo-terminal: every
// 10-byte telegram (node id, eight SDO bytes, check byte) comes back as the line's echo, then the
// addressed drive answers with a telegram of the same form. Telegrams with a wrong check byte or
// for a node that is not on the line get only the echo. It can be told to misbehave for tests.
#include "sim/ecostep/EcostepDrive.h"
#include "sim/serial/MisbehaviourNames.h"
#include "sim/serial/PtyLineServer.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ecostepsim {

using Telegram = std::array<std::uint8_t, 10>;

enum class SerialMisbehaviour {
    None,
    Silence,   // neither echo nor answer
    NoEcho,    // the answer only
    Short,     // the first 6 bytes of the answer
    CheckSum,  // the answer's check byte off by one
    Abort,     // an SDO abort as the answer
    WrongNode, // the answer carries another node id
    StrayByte, // one byte more before the echo
};

// The misbehaviours of the line ("none" last) and those of its drives, each a flag of
// DriveMisbehaviour.
std::span<const serialsim::MisbehaviourName<SerialMisbehaviour>> serialMisbehaviourNames();
std::span<const serialsim::MisbehaviourName<bool DriveMisbehaviour::*>> driveMisbehaviourNames();
const char* serialMisbehaviourName(SerialMisbehaviour kind);
bool serialMisbehaviourFromName(const std::string& name, SerialMisbehaviour& kind); // false when unknown

std::uint8_t telegramCheck(const std::uint8_t* bytes); // over bytes 0 to 8

struct SerialSimConfig {
    std::vector<DriveConfig> drives{DriveConfig{}};
    // One line per telegram handled, for --trace.
    std::function<void(const Telegram& in, const std::string& out)> onTelegram;
};

class EcostepSerialSim : private serialsim::LineDevice {
public:
    using Config = SerialSimConfig;

    explicit EcostepSerialSim(Config config = {});
    ~EcostepSerialSim();
    EcostepSerialSim(const EcostepSerialSim&) = delete;
    EcostepSerialSim& operator=(const EcostepSerialSim&) = delete;

    // Opens a new pseudo-terminal pair and serves its master end on a thread; throws
    // std::runtime_error when no pair can be opened.
    void start() { server_.start(); }
    void stop() { server_.stop(); }
    std::string deviceName() const { return server_.deviceName(); }

    // The drive of node id (throws std::out_of_range when the line has none).
    Drive& drive(int nodeId);
    // The misbehaviour for the next count telegrams (-1: all of them).
    void setMisbehaviour(SerialMisbehaviour kind, int count = -1);

private:
    void receive(const char* bytes, std::size_t count, double now) override;
    void tick(double) override {}
    int pollTimeoutMs(double) const override { return output_.empty() ? -1 : 0; }
    std::string takeDueOutput(double now) override;
    void handle(const Telegram& in);

    Config config_;
    std::vector<std::unique_ptr<Drive>> drives_;
    mutable std::mutex mutex_; // the line's state; the server holds it for every call of the device
    SerialMisbehaviour misbehaviour_ = SerialMisbehaviour::None;
    int count_ = -1;
    Telegram input_{};
    std::size_t inputCount_ = 0;
    double lastByte_ = 0;
    std::string output_;
    serialsim::PtyLineServer server_{*this, mutex_};
};

} // namespace ecostepsim
