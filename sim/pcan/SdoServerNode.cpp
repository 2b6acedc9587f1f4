/*
 * Answers CANopen SDO requests out of an in-memory object dictionary, which is filled from bus
 * description settings or through the setters. A request arrives in onFrame, which locks the node,
 * lets answer() choose a handler by command specifier, and sends the finished reply after
 * unlocking. Objects too large for one frame travel in segments, so the handlers share one
 * transfer state: an initiate request sets it up, segment requests advance it, and completion or
 * an abort returns it to Idle. As there is only one such state, a new initiate request drops a
 * transfer still in progress.
 */
#include "sim/pcan/SdoServerNode.h"

#include "Interfac/CAN/CANOpenSDOProtocol.h"
#include "sim/pcan/BusDescription.h"

#include <algorithm>
#include <sstream>

namespace pcansim {
namespace {

// The index goes low byte first, then the subindex: index 0x1018, subindex 1 gives 18 10 01 in
// bytes 1 to 3. answer() takes requests apart by the same layout.
void putIndex(Frame& f, int index, int subindex) {
    f.data[1] = static_cast<std::uint8_t>(index & 0xFF);
    f.data[2] = static_cast<std::uint8_t>((index >> 8) & 0xFF);
    f.data[3] = static_cast<std::uint8_t>(subindex & 0xFF);
}

// Shifting makes the byte order independent of the host: 0x12345678 is stored as 78 56 34 12, and
// get32 reverses it.
void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return value;
}

bool parseNumber(const std::string& text, unsigned long& value) {
    try {
        size_t used = 0;
        // Base 0 takes decimal, 0x hexadecimal and octal with a leading zero, so "010" is 8.
        // Comparing the used length refuses trailing characters as in "12x"; empty text throws and
        // ends in the handler below.
        value = std::stoul(text, &used, 0);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

// "object <index> <subindex> <type> <value...>"
bool parseObject(SdoServerNode& node, const std::string& spec, std::string& error) {
    std::istringstream in(spec);
    std::string indexText, subText, type;
    unsigned long index = 0, sub = 0;
    if (!(in >> indexText >> subText >> type) || !parseNumber(indexText, index) ||
        !parseNumber(subText, sub) || index > 0xFFFF || sub > 0xFF) {
        error = "expected 'object <index> <subindex> <type> <value>'";
        return false;
    }
    std::string rest;
    std::getline(in, rest);
    // When only blanks are left the search yields npos, which min cuts to the full length, so the
    // rest becomes empty. A text object then has zero bytes, while a scalar fails later in
    // parseNumber. Blanks inside or after the text are kept.
    rest.erase(0, std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (type == "text") {
        node.setObject(static_cast<int>(index), static_cast<int>(sub),
                       std::vector<std::uint8_t>(rest.begin(), rest.end()));
        return true;
    }
    if (type == "bytes") {
        std::vector<std::uint8_t> bytes;
        std::istringstream hex(rest);
        std::string byte;
        while (hex >> byte) {
            unsigned long v = 0;
            // The prefix is added because base 0 would read "10" as ten instead of sixteen. A word
            // that brings its own 0x is refused, since parsing stops at the second x.
            if (!parseNumber("0x" + byte, v) || v > 0xFF) {
                error = "'" + byte + "' is not a hexadecimal byte";
                return false;
            }
            bytes.push_back(static_cast<std::uint8_t>(v));
        }
        node.setObject(static_cast<int>(index), static_cast<int>(sub), std::move(bytes));
        return true;
    }
    // A count of 0 marks an unknown type.
    const int count = type == "u8" ? 1 : type == "u16" ? 2 : type == "u32" ? 4 : 0;
    unsigned long value = 0;
    if (count == 0) {
        error = "unknown object type '" + type + "' (u8, u16, u32, text, bytes)";
        return false;
    }
    // The shift finds values too wide for the type: for u8, 256 >> 8 is 1 and fails, while 255 >>
    // 8 is 0 and passes. Four-byte values skip it, as shifting by 32 is undefined where unsigned
    // long has 32 bits.
    if (!parseNumber(rest, value) || (count < 4 && value >> (8 * count)) || value > 0xFFFFFFFFul) {
        error = "'" + rest + "' is not a " + type + " value";
        return false;
    }
    node.setValue(static_cast<int>(index), static_cast<int>(sub), static_cast<std::uint32_t>(value), count);
    return true;
}

std::shared_ptr<Node> fromDescription(const NodeDescription& d, std::string& error) {
    auto node = std::make_shared<SdoServerNode>(d.id);
    // Settings apply in order, so a later object line replaces an earlier one with the same index
    // and subindex. The first fault discards the whole node and reports its line.
    for (const auto& s : d.settings) {
        std::string fault;
        if (s.key == "object") {
            parseObject(*node, s.value, fault);
        } else if (s.key == "delay_us") {
            unsigned long us = 0;
            if (parseNumber(s.value, us) && us <= 10000000) {
                // setBehaviour replaces the whole structure, so the current one is read first to
                // keep its other fields.
                auto b = node->behaviour();
                b.answerDelay = std::chrono::microseconds(us);
                node->setBehaviour(b);
            } else {
                fault = "delay_us '" + s.value + "' is not a number of microseconds up to 10000000";
            }
        } else {
            fault = "unknown setting '" + s.key + "' of an sdo node";
        }
        if (!fault.empty()) {
            error = std::to_string(s.line) + ": " + fault;
            return nullptr;
        }
    }
    return node;
}

// Registration happens during static initialisation. The comma expression discards the call's
// result and gives the constant a value to hold.
[[maybe_unused]] const bool registered = (registerNodeKind("sdo", fromDescription), true);

} // namespace

void SdoServerNode::setObject(int index, int subindex, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    dictionary_[{index, subindex}] = std::move(bytes);
}

void SdoServerNode::setValue(int index, int subindex, std::uint32_t value, int byteCount) {
    std::vector<std::uint8_t> bytes(static_cast<size_t>(byteCount));
    for (int i = 0; i < byteCount; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    // setObject takes the mutex, which is not recursive, so it must not be held here.
    setObject(index, subindex, std::move(bytes));
}

// Returns a copy that stays valid after unlocking. An empty vector means an object without bytes,
// nullopt means no such object.
std::optional<std::vector<std::uint8_t>> SdoServerNode::object(int index, int subindex) const {
    std::lock_guard lock(mutex_);
    auto it = dictionary_.find({index, subindex});
    if (it == dictionary_.end())
        return std::nullopt;
    return it->second;
}

void SdoServerNode::setBehaviour(const Behaviour& behaviour) {
    std::lock_guard lock(mutex_);
    behaviour_ = behaviour;
}

SdoServerNode::Behaviour SdoServerNode::behaviour() const {
    std::lock_guard lock(mutex_);
    return behaviour_;
}

unsigned long SdoServerNode::requestsSeen() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void SdoServerNode::onFrame(const Frame& frame, Bus& bus) {
    // Node 5 listens on 0x605 only. Frames rejected here are not counted as requests.
    if (frame.extended || frame.rtr || frame.id != static_cast<std::uint32_t>(0x600 + nodeId_) ||
        frame.len < 1)
        return;
    // A request shorter than eight bytes is padded with zeros, so the handlers can read all eight
    // without checking the length.
    std::uint8_t request[8] = {};
    std::copy_n(frame.data, std::min<int>(frame.len, 8), request);

    std::optional<Frame> reply;
    Behaviour b;
    {
        // The reply and the behaviour that shapes its sending are taken under one lock. Sending
        // waits until it is released, so the node's mutex is never held while the bus takes its
        // own.
        std::lock_guard lock(mutex_);
        ++requests_;
        b = behaviour_;
        reply = answer(request);
    }
    // A silent node has still carried out the request: a download is stored and the toggle
    // advances, only the answer is withheld.
    if (!reply || b.silent)
        return;
    if (b.foreignFramesFirst) {
        Frame other = *reply;
        // The modulo keeps the foreign id within nodes 1 to 127: node 5 gives 0x586, node 127
        // wraps to 0x581.
        other.id = static_cast<std::uint32_t>(0x580 + (nodeId_ % 127) + 1);
        bus.send(other, this, b.answerDelay);
        Frame heartbeat;
        heartbeat.id = static_cast<std::uint32_t>(0x700 + nodeId_);
        heartbeat.len = 1;
        heartbeat.data[0] = 0x05;
        // With equal delays the send order is kept, because due times never run backwards and the
        // bus settles ties by sequence number.
        bus.send(heartbeat, this, b.answerDelay);
    }
    // Only the length field changes; the eight data bytes stay as built. The clamp keeps it within
    // the four-bit data length code.
    reply->len = static_cast<std::uint8_t>(std::clamp(b.answerLength, 0, 15));
    bus.send(*reply, this, b.answerDelay);
}

Frame SdoServerNode::reply() const {
    Frame f;
    f.id = static_cast<std::uint32_t>(0x580 + nodeId_);
    f.len = 8;
    return f;
}

Frame SdoServerNode::abort(const Key& key, std::uint32_t code) {
    // Every abort ends the transfer, so further segment requests are refused until a new initiate
    // request arrives.
    state_ = State::Idle;
    Frame f = reply();
    f.data[0] = sdo::kAbort;
    putIndex(f, key.first, key.second);
    put32(&f.data[4], code);
    return f;
}

// The toggle bit of a segment answer: the request's, or the opposite when told to misbehave.
bool SdoServerNode::answerToggle(std::uint8_t command) const {
    return ((command & sdo::kToggle) != 0) != behaviour_.wrongToggle;
}

std::optional<Frame> SdoServerNode::answer(const std::uint8_t* request) {
    // In a download segment these bytes are data, not an index. The segment handlers therefore use
    // this key only when no transfer is open, and otherwise name transferKey_ in their aborts.
    const Key requested{request[1] | (request[2] << 8), request[3]};
    switch (sdo::commandSpecifier(request[0])) {
    case sdo::kCcsInitiateUpload:
        return initiateUpload(requested);
    case sdo::kCcsUploadSegment:
        return uploadSegment(requested, request[0]);
    case sdo::kCcsInitiateDownload:
        return initiateDownload(requested, request);
    case sdo::kCcsDownloadSegment:
        return downloadSegment(requested, request);
    case sdo::kCsAbort:
        clientAbort(requested, request);
        return std::nullopt;
    default:
        return abort(requested, sdo::kAbortCommand);
    }
}

Frame SdoServerNode::initiateUpload(const Key& requested) {
    auto it = dictionary_.find(requested);
    if (it == dictionary_.end())
        return abort(requested, sdo::kAbortNoObject);
    const auto& bytes = it->second;
    Frame f = reply();
    putIndex(f, requested.first, requested.second);
    // One to four bytes fit into the answer itself; two bytes leave an unused count of 2. An empty
    // object takes the segmented path, as the two-bit unused field cannot express four unused
    // bytes.
    if (!bytes.empty() && bytes.size() <= static_cast<size_t>(sdo::kExpeditedDataBytes)) {
        const auto unused = static_cast<std::uint8_t>(sdo::kExpeditedDataBytes - bytes.size());
        f.data[0] = static_cast<std::uint8_t>((sdo::kScsInitiateUpload << 5) | sdo::kExpedited |
                                              sdo::kSizeIndicated | (unused << sdo::kInitiateUnusedShift));
        std::copy(bytes.begin(), bytes.end(), &f.data[4]);
        state_ = State::Idle;
        return f;
    }
    f.data[0] = sdo::kUploadSegmentedResponse;
    // Signed arithmetic lets the delta be negative: 20 bytes with a delta of -3 announce 17. The
    // segments still carry all 20.
    put32(&f.data[4],
          static_cast<std::uint32_t>(static_cast<long>(bytes.size()) + behaviour_.announcedSizeDelta));
    state_ = State::Upload;
    transferKey_ = requested;
    // The transfer works on a copy, so a setObject call in between does not mix old and new
    // contents.
    transferData_ = bytes;
    transferPosition_ = 0;
    toggle_ = false;
    return f;
}

Frame SdoServerNode::uploadSegment(const Key& requested, std::uint8_t command) {
    if (state_ != State::Upload)
        return abort(requested, sdo::kAbortCommand);
    if (((command & sdo::kToggle) != 0) != toggle_)
        return abort(transferKey_, sdo::kAbortToggle);
    // Ten bytes go out as 7 with 0 unused, then 3 with 4 unused and the last flag. An empty object
    // takes one segment with count 0, 7 unused and the last flag.
    const size_t count = std::min<size_t>(sdo::kSegmentDataBytes, transferData_.size() - transferPosition_);
    const bool last = transferPosition_ + count == transferData_.size();
    const int scs = behaviour_.wrongSegmentCommand ? sdo::kScsInitiateUpload : sdo::kScsUploadSegment;
    Frame f = reply();
    f.data[0] = static_cast<std::uint8_t>((scs << 5) | (answerToggle(command) ? sdo::kToggle : 0) |
                                          ((sdo::kSegmentDataBytes - count) << sdo::kSegmentUnusedShift) |
                                          (last ? sdo::kLastSegment : 0));
    std::copy_n(transferData_.begin() + static_cast<long>(transferPosition_), count, &f.data[1]);
    transferPosition_ += count;
    // Follows the expected toggle, not the one answered, so wrongToggle falsifies the answers
    // without upsetting the server's own sequence.
    toggle_ = !toggle_;
    if (last)
        state_ = State::Idle;
    return f;
}

Frame SdoServerNode::initiateDownload(const Key& requested, const std::uint8_t* request) {
    // A download can only overwrite an existing object, never create one.
    if (dictionary_.find(requested) == dictionary_.end())
        return abort(requested, sdo::kAbortNoObject);
    const std::uint8_t command = request[0];
    Frame f = reply();
    putIndex(f, requested.first, requested.second);
    f.data[0] = sdo::kInitiateDownloadResponse;
    const bool sized = (command & sdo::kSizeIndicated) != 0;
    if (command & sdo::kExpedited) {
        // Without a size indication all four bytes count as data; with it, an unused field of 3
        // leaves one. The assignment also replaces the length, so a four-byte object written with
        // one byte has one byte afterwards.
        const size_t count = sized ? sdo::kExpeditedDataBytes -
                                         ((command >> sdo::kInitiateUnusedShift) & sdo::kInitiateUnusedMask)
                                   : sdo::kExpeditedDataBytes;
        dictionary_[requested].assign(request + 4, request + 4 + count);
        state_ = State::Idle;
        return f;
    }
    // Segments collect in transferData_, and the dictionary keeps its old value until the last one
    // is accepted. The announced size is meaningful only when sizeAnnounced_ is set.
    state_ = State::Download;
    transferKey_ = requested;
    transferData_.clear();
    sizeAnnounced_ = sized;
    announcedSize_ = get32(request + 4);
    toggle_ = false;
    return f;
}

Frame SdoServerNode::downloadSegment(const Key& requested, const std::uint8_t* request) {
    if (state_ != State::Download)
        return abort(requested, sdo::kAbortCommand);
    const std::uint8_t command = request[0];
    if (((command & sdo::kToggle) != 0) != toggle_)
        return abort(transferKey_, sdo::kAbortToggle);
    const size_t count =
        sdo::kSegmentDataBytes - ((command >> sdo::kSegmentUnusedShift) & sdo::kSegmentUnusedMask);
    transferData_.insert(transferData_.end(), request + 1, request + 1 + count);
    toggle_ = !toggle_;
    const int scs = behaviour_.wrongSegmentCommand ? sdo::kScsInitiateDownload : sdo::kScsDownloadSegment;
    Frame f = reply();
    f.data[0] = static_cast<std::uint8_t>((scs << 5) | (answerToggle(command) ? sdo::kToggle : 0));
    if (command & sdo::kLastSegment) {
        // An exact match is required only at the end. A mismatch aborts before the store, so the
        // object stays unchanged.
        if (sizeAnnounced_ && transferData_.size() != announcedSize_)
            return abort(transferKey_, sdo::kAbortLength);
        dictionary_[transferKey_] = transferData_;
        state_ = State::Idle;
    } else if (transferData_.size() > (sizeAnnounced_ ? announcedSize_ : 1u << 20)) {
        return abort(transferKey_, sdo::kAbortLength);
    }
    return f;
}

// Runs under the lock taken in onFrame, so it takes none itself. The abort is recorded even when
// no transfer is open.
void SdoServerNode::clientAbort(const Key& requested, const std::uint8_t* request) {
    aborts_.push_back({requested.first, requested.second, get32(request + 4)});
    state_ = State::Idle;
}

std::vector<SdoServerNode::ReceivedAbort> SdoServerNode::abortsSeen() const {
    std::lock_guard lock(mutex_);
    return aborts_;
}

bool SdoServerNode::transferOpen() const {
    std::lock_guard lock(mutex_);
    return state_ != State::Idle;
}

} // namespace pcansim
