/*
 * Encodes and decodes the eight bytes of an SDO initiate frame. InitProtocol picks the command
 * byte and writes index and subindex; SetValue then adds a value. For a received frame, SetData
 * with evaluate set runs _EvaluateProtocol, which derives direction, data type and array length
 * from the command byte. The value getters rely on that data type, so the frame has to be built or
 * decoded before they are called.
 */
#include "Interfac/CAN/TCANOpenMsg.h"

#include "Interfac/CAN/CANOpenSDOProtocol.h"
#include "services/lxguard.h"

#include <cstdint>

namespace {
constexpr const char* kUnit = "TCANOpenMsg";
}

TCANOpenMsg::TCANOpenMsg() : iUpload(1), iDataType(CANOPEN_DT_NONE), iArrayLength(0) {}

TCANOpenMsg::TCANOpenMsg(int nodeId, int msgType)
    : TCANMsg(nodeId, msgType), iUpload(1), iDataType(CANOPEN_DT_NONE), iArrayLength(0) {}

TCANOpenMsg& TCANOpenMsg::operator=(const TCANOpenMsg& other) {
    TCANMsg::operator=(other);
    iUpload = other.iUpload;
    iDataType = other.iDataType;
    iArrayLength = other.iArrayLength;
    // Decoding comes last, so the copied bytes decide the fields: an assigned upload request 0x40
    // ends with direction 0 and no data type, while the copy constructor keeps what InitProtocol
    // stored.
    _EvaluateProtocol();
    return *this;
}

// peak::exchange fills an answer through a TCANMsg pointer with evaluate true, so this override is
// where a response gets its data type. InitProtocol passes false to keep the fields it has just
// set.
void TCANOpenMsg::SetData(const unsigned char* data, int length, bool evaluate) {
    LX_GUARDED({
        TCANMsg::SetData(data, length, evaluate);
        if (evaluate)
            _EvaluateProtocol();
    });
}

void TCANOpenMsg::InitProtocol(int upload, int index, int subindex, int dataType, int arrayLength) {
    LX_GUARDED({
        unsigned char command = sdo::kInitiateUploadRequest;
        if (upload != 1) {
            // A download command states how many value bytes are used. 24-bit and unknown types
            // have no command here and throw before any field changes.
            switch (dataType) {
            case CANOPEN_DT_8BIT:
                command = sdo::kDownloadExpedited1;
                break;
            case CANOPEN_DT_16BIT:
                command = sdo::kDownloadExpedited2;
                break;
            case CANOPEN_DT_32BIT:
                command = sdo::kDownloadExpedited4;
                break;
            case CANOPEN_DT_SEGMENTED:
                command = sdo::kDownloadSegmented;
                break;
            default:
                throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Ungültiger Datentyp");
            }
        }
        iDataType = dataType;
        iArrayLength = arrayLength;
        iUpload = upload;
        const unsigned char frame[8] = {command, static_cast<unsigned char>(index & 0xFF),
                                        static_cast<unsigned char>((index >> 8) & 0xFF),
                                        static_cast<unsigned char>(subindex & 0xFF)};
        SetData(frame, 8, false);
        if (dataType == CANOPEN_DT_SEGMENTED)
            _SetValue(4, static_cast<unsigned long>(static_cast<std::uint32_t>(arrayLength)));
    });
}

// A 16-bit 0x1234 puts 34 12 into bytes 4 and 5 and sets iDataLength to 6. CANOPEN_DT_SEGMENTED
// passes InitProtocol but throws in iGetValueByteCount.
void TCANOpenMsg::SetValue(int index, int subindex, int dataType, unsigned long value) {
    LX_GUARDED({
        InitProtocol(0, index, subindex, dataType, 0);
        const int count = iGetValueByteCount();
        _SetValue(count, value);
        iDataLength = count + 4;
    });
}

void TCANOpenMsg::SetValue(int index, int subindex, int dataType, long value) {
    LX_GUARDED({ SetValue(index, subindex, dataType, static_cast<unsigned long>(value)); });
}

void TCANOpenMsg::_SetValue(int byteCount, unsigned long value) {
    for (int i = 0; i < 4; ++i)
        ucData[4 + i] = i < byteCount ? static_cast<unsigned char>((value >> (8 * i)) & 0xFF) : 0;
}

// The scalar type codes are one less than their byte count, so CANOPEN_DT_16BIT (1) gives 2; the
// segmented and none codes lie outside the range and throw.
int TCANOpenMsg::iGetValueByteCount() {
    LX_GUARDED({
        if (iDataLength < 1)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No data");
        if (iDataType < CANOPEN_DT_8BIT || iDataType > CANOPEN_DT_32BIT)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen data type (%d) is not a scalar",
                            iDataType);
        return iDataType + 1;
    });
}

unsigned long TCANOpenMsg::_ulGetValue(int byteCount) {
    std::uint32_t value = 0;
    // Least significant byte first; the unsigned cast keeps a byte 7 of 0x80 or more from being
    // shifted into the sign of an int.
    for (int i = 0; i < byteCount && i < 4; ++i)
        value |= static_cast<std::uint32_t>(ucData[4 + i]) << (8 * i);
    return value;
}

unsigned long TCANOpenMsg::ulGetValue() {
    LX_GUARDED({ return _ulGetValue(iGetValueByteCount()); });
}

// The step through 32 bits makes FF FF FF FF read as -1 even where long has 64 bits; a 16-bit FF
// FF stays 65535.
long TCANOpenMsg::lGetValue() {
    LX_GUARDED(
        { return static_cast<long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(ulGetValue()))); });
}

std::string TCANOpenMsg::sGetString() {
    LX_GUARDED({
        const int count = iGetValueByteCount();
        std::string text;
        for (int i = 0; i < count; ++i)
            if (ucData[4 + i] != 0)
                text += static_cast<char>(ucData[4 + i]);
        return text;
    });
}

bool TCANOpenMsg::bIsError() {
    return ucData[0] == sdo::kAbort;
}

void TCANOpenMsg::_EvaluateProtocol() {
    iUpload = 1;
    iDataType = CANOPEN_DT_NONE;
    iArrayLength = 0;
    if (iDataLength < 1)
        return;
    const unsigned char command = ucData[0];
    iUpload = (command & 0x40) && (command & 0x1F) ? 1 : 0;
    const bool sized = (command & sdo::kSizeIndicated) != 0;
    const bool expedited = (command & sdo::kExpedited) != 0;
    const int unused = (command >> sdo::kInitiateUnusedShift) & sdo::kInitiateUnusedMask;
    // For 0x4B the unused count is 2, so 4 - 2 - 1 = 1, which is CANOPEN_DT_16BIT.
    if (sized && expedited)
        iDataType = 4 - unused - 1; // 1, 2, 3 or 4 data bytes
    else if (sized) {
        iDataType = CANOPEN_DT_SEGMENTED;
        iArrayLength = static_cast<int>(static_cast<std::uint32_t>(_ulGetValue(4)));
    }
}
