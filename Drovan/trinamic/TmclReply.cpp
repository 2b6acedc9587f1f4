/*
 * Interprets what the module sends back for an instruction: the status number, the SDO answer and
 * the reply bytes, plus the microstep codes. The functions keep no state and report bad input by
 * their result, so the caller decides what to throw.
 */
#include "Drovan/trinamic/TmclReply.h"

#include "Drovan/trinamic/TmclProtocol.h"
#include "Interfac/CAN/CANOpenSDOProtocol.h"

#include <cstdint>

namespace tmcl {

namespace {
constexpr long kMaxMicrostepCode = 11;
}

StatusMeaning statusMeaning(unsigned long status) {
    switch (status) {
    case kStatusDone:
        return StatusMeaning::Done;
    case kStatusDoneReply:
        return StatusMeaning::DoneWithReply;
    case kStatusError:
        return StatusMeaning::Refused;
    case kStatusErrorReply:
        return StatusMeaning::RefusedWithReply;
    case kStatusExecuting:
        return StatusMeaning::Busy;
    default:
        return StatusMeaning::Unknown;
    }
}

bool replyValue(const std::string& reply, long& value) {
    // A short reply leaves value untouched; bytes beyond the fourth are ignored.
    if (reply.size() < static_cast<size_t>(kReplyValueBytes))
        return false;
    value = valueOf(reinterpret_cast<const std::uint8_t*>(reply.data()));
    return true;
}

std::string expeditedReplyBytes(const unsigned char* answer, bool& segmented) {
    segmented = false;
    const unsigned char command = answer[0];
    if (sdo::commandSpecifier(command) != sdo::kScsInitiateUpload)
        return {};
    if ((command & sdo::kExpedited) == 0) {
        segmented = true;
        return {};
    }
    // Without the size indicated all four bytes count.
    const int unused = (command & sdo::kSizeIndicated)
                           ? (command >> sdo::kInitiateUnusedShift) & sdo::kInitiateUnusedMask
                           : 0;
    // The data starts at byte 4 of the answer. A command byte of 0x4B indicates the size with 2
    // unused bytes, so two bytes are returned.
    return std::string(reinterpret_cast<const char*>(answer + 4),
                       static_cast<size_t>(sdo::kExpeditedDataBytes - unused));
}

int microstepCode(long resolution) {
    // Searching through microstepResolution keeps both directions consistent: 16 matches at code
    // 7, because 2 to the power (11 - 7) is 16.
    for (long code = 0; code <= kMaxMicrostepCode; ++code)
        if (microstepResolution(code) == resolution)
            return static_cast<int>(code);
    return -1;
}

long microstepResolution(long code) {
    if (code < 0 || code > kMaxMicrostepCode)
        return -1;
    return 1L << (kMaxMicrostepCode - code);
}

} // namespace tmcl
