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
        bool silent = false;              // never answers
        bool wrongToggle = false;         // segment answers carry the opposite toggle bit
        int announcedSizeDelta = 0;       // a segmented upload announces its size plus this
        int answerLength = 8;             // length field of every answer (0 to 15)
        bool foreignFramesFirst = false;  // an answer of another node and a heartbeat precede each answer
        bool wrongSegmentCommand = false; // segment answers carry the command specifier of an initiate answer
    };

    // An abort frame received from the client.
    struct ReceivedAbort {
        int index = 0;
        int subindex = 0;
        std::uint32_t code = 0;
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
    // Aborts received from the client since creation, oldest first.
    std::vector<ReceivedAbort> abortsSeen() const;
    // Whether a segmented upload or download is in progress.
    bool transferOpen() const;

    void onFrame(const Frame& frame, Bus& bus) override;

private:
    using Key = std::pair<int, int>;
    enum class State { Idle, Upload, Download };

    // Builds the answer to one request, or nothing (abort from the client); one function per
    // client command specifier. Called with the mutex held.
    std::optional<Frame> answer(const std::uint8_t* request);
    Frame initiateUpload(const Key& requested);
    Frame uploadSegment(const Key& requested, std::uint8_t command);
    Frame initiateDownload(const Key& requested, const std::uint8_t* request);
    Frame downloadSegment(const Key& requested, const std::uint8_t* request);
    void clientAbort(const Key& requested, const std::uint8_t* request);
    Frame reply() const;
    Frame abort(const Key& key, std::uint32_t code);
    bool answerToggle(std::uint8_t command) const;

    const int nodeId_;
    mutable std::mutex mutex_;
    std::map<Key, std::vector<std::uint8_t>> dictionary_;
    Behaviour behaviour_;
    unsigned long requests_ = 0;
    std::vector<ReceivedAbort> aborts_;

    State state_ = State::Idle;
    Key transferKey_{0, 0};
    std::vector<std::uint8_t> transferData_;
    size_t transferPosition_ = 0;
    size_t announcedSize_ = 0;
    bool sizeAnnounced_ = false;
    bool toggle_ = false;
};

} // namespace pcansim
