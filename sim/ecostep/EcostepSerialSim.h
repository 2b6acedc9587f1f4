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

using TTelegram = std::array<std::uint8_t, 10>;

enum class ESerialMisbehaviour {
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
// TDriveMisbehaviour.
std::span<const simserial::MisbehaviourName<ESerialMisbehaviour>> serialMisbehaviourNames();
std::span<const simserial::MisbehaviourName<bool TDriveMisbehaviour::*>> driveMisbehaviourNames();
const char* cpSerialMisbehaviourName(ESerialMisbehaviour kind);
bool bSerialMisbehaviourFromName(const std::string& name, ESerialMisbehaviour& kind); // false when unknown

std::uint8_t ucTelegramCheck(const std::uint8_t* bytes); // over bytes 0 to 8

struct TSerialSimConfig {
    std::vector<TDriveConfig> drives{TDriveConfig{}};
    // One line per telegram handled, for --trace.
    std::function<void(const TTelegram& in, const std::string& out)> onTelegram;
};

class TEcostepSerialSim : private simserial::TLineDevice {
public:
    using Config = TSerialSimConfig;

    explicit TEcostepSerialSim(Config config = {});
    ~TEcostepSerialSim();
    TEcostepSerialSim(const TEcostepSerialSim&) = delete;
    TEcostepSerialSim& operator=(const TEcostepSerialSim&) = delete;

    // Opens a new pseudo-terminal pair and serves its master end on a thread; throws
    // std::runtime_error when no pair can be opened.
    void vStart() { server_.vStart(); }
    void vStop() { server_.vStop(); }
    std::string sDeviceName() const { return server_.sDeviceName(); }

    // The drive of node id (throws std::out_of_range when the line has none).
    TDrive& drive(int nodeId);
    // The misbehaviour for the next count telegrams (-1: all of them).
    void vSetMisbehaviour(ESerialMisbehaviour kind, int count = -1);

private:
    void vReceive(const char* bytes, std::size_t count, double now) override;
    void vTick(double) override {}
    int iPollTimeoutMs(double) const override { return output_.empty() ? -1 : 0; }
    std::string sTakeDueOutput(double now) override;
    void vHandle(const TTelegram& in);

    Config config_;
    std::vector<std::unique_ptr<TDrive>> drives_;
    mutable std::mutex mutex_; // the line's state; the server holds it for every call of the device
    ESerialMisbehaviour misbehaviour_ = ESerialMisbehaviour::None;
    int iCount_ = -1;
    TTelegram input_{};
    std::size_t inputCount_ = 0;
    double dLastByte_ = 0;
    std::string output_;
    simserial::TPtyLineServer server_{*this, mutex_};
};

} // namespace ecostepsim
