/*
 * Reads and writes objects of one CANopen node over the channel it is given. Scalars take a single
 * exchange through _SendObject, which turns an abort answer into an exception. Larger objects take
 * an initiate exchange and then one request and answer for each segment of up to seven bytes,
 * strictly in sequence, with a toggle bit that alternates between segments. On reading, the
 * server's first answer selects the path; on writing, the chosen SetObject overload does. A failed
 * read throws, so a partial object is not returned.
 */
#include "Interfac/TCANOpenTransfer.h"

#include "Interfac/TCANOpenSDOSegment.h"
#include "services/lxguard.h"

namespace {
constexpr const char* kUnit = "TCANOpenTransfer";
constexpr unsigned char kToggle = 0x10;

// Command specifiers of the server's segment answers.
constexpr int kScsDownloadSegment = 1;
constexpr int kScsInitiateDownload = 3;

// The array is preset to zero because GetData copies only as many bytes as the message holds.
bool toggleOf(TCANMsg& msg) {
    unsigned char data[8] = {};
    msg.GetData(data);
    return (data[0] & kToggle) != 0;
}

} // namespace

// Only a reference is kept, so the channel must outlive this object.
TCANOpenTransfer::TCANOpenTransfer(TCANTransfer& transfer) : Transfer(transfer) {}

TCANOpenMsg TCANOpenTransfer::uploadRequest(int index, int subindex) const {
    TCANOpenMsg request(iNodeId, CANMSG_SDO_REQUEST);
    request.InitProtocol(1, index, subindex, CANOPEN_DT_8BIT, 0);
    return request;
}

// The answer is handed over after the abort check; on failure the caller's message stays
// unchanged.
void TCANOpenTransfer::_SendObject(TCANOpenMsg& request, TCANOpenMsg* answer) {
    LX_GUARDED({
        TCANOpenMsg response;
        Transfer.SendMsg(request, &response, false);
        if (response.bIsError())
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen response error: %s",
                            response.sGetHexString().c_str());
        if (answer)
            *answer = response;
    });
}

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

// An object of 10 announced bytes arrives as segments of 7 and 3, the second one marked last. The
// received total must equal the announced size, otherwise the collected text is thrown away.
std::string TCANOpenTransfer::sGetObject(int index, int subindex) {
    LX_GUARDED({
        TCANOpenMsg request = uploadRequest(index, subindex), response;
        _SendObject(request, &response);
        if (response.iGetDataType() != CANOPEN_DT_SEGMENTED)
            return response.sGetString();

        const long announced = static_cast<unsigned int>(response.iGetArrayLength());
        TCANOpenSDOSegment segmentRequest(iNodeId, 1);
        std::string text;
        long total = 0;
        for (;;) {
            // A new answer starts with 0x60, specifier 3, which GetSegData refuses. If nothing
            // were stored in it, the round would fail instead of reading the previous segment
            // twice.
            TCANOpenSDOSegment answer;
            Transfer.SendMsg(segmentRequest, &answer, false);
            // Tested before GetSegData, which would also refuse an abort but report it as a frame
            // without segment data.
            if (answer.bIsError())
                throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen SDO Abort error: %s",
                                answer.sGetHexString().c_str());
            char data[7];
            int length = 0;
            bool last = false;
            answer.GetSegData(data, length, last);
            // A repeated or lost segment would corrupt the object: the toggle must follow ours.
            if (toggleOf(answer) != toggleOf(segmentRequest))
                throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                                "CANOpen SDO Segment: toggle bit not alternated (%s)",
                                answer.sGetHexString().c_str());
            // Appending by length keeps zero bytes inside the object.
            text.append(data, static_cast<size_t>(length));
            total += length;
            // A server that sends more than it announced, or segments without data, is stopped
            // here instead of being read without end.
            if (last || total > announced || length == 0)
                break;
            // Flipped only once the answer has been accepted: the requests run 0x60, 0x70, 0x60
            // and so on.
            segmentRequest.ToggleBit();
        }
        if (total != announced)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen SDO Array length mismatch.");
        return text;
    });
}

void TCANOpenTransfer::SetObject(int index, int subindex, int dataType, unsigned long value) {
    LX_GUARDED({
        TCANOpenMsg request(iNodeId, CANMSG_SDO_REQUEST);
        request.SetValue(index, subindex, dataType, value);
        _SendObject(request, nullptr);
    });
}

void TCANOpenTransfer::SetObject(int index, int subindex, int dataType, long value) {
    // The cast selects the unsigned overload; without it the method would call itself.
    LX_GUARDED({ SetObject(index, subindex, dataType, static_cast<unsigned long>(value)); });
}

// The initiate request announces the whole length before the first segment goes out. The length
// must be at least 1, because SetSegData takes no empty segment.
void TCANOpenTransfer::SetObject(int index, int subindex, const char* data, int length) {
    LX_GUARDED({
        TCANOpenMsg request(iNodeId, CANMSG_SDO_REQUEST);
        request.InitProtocol(0, index, subindex, CANOPEN_DT_SEGMENTED, length);
        TCANOpenSDOSegment initiateAnswer;
        Transfer.SendMsg(request, &initiateAnswer, false);
        if (initiateAnswer.bIsError())
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen SDO Abort error: %s",
                            initiateAnswer.sGetHexString().c_str());
        if (initiateAnswer.iGetCommandSecifier() != kScsInitiateDownload)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen SDO Segment: Invalid scs (%s)",
                            initiateAnswer.sGetHexString().c_str());

        TCANOpenSDOSegment segment(iNodeId, 0);
        bool toggle = false;
        int position = 0;
        for (;;) {
            const int remaining = length - position;
            // Exactly seven remaining bytes are the last segment too: 14 bytes go as 7 and 7 with
            // no empty frame after them, 16 bytes as 7, 7 and 2.
            const bool last = remaining <= 7;
            segment.SetSegData(data + position, last ? remaining : 7, toggle, last);
            TCANOpenSDOSegment answer;
            Transfer.SendMsg(segment, &answer, false);
            // An abort answer has specifier 4 and therefore ends the transfer here as well.
            if (answer.iGetCommandSecifier() != kScsDownloadSegment)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen SDO Segment: Invalid scs (%s)",
                                answer.sGetHexString().c_str());
            // The server echoes the toggle of the segment it confirms, so a different value cannot
            // belong to the one just sent.
            if (toggleOf(answer) != toggle)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                                "CANOpen SDO Segment: toggle bit not alternated (%s)",
                                answer.sGetHexString().c_str());
            if (last)
                break;
            toggle = !toggle;
            position += 7;
        }
    });
}
