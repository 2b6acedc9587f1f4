#pragma once
// One request and its answer through a PEAK adapter library: the SendMsg algorithm shared by
// the PCAN-Basic and the PCAN-Light driver.
#include "Interfac/CAN/CANOpenSDOProtocol.h"
#include "Interfac/CAN/TCanTransfer.h"
#include "services/LxTime.h"
#include "services/lxexception.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace peak {

constexpr unsigned long kAnswerWaitMs = 1000;
constexpr std::uint32_t kStatusOk = 0x0000;
constexpr std::uint32_t kStatusQueueEmpty = 0x0020; // the same value in both libraries
constexpr std::uint8_t kStandardFrame = 0x00;

// Whether a frame of length bytes on the answer identifier can answer the SDO request: the answer
// of an initiate download or upload (an abort too) names the request's object in bytes 1 to 3.
// Any other frame there is the late answer of an earlier request. A length outside 1 to 8 is left
// to fail as the answer; segments carry no object; the kind of answer is the caller's to check.
inline bool bAnswersSdoRequest(const std::uint8_t* request, const std::uint8_t* answer, int length) {
    const int asked = sdo::commandSpecifier(request[0]);
    if ((asked != sdo::kCcsInitiateDownload && asked != sdo::kCcsInitiateUpload) || length < 1 || length > 8)
        return true;
    return length >= 4 && std::memcmp(request + 1, answer + 1, 3) == 0;
}

// Sends msg as one standard frame of eight bytes and, when its type expects an answer, reads
// frames until the one on the answer identifier arrives; frames of other identifiers, and late
// answers of earlier SDO requests (bAnswersSdoRequest), are dropped. No answer within 1000 ms
// fails with "CAN receive timeout".
//
// Port is the driver's view of its library: a type Record (the library's frame record) and
//   std::uint32_t write(Record&), std::uint32_t read(Record&)   the library's status
//   void waitForFrame(unsigned long msLeft)   between reads of an empty queue
//   std::string errorText(std::uint32_t status)
// Failures are registered at the caller's unit and line.
template <typename Port>
void exchange(Port& port, TCANMsg& msg, TCANMsg* answer, const char* unit, int line) {
    using Record = typename Port::Record;
    if (answer)
        *answer = TCANMsg();

    Record frame{};
    frame.ID = static_cast<std::uint32_t>(msg.iGetSendCOBId());
    frame.MSGTYPE = kStandardFrame;
    frame.LEN = 8;
    msg.GetData(frame.DATA);
    std::uint32_t status = port.write(frame);
    if (status != kStatusOk)
        throw lx::error(lx::kErrConfig, unit, line, "Error CAN_Write(): 0x%x (%s)", status,
                        port.errorText(status).c_str());
    if (!msg.bIsMsgWithResponse())
        return;

    const auto answerId = static_cast<std::uint32_t>(msg.iGetAnswerCOBId());
    const bool sdoRequest = msg.iGetMsgType() == CANMSG_SDO_REQUEST;
    const unsigned long deadline = lx::timeGetTime() + kAnswerWaitMs;
    Record received{};
    for (;;) {
        status = port.read(received);
        if (status == kStatusOk && received.ID == answerId && received.MSGTYPE == kStandardFrame &&
            (!sdoRequest || bAnswersSdoRequest(frame.DATA, received.DATA, received.LEN)))
            break;
        if (status != kStatusOk && status != kStatusQueueEmpty)
            throw lx::error(lx::kErrConfig, unit, line, "Error CAN_Read(): 0x%x (%s)", status,
                            port.errorText(status).c_str());
        const unsigned long now = lx::timeGetTime();
        if (now >= deadline)
            throw lx::error(lx::kErrDevice, unit, line, "CAN receive timeout");
        if (status == kStatusQueueEmpty)
            port.waitForFrame(deadline - now);
        // a frame for someone else or a late answer: look at the next one at once
    }
    if (answer) {
        *answer = TCANMsg(msg.iGetNodeId(), msg.iGetRecvType());
        answer->SetData(received.DATA, received.LEN, true);
    }
}

} // namespace peak
