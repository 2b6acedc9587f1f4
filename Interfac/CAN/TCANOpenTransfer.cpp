/*
 * Reads and writes objects of a CANopen node as an SDO client on top of a TCANTransfer. Values of
 * up to four bytes travel within the initiate exchange in _SendObject; longer data follows in
 * segments, read by uploadSegments and written by the SetObject overload that takes a buffer.
 * Requests that expect an answer pass through exchange, which aborts the transfer on a timeout.
 * Where the segment code rejects an answer itself, it sends an abort before throwing, while an
 * abort received from the server is only reported.
 */
#include "Interfac/CAN/TCANOpenTransfer.h"

#include "Interfac/CAN/CANOpenSDOProtocol.h"
#include "Interfac/CAN/TCANOpenSDOSegment.h"
#include "services/lxguard.h"

#include <cstdint>
#include <vector>

namespace {
constexpr const char* kUnit = "TCANOpenTransfer";

// The code a transfer throws when the answer does not come in time.
constexpr unsigned long kReceiveTimeout = lx::kErrDevice;

// The abort frame of a transfer: sent on the node's request identifier, never answered.
class TSDOAbortMsg : public TCANMsg {
public:
    TSDOAbortMsg(int nodeId, int index, int subindex, std::uint32_t code)
        : TCANMsg(nodeId, CANMSG_SDO_REQUEST) {
        // The abort code goes out least significant byte first, so 0x05040000 becomes 00 00 04 05
        // in bytes 4 to 7.
        const unsigned char frame[8] = {sdo::kAbort,
                                        static_cast<unsigned char>(index & 0xFF),
                                        static_cast<unsigned char>((index >> 8) & 0xFF),
                                        static_cast<unsigned char>(subindex & 0xFF),
                                        static_cast<unsigned char>(code & 0xFF),
                                        static_cast<unsigned char>((code >> 8) & 0xFF),
                                        static_cast<unsigned char>((code >> 16) & 0xFF),
                                        static_cast<unsigned char>((code >> 24) & 0xFF)};
        SetData(frame, 8, false);
    }
    // The frame has the type of a request, so without this override the driver would wait for an
    // answer that a server does not give to an abort.
    bool bIsMsgWithResponse() override { return false; }
};

// The registered error (or none), put back after a failed abort so that the caller sees the
// failure that made the client abort.
class SavedError {
public:
    SavedError()
        : registered_(lx::hasError()), code_(lx::getErrorCode()), message_(lx::errorMessage()),
          locations_(lx::errorLocations()) {}
    // Deletes whatever the abort registered, then rebuilds the saved error. If nothing was
    // registered before, nothing is left registered afterwards.
    void restore() const {
        lx::deleteError();
        if (!registered_ || locations_.empty())
            return;
        // Called for its registration only; the result is not thrown. The "%s" keeps percent signs
        // in the saved message from being read as format directives.
        lx::error(code_, locations_[0].file.c_str(), locations_[0].line, "%s", message_.c_str());
        // Location 0 was already given to lx::error, so the remaining trace entries start at 1 and
        // keep their order.
        for (size_t i = 1; i < locations_.size(); ++i) {
            const auto& at = locations_[i];
            if (at.text.empty())
                lx::trace(at.file.c_str(), at.line, nullptr);
            else
                lx::trace(at.file.c_str(), at.line, "%s", at.text.c_str());
        }
    }

private:
    bool registered_;
    unsigned long code_;
    std::string message_;
    std::vector<lx::ErrorLocation> locations_;
};

bool toggleOf(TCANMsg& msg) {
    unsigned char data[8] = {};
    msg.GetData(data);
    return (data[0] & sdo::kToggle) != 0;
}

// The index is stored low byte first: bytes 08 10 give 0x1008.
int indexOf(const TCANMsg& request) {
    unsigned char data[8] = {};
    request.GetData(data);
    return data[1] | (data[2] << 8);
}

int subindexOf(const TCANMsg& request) {
    unsigned char data[8] = {};
    request.GetData(data);
    return data[3];
}

} // namespace

TCANOpenTransfer::TCANOpenTransfer(TCANTransfer& transfer) : Transfer(transfer) {}

TCANOpenMsg TCANOpenTransfer::uploadRequest(int index, int subindex) const {
    TCANOpenMsg request(iNodeId, CANMSG_SDO_REQUEST);
    // With upload 1 the data type does not affect the command byte; any type but
    // CANOPEN_DT_SEGMENTED keeps the array length out of bytes 4 to 7.
    request.InitProtocol(1, index, subindex, CANOPEN_DT_8BIT, 0);
    return request;
}

// Called while another error is on its way to the caller. The error state is saved before sending,
// a failure to send is swallowed, and the state is put back, so the first failure stays the
// visible one.
void TCANOpenTransfer::abortTransfer(int index, int subindex, std::uint32_t code) {
    const SavedError saved;
    try {
        TSDOAbortMsg abort(iNodeId, index, subindex, code);
        Transfer.SendMsg(abort, nullptr, false);
    } catch (unsigned long) {
    }
    saved.restore();
}

void TCANOpenTransfer::exchange(TCANMsg& request, TCANMsg* answer, int index, int subindex) {
    try {
        Transfer.SendMsg(request, answer, false);
    } catch (unsigned long code) {
        // Only a missing answer is aborted, since the server may still hold the transfer open.
        // Other failures, such as a rejected write, go straight to the caller.
        if (code == kReceiveTimeout)
            abortTransfer(index, subindex, sdo::kAbortTimeout);
        throw;
    }
}

// The answer is received into a local message even when the caller passes null, so a server abort
// is noticed on writes too. The caller's message is assigned only after that check.
void TCANOpenTransfer::_SendObject(TCANOpenMsg& request, TCANOpenMsg* answer) {
    LX_GUARDED({
        TCANOpenMsg response;
        exchange(request, &response, indexOf(request), subindexOf(request));
        if (response.bIsError())
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen response error: %s",
                            response.sGetHexString().c_str());
        if (answer)
            *answer = response;
    });
}

// Needs an expedited answer with its size indicated; for any other response ulGetValue throws
// because the data type is not a scalar.
unsigned long TCANOpenTransfer::ulGetObject(int index, int subindex) {
    LX_GUARDED({
        TCANOpenMsg request = uploadRequest(index, subindex), response;
        _SendObject(request, &response);
        return response.ulGetValue();
    });
}

long TCANOpenTransfer::lGetObject(int index, int subindex) {
    LX_GUARDED({
        TCANOpenMsg request = uploadRequest(index, subindex), response;
        _SendObject(request, &response);
        return response.lGetValue();
    });
}

// Up to four characters arrive in the initiate response itself. A segmented response carries only
// the size there, and the text is fetched by uploadSegments.
std::string TCANOpenTransfer::sGetObject(int index, int subindex) {
    LX_GUARDED({
        TCANOpenMsg request = uploadRequest(index, subindex), response;
        _SendObject(request, &response);
        if (response.iGetDataType() != CANOPEN_DT_SEGMENTED)
            return response.sGetString();
        return uploadSegments(index, subindex, static_cast<unsigned int>(response.iGetArrayLength()));
    });
}

// Continues an upload whose initiate response the caller already holds, so no new initiate request
// is sent.
std::string TCANOpenTransfer::sGetObjectSegments(int index, int subindex, const TCANOpenMsg& response) {
    LX_GUARDED({
        if (response.iGetDataType() != CANOPEN_DT_SEGMENTED) {
            // The server may hold an upload open that this client cannot read.
            abortTransfer(index, subindex, sdo::kAbortCommand);
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "CANOpen SDO upload without a segmented size (%s)",
                            response.sGetHexString().c_str());
        }
        return uploadSegments(index, subindex, static_cast<unsigned int>(response.iGetArrayLength()));
    });
}

// Expects the initiate exchange to be complete, with announced as the size from its response. For
// 10 bytes, request 0x60 brings 7 and request 0x70 brings 3 with the last flag, so total is 10 and
// the text is returned.
std::string TCANOpenTransfer::uploadSegments(int index, int subindex, long announced) {
    TCANOpenSDOSegment segmentRequest(iNodeId, 1);
    std::string text;
    long total = 0;
    for (;;) {
        TCANOpenSDOSegment answer;
        exchange(segmentRequest, &answer, index, subindex);
        // Checked before the data is unpacked: an abort has already ended the transfer on the
        // server, so none is sent back.
        if (answer.bIsError())
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen SDO Abort error: %s",
                            answer.sGetHexString().c_str());
        char data[sdo::kSegmentDataBytes];
        int length = 0;
        bool last = false;
        try {
            answer.GetSegData(data, length, last);
        } catch (unsigned long) {
            // The error registered by GetSegData survives this call, so the rethrown code still
            // matches the registered message.
            abortTransfer(index, subindex, sdo::kAbortCommand);
            throw;
        }
        // A repeated or lost segment would corrupt the object: the toggle must follow ours.
        if (toggleOf(answer) != toggleOf(segmentRequest)) {
            abortTransfer(index, subindex, sdo::kAbortToggle);
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "CANOpen SDO Segment: toggle bit not alternated (%s)",
                            answer.sGetHexString().c_str());
        }
        text.append(data, static_cast<size_t>(length));
        total += length;
        // A server that sends more than it announced, or segments without data, is stopped
        // here instead of being read without end.
        if (last || total > announced || length == 0)
            break;
        // Flipped only after a segment has been accepted and more are due, so each answer is
        // compared with the toggle of its own request.
        segmentRequest.ToggleBit();
    }
    // Covers each way out of the loop: a last flag that came too early, an empty segment before
    // the end, or too much data, such as 7 + 7 = 14 against 10 announced.
    if (total != announced) {
        abortTransfer(index, subindex, sdo::kAbortLength);
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen SDO Array length mismatch.");
    }
    return text;
}

// Takes the 8, 16 and 32-bit types; InitProtocol or iGetValueByteCount throws for others before
// anything is sent.
void TCANOpenTransfer::SetObject(int index, int subindex, int dataType, unsigned long value) {
    LX_GUARDED({
        TCANOpenMsg request(iNodeId, CANMSG_SDO_REQUEST);
        request.SetValue(index, subindex, dataType, value);
        _SendObject(request, nullptr);
    });
}

// The conversion keeps the low-order bits, so -2 as a 16-bit value is sent as FE FF.
void TCANOpenTransfer::SetObject(int index, int subindex, int dataType, long value) {
    LX_GUARDED({ SetObject(index, subindex, dataType, static_cast<unsigned long>(value)); });
}

// Announces the total length in the initiate request, then sends the buffer in order, waiting for
// the server to confirm each segment before the next. The length has to be at least 1, because
// SetSegData rejects an empty segment.
void TCANOpenTransfer::SetObject(int index, int subindex, const char* data, int length) {
    LX_GUARDED({
        TCANOpenMsg request(iNodeId, CANMSG_SDO_REQUEST);
        request.InitProtocol(0, index, subindex, CANOPEN_DT_SEGMENTED, length);
        TCANOpenSDOSegment initiateAnswer;
        exchange(request, &initiateAnswer, index, subindex);
        if (initiateAnswer.bIsError())
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen SDO Abort error: %s",
                            initiateAnswer.sGetHexString().c_str());
        if (initiateAnswer.iGetCommandSecifier() != sdo::kScsInitiateDownload) {
            // Any answer other than a download confirmation means the two sides disagree on the
            // state, so the transfer is closed before data is sent.
            abortTransfer(index, subindex, sdo::kAbortCommand);
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen SDO Segment: Invalid scs (%s)",
                            initiateAnswer.sGetHexString().c_str());
        }

        TCANOpenSDOSegment segment(iNodeId, 0);
        bool toggle = false;
        int position = 0;
        for (;;) {
            const int remaining = length - position;
            // A length of 15 gives segments of 7, 7 and 1 at positions 0, 7 and 14. With 14 the
            // second full segment is already the last, so no empty one follows.
            const bool last = remaining <= sdo::kSegmentDataBytes;
            segment.SetSegData(data + position, last ? remaining : sdo::kSegmentDataBytes, toggle, last);
            TCANOpenSDOSegment answer;
            exchange(segment, &answer, index, subindex);
            if (answer.bIsError())
                throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen SDO Abort error: %s",
                                answer.sGetHexString().c_str());
            if (answer.iGetCommandSecifier() != sdo::kScsDownloadSegment) {
                abortTransfer(index, subindex, sdo::kAbortCommand);
                throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen SDO Segment: Invalid scs (%s)",
                                answer.sGetHexString().c_str());
            }
            // The confirmation must echo the toggle of the segment just sent; otherwise it may
            // belong to an earlier one, and moving on could lose data.
            if (toggleOf(answer) != toggle) {
                abortTransfer(index, subindex, sdo::kAbortToggle);
                throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                                "CANOpen SDO Segment: toggle bit not alternated (%s)",
                                answer.sGetHexString().c_str());
            }
            if (last)
                break;
            // Toggle and position advance together, and only after the confirmation has passed the
            // checks above.
            toggle = !toggle;
            position += sdo::kSegmentDataBytes;
        }
    });
}
