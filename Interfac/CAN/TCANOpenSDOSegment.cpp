/*
 * Packs and unpacks seven data bytes at a time behind a command byte that carries the toggle, the
 * count of unused bytes and the last-segment flag. A sender calls SetSegData for each segment; a
 * reader sends the request prepared by _init, flips it with ToggleBit between segments and takes
 * the data out with GetSegData.
 */
#include "Interfac/CAN/TCANOpenSDOSegment.h"

#include "Interfac/CAN/CANOpenSDOProtocol.h"
#include "services/lxguard.h"

#include <cstring>

namespace {
constexpr const char* kUnit = "TCANOpenSDOSegment";
}

TCANOpenSDOSegment::TCANOpenSDOSegment() : iKind(1) {
    _init();
}

TCANOpenSDOSegment::TCANOpenSDOSegment(int nodeId, int kind)
    : TCANMsg(nodeId, CANMSG_SDO_REQUEST), iKind(kind) {
    _init();
}

TCANOpenSDOSegment& TCANOpenSDOSegment::operator=(const TCANOpenSDOSegment& other) {
    TCANMsg::operator=(other);
    iKind = other.iKind;
    return *this;
}

// Depends on iKind, so the constructors set that first; kind 0 keeps command byte 0 until
// SetSegData fills it.
void TCANOpenSDOSegment::_init() {
    iDataLength = 8;
    std::memset(ucData, 0, sizeof(ucData));
    if (iKind == 1)
        ucData[0] = sdo::kUploadSegmentRequest;
}

void TCANOpenSDOSegment::ToggleBit() {
    ucData[0] ^= sdo::kToggle;
}

// Three final bytes without toggle give (7 - 3) << 1 | 1 = 0x09. Clearing the frame first keeps
// bytes of the previous segment out of a shorter one.
void TCANOpenSDOSegment::SetSegData(const char* data, int length, bool toggle, bool last) {
    LX_GUARDED({
        if (length < 1 || length > 7)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid Segment data length (%d)", length);
        std::memset(ucData, 0, sizeof(ucData));
        ucData[0] = static_cast<unsigned char>(
            (last ? sdo::kLastSegment : 0) | ((sdo::kSegmentDataBytes - length) << sdo::kSegmentUnusedShift) |
            (toggle ? sdo::kToggle : 0));
        std::memcpy(&ucData[1], data, static_cast<size_t>(length));
    });
}

// The unused count has three bits, so length comes out as 0 to 7; the caller has to expect an
// empty segment.
void TCANOpenSDOSegment::GetSegData(char* buffer, int& length, bool& last) {
    LX_GUARDED({
        if (iGetCommandSecifier() != sdo::kScsUploadSegment)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen: Protocol has no segment data (%s)",
                            sGetHexString().c_str());
        last = (ucData[0] & sdo::kLastSegment) != 0;
        length = sdo::kSegmentDataBytes - ((ucData[0] >> sdo::kSegmentUnusedShift) & sdo::kSegmentUnusedMask);
        std::memcpy(buffer, &ucData[1], static_cast<size_t>(length));
    });
}

bool TCANOpenSDOSegment::bIsError() {
    return iGetCommandSecifier() == sdo::kCsAbort;
}

int TCANOpenSDOSegment::iGetCommandSecifier() {
    return sdo::commandSpecifier(ucData[0]);
}
