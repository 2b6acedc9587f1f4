#pragma once
// A simulated CANopen node: an SDO server (requests on 0x600 + id, answers on 0x580 + id) with
// an object dictionary. Expedited and segmented upload and download; unknown objects are
// answered with an abort. It can be told to misbehave for tests.
//
// Bus description kind "sdo", settings:
//   object <index> <subindex> u8|u16|u32 <value>    a scalar, little-endian
//   object <index> <subindex> text <characters>     the rest of the line
//   object <index> <subindex> bytes <hex> <hex> ... raw bytes
//   delay_us <microseconds>                         answer delay
#include "sim/pcan/SimBus.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pcansim {

class SdoServerNode : public Node {
public:
    struct Behaviour {
        std::chrono::microseconds answerDelay{0};
        bool silent = false;             // never answers
        bool wrongToggle = false;        // segment answers carry the opposite toggle bit
        int announcedSizeDelta = 0;      // a segmented upload announces its size plus this
        int answerLength = 8;            // length field of every answer (0 to 15)
        bool foreignFramesFirst = false; // an answer of another node and a heartbeat precede each answer
    };

    explicit SdoServerNode(int nodeId) : nodeId_(nodeId) {}

    int nodeId() const { return nodeId_; }
    void setObject(int index, int subindex, std::vector<std::uint8_t> bytes);
    void setValue(int index, int subindex, std::uint32_t value, int byteCount);
    std::optional<std::vector<std::uint8_t>> object(int index, int subindex) const;

    void setBehaviour(const Behaviour& behaviour);
    Behaviour behaviour() const;
    // SDO requests received since creation.
    unsigned long requestsSeen() const;

    void onFrame(const Frame& frame, Bus& bus) override;

    // Abort codes it answers with.
    static constexpr std::uint32_t kAbortToggle = 0x05030000;
    static constexpr std::uint32_t kAbortCommand = 0x05040001;
    static constexpr std::uint32_t kAbortNoObject = 0x06020000;
    static constexpr std::uint32_t kAbortLength = 0x06070010;

private:
    using Key = std::pair<int, int>;
    enum class State { Idle, Upload, Download };

    // Builds the answer to one request, or nothing (abort from the client).
    std::optional<Frame> answer(const std::uint8_t* request);
    Frame abort(const Key& key, std::uint32_t code);

    const int nodeId_;
    mutable std::mutex mutex_;
    std::map<Key, std::vector<std::uint8_t>> dictionary_;
    Behaviour behaviour_;
    unsigned long requests_ = 0;

    State state_ = State::Idle;
    Key transferKey_{0, 0};
    std::vector<std::uint8_t> transferData_;
    size_t transferPosition_ = 0;
    size_t announcedSize_ = 0;
    bool sizeAnnounced_ = false;
    bool toggle_ = false;
};

} // namespace pcansim
