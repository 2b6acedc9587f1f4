/*
 * Packs and unpacks the eight-byte frames that carry an object piecewise in a segmented SDO
 * transfer. Byte 0 holds the command in its top three bits, the toggle in 0x10, the number of
 * unused bytes in bits 1 to 3 and the last-segment flag in bit 0; up to seven data bytes follow.
 * Kind 1 starts as an upload segment request.
 */
#include "Interfac/TCANOpenSDOSegment.h"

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

void TCANOpenSDOSegment::_init() {
    iDataLength = 8;
    std::memset(ucData, 0, sizeof(ucData));
    if (iKind == 1)
        ucData[0] = 0x60;
}

void TCANOpenSDOSegment::ToggleBit() {
    ucData[0] ^= 0x10;
}

// Three bytes as the last segment with the toggle set give 1 + (4 << 1) + 0x10 = 0x19. The frame
// length stays 8.
void TCANOpenSDOSegment::SetSegData(const char* data, int length, bool toggle, bool last) {
    LX_GUARDED({
        if (length < 1 || length > 7)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid Segment data length (%d)", length);
        std::memset(ucData, 0, sizeof(ucData));
        ucData[0] = static_cast<unsigned char>((last ? 1 : 0) + ((7 - length) << 1) + (toggle ? 0x10 : 0));
        std::memcpy(&ucData[1], data, static_cast<size_t>(length));
    });
}

// The buffer must hold seven bytes.
void TCANOpenSDOSegment::GetSegData(char* buffer, int& length, bool& last) {
    LX_GUARDED({
        if (iGetCommandSecifier() != 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen: Protocol has no segment data (%s)",
                            sGetHexString().c_str());
        last = (ucData[0] & 1) != 0;
        length = 7 - ((ucData[0] >> 1) & 7);
        std::memcpy(buffer, &ucData[1], static_cast<size_t>(length));
    });
}

bool TCANOpenSDOSegment::bIsError() {
    return iGetCommandSecifier() == 4;
}

int TCANOpenSDOSegment::iGetCommandSecifier() {
    return (ucData[0] >> 5) & 7;
}
