#pragma once
// Conversion between frames of the simulated bus and the classic frame record of the stand-in
// adapter libraries. Both libraries publish the same record (identifier, kind flags, length,
// eight data bytes) with the same flag values, and the same time-stamp record.
#include "sim/pcan/SimBus.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pcansim {

constexpr std::uint8_t kRecordRemote = 0x01;
constexpr std::uint8_t kRecordExtended = 0x02;
constexpr std::uint32_t kMaxStandardId = 0x7FF;
constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;

inline bool identifierFits(std::uint32_t id, bool extended) {
    return id <= (extended ? kMaxExtendedId : kMaxStandardId);
}

template <typename Record> void toRecord(const Frame& frame, Record& record) {
    std::memset(&record, 0, sizeof(record));
    record.ID = frame.id;
    record.MSGTYPE = static_cast<decltype(record.MSGTYPE)>((frame.extended ? kRecordExtended : 0) |
                                                           (frame.rtr ? kRecordRemote : 0));
    record.LEN = frame.len;
    std::memcpy(record.DATA, frame.data, sizeof(record.DATA));
}

// False for a record that is no classic frame: other kind flags, more than 8 bytes, an
// identifier out of range.
template <typename Record> bool fromRecord(const Record& record, Frame& frame) {
    if (record.LEN > 8 || (record.MSGTYPE & ~(kRecordRemote | kRecordExtended)) != 0)
        return false;
    frame = Frame{};
    frame.extended = (record.MSGTYPE & kRecordExtended) != 0;
    frame.rtr = (record.MSGTYPE & kRecordRemote) != 0;
    if (!identifierFits(record.ID, frame.extended))
        return false;
    frame.id = record.ID;
    frame.len = record.LEN;
    std::memcpy(frame.data, record.DATA, record.LEN);
    return true;
}

// Milliseconds with their 32-bit overflow and the microseconds within the millisecond.
template <typename Stamp> void toTimestamp(std::uint64_t micros, Stamp& stamp) {
    const std::uint64_t millis = micros / 1000;
    stamp.millis = static_cast<std::uint32_t>(millis);
    stamp.millis_overflow = static_cast<std::uint16_t>(millis >> 32);
    stamp.micros = static_cast<std::uint16_t>(micros % 1000);
}

} // namespace pcansim
