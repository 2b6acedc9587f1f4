#pragma once
// A CANopen SDO initiate frame: builds upload and expedited or segmented download requests and
// decodes the server's response (command byte, index, subindex, value bytes 4 to 7).
#include "Interfac/CAN/TCanTransfer.h"

#include <string>

enum {
    CANOPEN_DT_8BIT = 0,
    CANOPEN_DT_16BIT = 1,
    CANOPEN_DT_24BIT = 2,
    CANOPEN_DT_32BIT = 3,
    CANOPEN_DT_SEGMENTED = 4, // size in the array length
    CANOPEN_DT_NONE = 255,
};

class TCANOpenMsg : public TCANMsg {
public:
    TCANOpenMsg();
    TCANOpenMsg(int nodeId, int msgType);
    TCANOpenMsg(const TCANOpenMsg& other) = default;
    // Copies all fields, then decodes the copied data again.
    TCANOpenMsg& operator=(const TCANOpenMsg& other);

    // The base SetData, then the decoding when evaluate is true.
    void SetData(const unsigned char* data, int length, bool evaluate) override;

    // Upload flag (1: read), index, subindex, data type, array length: builds a request.
    void InitProtocol(int upload, int index, int subindex, int dataType, int arrayLength);
    // Builds an expedited download of the value.
    void SetValue(int index, int subindex, int dataType, unsigned long value);
    void SetValue(int index, int subindex, int dataType, long value);
    // Writes the byteCount low-order bytes of value into bytes 4 onward, zeroes the rest.
    void _SetValue(int byteCount, unsigned long value);

    int iGetValueByteCount();
    int iGetDirection() const { return iUpload; }
    int iGetDataType() const { return iDataType; }
    int iGetArrayLength() const { return iArrayLength; }
    unsigned long ulGetValue();
    unsigned long _ulGetValue(int byteCount);
    // The value bytes as a signed 32-bit value; shorter values are not sign-extended.
    long lGetValue();
    // The value bytes as characters, zero bytes left out.
    std::string sGetString();
    bool bIsError();

    void _EvaluateProtocol();

protected:
    int iUpload;
    int iDataType;
    int iArrayLength;
};
