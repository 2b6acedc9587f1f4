#include "sim/ecostep/EcostepSerialSim.h"

#include <cstdio>
#include <stdexcept>

namespace ecostepsim {
namespace {

// A telegram left incomplete this long is dropped, so the next one starts clean.
constexpr double kGapSeconds = 0.05;

const simserial::MisbehaviourName<ESerialMisbehaviour> kSerialNames[] = {
    {ESerialMisbehaviour::Silence, "silence", "neither echo nor answer"},
    {ESerialMisbehaviour::NoEcho, "noecho", "the answer without the line's echo"},
    {ESerialMisbehaviour::Short, "short", "the first 6 bytes of the answer only"},
    {ESerialMisbehaviour::CheckSum, "checksum", "the answer's check byte off by one"},
    {ESerialMisbehaviour::Abort, "abort", "an SDO abort as the answer"},
    {ESerialMisbehaviour::WrongNode, "wrongnode", "the answer carries another node id"},
    {ESerialMisbehaviour::StrayByte, "stray", "one byte more before the echo"},
    {ESerialMisbehaviour::None, "none", "no misbehaviour (the default)"},
};

const simserial::MisbehaviourName<bool TDriveMisbehaviour::*> kDriveNames[] = {
    {&TDriveMisbehaviour::bFaultDuringHoming, "homing", "a following error halfway through homing"},
    {&TDriveMisbehaviour::bNeverReachTarget, "stall", "moves stop short of their target"},
    {&TDriveMisbehaviour::bNoCommutation, "commfault", "the commutation search ends in a fault"},
};

std::string hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += byte;
    }
    return text;
}

} // namespace

std::span<const simserial::MisbehaviourName<ESerialMisbehaviour>> serialMisbehaviourNames() {
    return kSerialNames;
}

std::span<const simserial::MisbehaviourName<bool TDriveMisbehaviour::*>> driveMisbehaviourNames() {
    return kDriveNames;
}

const char* cpSerialMisbehaviourName(ESerialMisbehaviour kind) {
    return simserial::misbehaviourName(serialMisbehaviourNames(), kind);
}

bool bSerialMisbehaviourFromName(const std::string& name, ESerialMisbehaviour& kind) {
    return simserial::misbehaviourFromName(serialMisbehaviourNames(), name, kind);
}

std::uint8_t ucTelegramCheck(const std::uint8_t* bytes) {
    unsigned sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += bytes[i];
    return static_cast<std::uint8_t>(-sum);
}

TEcostepSerialSim::TEcostepSerialSim(Config config) : config_(std::move(config)) {
    for (const TDriveConfig& d : config_.drives)
        drives_.push_back(std::make_unique<TDrive>(d));
}

TEcostepSerialSim::~TEcostepSerialSim() {
    server_.vStop();
}

TDrive& TEcostepSerialSim::drive(int nodeId) {
    for (auto& d : drives_)
        if (d->iNodeId() == nodeId)
            return *d;
    throw std::out_of_range("no drive with node id " + std::to_string(nodeId));
}

void TEcostepSerialSim::vSetMisbehaviour(ESerialMisbehaviour kind, int count) {
    std::lock_guard lock(mutex_);
    misbehaviour_ = kind;
    iCount_ = count;
}

void TEcostepSerialSim::vHandle(const TTelegram& in) {
    ESerialMisbehaviour kind = ESerialMisbehaviour::None;
    if (iCount_ != 0) {
        kind = misbehaviour_;
        if (iCount_ > 0)
            --iCount_;
    }
    std::string outText;
    if (kind == ESerialMisbehaviour::Silence) {
        if (config_.onTelegram)
            config_.onTelegram(in, "(silence)");
        return;
    }
    if (kind == ESerialMisbehaviour::StrayByte) {
        output_ += '\x55';
        outText += "55 ";
    }
    if (kind != ESerialMisbehaviour::NoEcho) {
        output_.append(in.begin(), in.end());
        outText += "echo";
    }
    TDrive* target = nullptr;
    for (auto& d : drives_)
        if (d->iNodeId() == in[0])
            target = d.get();
    if (!target || ucTelegramCheck(in.data()) != in[9]) {
        if (config_.onTelegram)
            config_.onTelegram(in, outText + (target ? " (check byte wrong)" : " (no such node)"));
        return;
    }
    TSdoFrame request{};
    std::copy(in.begin() + 1, in.begin() + 9, request.begin());
    TSdoFrame reply = target->answer(request);
    if (TDrive::bIsClientAbort(request)) {
        if (config_.onTelegram)
            config_.onTelegram(in, outText + " (abort, not answered)");
        return;
    }
    if (kind == ESerialMisbehaviour::Abort)
        reply = {0x80, request[1], request[2], request[3], 0x00, 0x00, 0x00, 0x08};
    TTelegram out{};
    out[0] = static_cast<std::uint8_t>(kind == ESerialMisbehaviour::WrongNode ? in[0] % 127 + 1 : in[0]);
    std::copy(reply.begin(), reply.end(), out.begin() + 1);
    out[9] = ucTelegramCheck(out.data());
    if (kind == ESerialMisbehaviour::CheckSum)
        ++out[9];
    const std::size_t count = kind == ESerialMisbehaviour::Short ? 6 : out.size();
    output_.append(out.begin(), out.begin() + static_cast<long>(count));
    if (config_.onTelegram)
        config_.onTelegram(in, outText + (outText.empty() ? "" : ", ") + hex(out.data(), count));
}

void TEcostepSerialSim::vReceive(const char* bytes, std::size_t count, double now) {
    if (inputCount_ > 0 && now - dLastByte_ > kGapSeconds)
        inputCount_ = 0; // an incomplete telegram: dropped
    dLastByte_ = now;
    for (std::size_t i = 0; i < count; ++i) {
        input_[inputCount_++] = static_cast<std::uint8_t>(bytes[i]);
        if (inputCount_ == input_.size()) {
            vHandle(input_);
            inputCount_ = 0;
        }
    }
}

std::string TEcostepSerialSim::sTakeDueOutput(double) {
    std::string out;
    out.swap(output_);
    return out;
}

} // namespace ecostepsim
