/*
 * Builds CAN frames as plain values and derives their identifiers from the message type. One table
 * maps each type to a send base, an answer base and the type expected back; the identifier getters
 * add the node id to a base, so a frame itself carries only node, type, length and eight data
 * bytes. The identifier and receive-type getters throw for a type outside the table, whereas
 * bIsMsgWithResponse answers false.
 */
#include "Interfac/CAN/TCanTransfer.h"

#include "services/lxguard.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {
constexpr const char* kUnit = "TCanTransfer";

struct TypeEntry {
    int sendBase;
    int answerBase;
    int recvType; // -1: none
    bool withResponse;
};

// Indexed directly by message type, so the rows must keep the order of the CANMSG_ enumerators.
// Node 5 with type 0 sends on 0x605 and has 0x585 as its answer identifier.
constexpr TypeEntry kTypes[] = {
    {0x600, 0x580, CANMSG_SDO_RESPONSE, true},
    {0x580, 0x600, -1, true},
    {0x200, 0x180, CANMSG_PDO1_TX, false},
    {0x180, 0x200, -1, false},
};

const TypeEntry* typeEntry(int type) {
    return type >= 0 && type < static_cast<int>(std::size(kTypes)) ? &kTypes[type] : nullptr;
}

const TypeEntry& knownType(int type, int line) {
    const TypeEntry* entry = typeEntry(type);
    if (!entry)
        throw lx::error(lx::kErrConfig, kUnit, line, "Unknown CAN message type (%d)", type);
    return *entry;
}

} // namespace

TCANMsg::TCANMsg() : iNodeId(0), iMsgType(0), ucData{}, iDataLength(0) {}

// The data bytes are zeroed too, so that no indeterminate byte is ever sent or shown.
TCANMsg::TCANMsg(int nodeId, int msgType) : iNodeId(nodeId), iMsgType(msgType), ucData{}, iDataLength(0) {}

TCANMsg::TCANMsg(const TCANMsg& other)
    : iNodeId(other.iNodeId), iMsgType(other.iMsgType), iDataLength(other.iDataLength) {
    std::memcpy(ucData, other.ucData, sizeof(ucData));
}

TCANMsg& TCANMsg::operator=(const TCANMsg& other) {
    iNodeId = other.iNodeId;
    iMsgType = other.iMsgType;
    std::memcpy(ucData, other.ucData, sizeof(ucData));
    iDataLength = other.iDataLength;
    return *this;
}

bool TCANMsg::bIsMsgWithResponse() {
    const TypeEntry* entry = typeEntry(iMsgType);
    return entry && entry->withResponse;
}

// The length check runs before the first write, so a rejected call leaves the frame as it was. The
// source must not be ucData itself, which is zeroed before the copy.
void TCANMsg::SetData(const unsigned char* data, int length, bool) {
    LX_GUARDED({
        if (length < 1 || length > 8)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid data length (%d)", length);
        iDataLength = length;
        std::memset(ucData, 0, sizeof(ucData));
        std::memcpy(ucData, data, static_cast<size_t>(length));
    });
}

int TCANMsg::iGetSendCOBId() const {
    LX_GUARDED({ return knownType(iMsgType, __LINE__).sendBase + iNodeId; });
}

int TCANMsg::iGetAnswerCOBId() const {
    LX_GUARDED({ return knownType(iMsgType, __LINE__).answerBase + iNodeId; });
}

int TCANMsg::iGetRecvType() const {
    LX_GUARDED({
        const TypeEntry* entry = typeEntry(iMsgType);
        if (!entry || entry->recvType < 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CAN message has no receive type");
        return entry->recvType;
    });
}

// Writes only iDataLength bytes; a caller that looks at the rest must preset its buffer.
void TCANMsg::GetData(unsigned char* buffer) const {
    LX_GUARDED({
        if (iDataLength < 1)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No data set");
        std::memcpy(buffer, ucData, static_cast<size_t>(iDataLength));
    });
}

std::string TCANMsg::sGetHexString() const {
    std::string text;
    // Two hex digits and the terminator fit. The format pads with a blank, so 0x05 appears as "
    // 5".
    char byte[4];
    for (size_t i = 0; i < sizeof(ucData); ++i) {
        std::snprintf(byte, sizeof(byte), "%2x", ucData[i]);
        if (i > 0)
            text += ' ';
        text += byte;
    }
    return text;
}

void TCANTransfer::Init(int, int) {}

void TCANTransfer::SendMsg(TCANMsg&, TCANMsg*, bool) {}
