/*
 * Puts a Drive on the simulated bus: a bus description becomes a DriveConfig and a node, and a
 * matching SDO request frame is answered by the drive and sent back on the answer identifier.
 * mutex_ covers the misbehaviour, its counter and the delay, which can change while the bus runs;
 * the drive locks for itself. The node kind is registered when this unit is loaded.
 */
#include "sim/ecostep/EcostepCanNode.h"

#include "sim/pcan/BusDescription.h"

#include <algorithm>
#include <string>

namespace ecostepsim {
namespace {

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "010" gives 8. Comparing used
// with the length rejects trailing characters such as "12ms". Empty or overflowing text makes
// std::stol throw, which also ends in false.
bool parseLong(const std::string& text, long& value) {
    try {
        std::size_t used = 0;
        value = std::stol(text, &used, 0);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

std::shared_ptr<pcansim::Node> fromDescription(const pcansim::NodeDescription& d, std::string& error) {
    DriveConfig config;
    config.nodeId = d.id;
    long delayUs = 0;
    for (const auto& s : d.settings) {
        long v = 0;
        const bool number = parseLong(s.value, v);
        const auto fail = [&](const std::string& what) {
            error = std::to_string(s.line) + ": " + what;
            return nullptr;
        };
        // This is the one setting without a value, so it is tested before the number check.
        // "referenced" with the value 1 passes that check, matches no key below and ends in the
        // last error. A setting given twice keeps the later value.
        if (s.key == "referenced" && s.value.empty())
            config.referenced = true;
        else if (!number)
            return fail(s.value.empty() && s.key != "referenced"
                            ? "setting '" + s.key + "' of an ecostep node needs a value"
                            : "unknown setting '" + s.key + "' or value '" + s.value +
                                  "' of an ecostep node");
        else if (s.key == "resolution" && v >= 0 && v <= 0x7FFFFFFF)
            config.encoderResolution = static_cast<std::uint32_t>(v);
        else if (s.key == "encoder_type" && v >= 0 && v <= 0x7FFFFFFF)
            config.encoderType = static_cast<std::uint32_t>(v);
        else if (s.key == "output_mode" && v >= 0 && v <= 255)
            config.outputMode = static_cast<int>(v);
        else if (s.key == "commutation_ms" && v >= 0 && v <= 600000)
            config.commutationMs = static_cast<int>(v);
        else if (s.key == "reference" && v >= -0x7FFFFFFF && v <= 0x7FFFFFFF)
            config.referenceSwitch = v;
        else if (s.key == "start" && v >= -0x7FFFFFFF && v <= 0x7FFFFFFF)
            config.startPosition = v;
        else if (s.key == "position_window" && v >= 0 && v <= 0xFFFFFFFFL)
            config.positionWindow = static_cast<std::uint32_t>(v);
        else if (s.key == "settle" && v >= 0 && v <= 0x7FFFFFFF)
            config.settle = v;
        else if (s.key == "delay_us" && v >= 0 && v <= 10000000)
            delayUs = v;
        else
            return fail("unknown setting '" + s.key + "' or value '" + s.value +
                        "' out of range (ecostep node)");
    }
    auto node = std::make_shared<EcostepCanNode>(config);
    node->setAnswerDelay(std::chrono::microseconds(delayUs));
    return node;
}

// The comma expression turns the initialiser into a call, so registration runs during static
// initialisation.
[[maybe_unused]] const bool registered = (registerEcostepNodeKind(), true);

} // namespace

void registerEcostepNodeKind() {
    pcansim::registerNodeKind("ecostep", fromDescription);
}

void EcostepCanNode::setMisbehaviour(CanMisbehaviour kind, int count) {
    std::lock_guard lock(mutex_);
    misbehaviour_ = kind;
    count_ = count;
}

void EcostepCanNode::setAnswerDelay(std::chrono::microseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

void EcostepCanNode::onFrame(const pcansim::Frame& frame, pcansim::Bus& bus) {
    const int id = drive_.nodeId();
    // For node 5 just standard data frames with identifier 0x605 pass.
    if (frame.extended || frame.rtr || frame.id != static_cast<std::uint32_t>(0x600 + id) || frame.len < 1)
        return;
    SdoFrame request{};
    std::copy_n(frame.data, std::min<int>(frame.len, 8), request.begin());

    CanMisbehaviour kind = CanMisbehaviour::None;
    std::chrono::microseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        delay = delay_;
        // A negative count is left alone and keeps the misbehaviour on, a positive one is used up
        // request by request, and 0 means normal answers.
        if (count_ != 0) {
            kind = misbehaviour_;
            if (count_ > 0)
                --count_;
        }
    }
    // Silence leaves before the drive sees the request, so nothing is written or counted there.
    // Abort and WrongNode let the drive carry it out and change only the reply.
    if (kind == CanMisbehaviour::Silence)
        return;
    SdoFrame reply = drive_.answer(request);
    if (Drive::isClientAbort(request))
        return; // an abort is not answered
    if (kind == CanMisbehaviour::Abort) {
        reply = {0x80, request[1], request[2], request[3], 0x00, 0x00, 0x00, 0x08}; // general error
    }
    pcansim::Frame out;
    // WrongNode answers as the next node: 5 becomes 6, and 127 wraps round to 1.
    out.id = static_cast<std::uint32_t>(0x580 + (kind == CanMisbehaviour::WrongNode ? id % 127 + 1 : id));
    out.len = 8;
    std::copy(reply.begin(), reply.end(), out.data);
    bus.send(out, this, delay);
}

} // namespace ecostepsim
