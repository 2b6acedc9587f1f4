#pragma once
// One segment frame of a segmented SDO transfer: an upload segment request (kind 1, command
// 0x60) or a download segment (kind 0); decodes the server's upload segment response.
#include "Interfac/CAN/TCanTransfer.h"

class TCANOpenSDOSegment : public TCANMsg {
public:
    TCANOpenSDOSegment();
    TCANOpenSDOSegment(int nodeId, int kind);
    TCANOpenSDOSegment(const TCANOpenSDOSegment& other) = default;
    TCANOpenSDOSegment& operator=(const TCANOpenSDOSegment& other);

    // Length 8, data zeroed; an upload segment request gets the command byte 0x60.
    void _init();
    void ToggleBit();
    // Data of 1 to 7 bytes with toggle and last-segment flags.
    void SetSegData(const char* data, int length, bool toggle, bool last);
    // Data of an upload segment response into buffer (7 bytes).
    void GetSegData(char* buffer, int& length, bool& last);
    bool bIsError();
    int iGetCommandSecifier();
    void _EvaluateProtocol() {}

protected:
    int iKind;
};
