/*
 * Cuts the bytes arriving on the line into 10-byte telegrams, hands the SDO part to the addressed
 * drive and queues echo and answer. receive() fills input_ and calls handle() at the tenth byte;
 * handle() appends to output_, which takeDueOutput() empties. The server holds mutex_ around these
 * calls, so they take no lock themselves, while setMisbehaviour() does. Line misbehaviour alters
 * only the bytes sent back, not what the drive does with a request.
 */
#include "sim/ecostep/EcostepSerialSim.h"

#include <cstdio>
#include <stdexcept>

namespace ecostepsim {
namespace {

// A telegram left incomplete this long is dropped, so the next one starts clean.
constexpr double kGapSeconds = 0.05;

const serialsim::MisbehaviourName<SerialMisbehaviour> kSerialNames[] = {
    {SerialMisbehaviour::Silence, "silence", "neither echo nor answer"},
    {SerialMisbehaviour::NoEcho, "noecho", "the answer without the line's echo"},
    {SerialMisbehaviour::Short, "short", "the first 6 bytes of the answer only"},
    {SerialMisbehaviour::CheckSum, "checksum", "the answer's check byte off by one"},
    {SerialMisbehaviour::Abort, "abort", "an SDO abort as the answer"},
    {SerialMisbehaviour::WrongNode, "wrongnode", "the answer carries another node id"},
    {SerialMisbehaviour::StrayByte, "stray", "one byte more before the echo"},
    {SerialMisbehaviour::None, "none", "no misbehaviour (the default)"},
};

const serialsim::MisbehaviourName<bool DriveMisbehaviour::*> kDriveNames[] = {
    {&DriveMisbehaviour::faultDuringHoming, "homing", "a following error halfway through homing"},
    {&DriveMisbehaviour::neverReachTarget, "stall", "moves stop short of their target"},
    {&DriveMisbehaviour::noCommutation, "commfault", "the commutation search ends in a fault"},
};

std::string hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    // Room for a space, two hex digits and the terminating null.
    char byte[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += byte;
    }
    return text;
}

} // namespace

std::span<const serialsim::MisbehaviourName<SerialMisbehaviour>> serialMisbehaviourNames() {
    return kSerialNames;
}

std::span<const serialsim::MisbehaviourName<bool DriveMisbehaviour::*>> driveMisbehaviourNames() {
    return kDriveNames;
}

const char* serialMisbehaviourName(SerialMisbehaviour kind) {
    return serialsim::misbehaviourName(serialMisbehaviourNames(), kind);
}

bool serialMisbehaviourFromName(const std::string& name, SerialMisbehaviour& kind) {
    return serialsim::misbehaviourFromName(serialMisbehaviourNames(), name, kind);
}

// Two's complement of the sum, so all ten bytes of a good telegram add up to 0 modulo 256: a sum
// of 0x143 gives 0xBD, and 0x43 + 0xBD = 0x100.
std::uint8_t telegramCheck(const std::uint8_t* bytes) {
    unsigned sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += bytes[i];
    return static_cast<std::uint8_t>(-sum);
}

// Each drive sits on the heap because its mutex makes it immovable; references from drive() stay
// valid as the vector grows.
EcostepSerialSim::EcostepSerialSim(Config config) : config_(std::move(config)) {
    for (const DriveConfig& d : config_.drives)
        drives_.push_back(std::make_unique<Drive>(d));
}

// Ends serving while the drives and buffers the callbacks use still exist.
EcostepSerialSim::~EcostepSerialSim() {
    server_.stop();
}

Drive& EcostepSerialSim::drive(int nodeId) {
    for (auto& d : drives_)
        if (d->nodeId() == nodeId)
            return *d;
    throw std::out_of_range("no drive with node id " + std::to_string(nodeId));
}

void EcostepSerialSim::setMisbehaviour(SerialMisbehaviour kind, int count) {
    std::lock_guard lock(mutex_);
    misbehaviour_ = kind;
    count_ = count;
}

// onTelegram runs with mutex_ held, so it must not call setMisbehaviour(), which would lock it
// again.
void EcostepSerialSim::handle(const Telegram& in) {
    SerialMisbehaviour kind = SerialMisbehaviour::None;
    // A positive count is used up by every telegram, even one without an answer; a negative one
    // never runs out.
    if (count_ != 0) {
        kind = misbehaviour_;
        if (count_ > 0)
            --count_;
    }
    std::string outText;
    if (kind == SerialMisbehaviour::Silence) {
        if (config_.onTelegram)
            config_.onTelegram(in, "(silence)");
        return;
    }
    if (kind == SerialMisbehaviour::StrayByte) {
        output_ += '\x55';
        outText += "55 ";
    }
    if (kind != SerialMisbehaviour::NoEcho) {
        output_.append(in.begin(), in.end());
        outText += "echo";
    }
    Drive* target = nullptr;
    for (auto& d : drives_)
        if (d->nodeId() == in[0])
            target = d.get();
    if (!target || telegramCheck(in.data()) != in[9]) {
        if (config_.onTelegram)
            config_.onTelegram(in, outText + (target ? " (check byte wrong)" : " (no such node)"));
        return;
    }
    SdoFrame request{};
    std::copy(in.begin() + 1, in.begin() + 9, request.begin());
    // Runs before the abort check because a client abort must still close the drive's open
    // segmented download.
    SdoFrame reply = target->answer(request);
    if (Drive::isClientAbort(request)) {
        if (config_.onTelegram)
            config_.onTelegram(in, outText + " (abort, not answered)");
        return;
    }
    // Replaces the answer only: the drive has already carried out the request. The code is
    // little-endian, 0x08000000.
    if (kind == SerialMisbehaviour::Abort)
        reply = {0x80, request[1], request[2], request[3], 0x00, 0x00, 0x00, 0x08};
    Telegram out{};
    // Always another id within 1 to 127: 1 becomes 2, 127 becomes 1. The check byte is computed
    // afterwards and so matches the changed id.
    out[0] = static_cast<std::uint8_t>(kind == SerialMisbehaviour::WrongNode ? in[0] % 127 + 1 : in[0]);
    std::copy(reply.begin(), reply.end(), out.begin() + 1);
    out[9] = telegramCheck(out.data());
    if (kind == SerialMisbehaviour::CheckSum)
        ++out[9];
    const std::size_t count = kind == SerialMisbehaviour::Short ? 6 : out.size();
    output_.append(out.begin(), out.begin() + static_cast<long>(count));
    if (config_.onTelegram)
        config_.onTelegram(in, outText + (outText.empty() ? "" : ", ") + hex(out.data(), count));
}

void EcostepSerialSim::receive(const char* bytes, std::size_t count, double now) {
    // The gap counts from the previous chunk, not from the telegram's start.
    if (inputCount_ > 0 && now - lastByte_ > kGapSeconds)
        inputCount_ = 0; // an incomplete telegram: dropped
    lastByte_ = now;
    // A chunk may hold part of a telegram or several: 25 bytes give two, and five wait in input_.
    for (std::size_t i = 0; i < count; ++i) {
        input_[inputCount_++] = static_cast<std::uint8_t>(bytes[i]);
        if (inputCount_ == input_.size()) {
            handle(input_);
            inputCount_ = 0;
        }
    }
}

// No line delay is simulated, so everything queued is due at once.
std::string EcostepSerialSim::takeDueOutput(double) {
    std::string out;
    out.swap(output_);
    return out;
}

} // namespace ecostepsim
