// Feeds arbitrary received frames to the answer filter of the PEAK drivers (peak::exchange, on
// the frame records of both libraries) and the answer through TCANMsg::SetData into a CANopen
// message. The first three bytes choose the library, the request's node and type and whether the
// write fails; the rest are frame records (tests/fuzz/pcan/ScriptedPeakPort.h). An exchange must
// end, within its deadline, in an answer that is exactly the last frame on the answer identifier,
// or in a registered error: a failed write or read, a length outside 1 to 8, the time-out.
#include "Interfac/CAN/Peak/PCAN-Basic/PcanBasicApi.h"
#include "Interfac/CAN/Peak/PCAN-Light/PcanLightApi.h"
#include "Interfac/CAN/TCANOpenMsg.h"
#include "services/lxexception.h"
#include "tests/fuzz/pcan/ScriptedPeakPort.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

lx::ManualTickSource fuzzClock;

template <typename Frame> void exchange(const std::uint8_t* data, std::size_t size) {
    const int node = data[1] & 0x7F;
    const int type = (data[1] >> 7) | ((data[2] & 1) << 1); // the four message types
    fuzzcan::ScriptedPeakPort<Frame> port(fuzzClock, data + 3, size - 3);
    TCANOpenMsg request(node, type);
    request.InitProtocol(1, 0x6041, 0, CANOPEN_DT_16BIT, 0);
    port.vNextWrite((data[2] & 2) ? fuzzcan::kBusError : peak::kStatusOk,
                    static_cast<std::uint32_t>(request.iGetAnswerCOBId()));
    TCANOpenMsg answer;
    const unsigned long start = lx::timeGetTime();
    lx::deleteError();
    try {
        peak::exchange(port, request, &answer, "FuzzPcanAnswer", __LINE__);
    } catch (unsigned long code) {
        if (code != lx::getErrorCode() || (code != lx::kErrConfig && code != lx::kErrDevice))
            std::abort();
        if (code == lx::kErrDevice && lx::timeGetTime() - start < peak::kAnswerWaitMs)
            std::abort(); // a time-out before the deadline
        if (lx::timeGetTime() - start > peak::kAnswerWaitMs + 10)
            std::abort();
        // A frame on the answer identifier ends the wait: only its length, or a request type that
        // names no type for its answer, can fail then.
        const auto& last = port.last();
        if (last.frame && type != CANMSG_SDO_RESPONSE &&
            (type != CANMSG_SDO_REQUEST ||
             peak::bAnswersSdoRequest(port.sent().DATA, last.record.DATA, last.record.LEN)) &&
            last.record.ID == static_cast<std::uint32_t>(request.iGetAnswerCOBId()) &&
            last.record.MSGTYPE == peak::kStandardFrame && last.record.LEN >= 1 && last.record.LEN <= 8)
            std::abort();
        lx::deleteError();
        return;
    }
    if (port.sent().LEN != 8 || port.sent().ID != static_cast<std::uint32_t>(request.iGetSendCOBId()))
        std::abort();
    if (!request.bIsMsgWithResponse()) {
        if (answer.iGetDataLength() != 0)
            std::abort();
        return;
    }
    const auto& last = port.last();
    if (!last.frame || last.record.ID != static_cast<std::uint32_t>(request.iGetAnswerCOBId()) ||
        last.record.MSGTYPE != peak::kStandardFrame || answer.iGetDataLength() != last.record.LEN ||
        answer.iGetNodeId() != node || answer.iGetMsgType() != request.iGetRecvType())
        std::abort();
    // The answer of an SDO request names its object.
    if (type == CANMSG_SDO_REQUEST && std::memcmp(last.record.DATA + 1, port.sent().DATA + 1, 3) != 0)
        std::abort();
    unsigned char bytes[8] = {};
    answer.GetData(bytes);
    if (std::memcmp(bytes, last.record.DATA, last.record.LEN) != 0 || answer.sGetHexString().size() != 23)
        std::abort();
    // The decoded answer: scalar values of their byte count, errors registered.
    try {
        const int count = answer.iGetValueByteCount();
        if (count < 1 || count > 4 || answer.ulGetValue() > 0xFFFFFFFFul)
            std::abort();
        if (answer.sGetString().size() > static_cast<std::size_t>(count))
            std::abort();
    } catch (unsigned long code) {
        if (code != lx::getErrorCode())
            std::abort();
        lx::deleteError();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lx::setTickSource(&fuzzClock);
    if (size < 3)
        return 0;
    if (data[0] & 1)
        exchange<pcanbasic::TPCANMsg>(data, size);
    else
        exchange<pcanlight::TPCANMsg>(data, size);
    return 0;
}
