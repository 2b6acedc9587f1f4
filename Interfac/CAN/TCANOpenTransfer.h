#pragma once
// SDO client for one CANopen node over any CAN transfer: expedited upload and download of
// scalars, segmented upload and download of any size. After a protocol error of its own (no
// answer in time, toggle bit not alternated, length mismatch, unexpected answer) it sends the
// abort frame of CiA 301 before it fails, so that the server closes the transfer.
#include "Interfac/CAN/TCANOpenMsg.h"
#include "Interfac/CAN/TCanTransfer.h"

#include <cstdint>
#include <string>

class TCANOpenTransfer {
public:
    explicit TCANOpenTransfer(TCANTransfer& transfer);
    ~TCANOpenTransfer() = default;
    TCANOpenTransfer(const TCANOpenTransfer&) = delete;
    TCANOpenTransfer& operator=(const TCANOpenTransfer&) = delete;

    void SetNodeId(int nodeId) { iNodeId = nodeId; }
    int iGetNodeId() const { return iNodeId; }

    unsigned long ulGetObject(int index, int subindex);
    long lGetObject(int index, int subindex);
    // Upload of any size; the server's response decides expedited or segmented.
    std::string sGetObject(int index, int subindex);
    // The segments of an upload whose initiate request the caller sent itself and the server
    // answered segmented (response, with the size): the object's bytes, zero bytes kept. Any
    // other response aborts the transfer and fails.
    std::string sGetObjectSegments(int index, int subindex, const TCANOpenMsg& response);
    // Expedited download; data type 0, 1 or 3.
    void SetObject(int index, int subindex, int dataType, unsigned long value);
    void SetObject(int index, int subindex, int dataType, long value);
    // Segmented download of length bytes.
    void SetObject(int index, int subindex, const char* data, int length);

    // One confirmed exchange; an abort response fails. answer may be null.
    void _SendObject(TCANOpenMsg& request, TCANOpenMsg* answer);

private:
    TCANOpenMsg uploadRequest(int index, int subindex) const;
    // Reads the segments of an upload of the announced size.
    std::string uploadSegments(int index, int subindex, long announced);
    // Sends one request of the transfer of index/subindex; a time-out aborts the transfer.
    void exchange(TCANMsg& request, TCANMsg* answer, int index, int subindex);
    // Sends the abort frame of CiA 301 with the code; keeps the registered error.
    void abortTransfer(int index, int subindex, std::uint32_t code);

    TCANTransfer& Transfer;
    int iNodeId = 1;
};
