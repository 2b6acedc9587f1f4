/*
 * Checks the CAN message class without a bus: the identifiers derived from node id and message
 * type, the rules for storing and reading up to eight data bytes, and copying. A message accepts
 * an unknown type when it is built and reports it only when an identifier or receive type is asked
 * for. Errors are compared by their exact text, so rewording a message breaks these tests.
 */
#include "Interfac/CAN/TCanTransfer.h"
#include "services/lxexception.h"
#include "tests/support/ExpectError.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using testsupport::thrownMessage;

struct TypeCase {
    int type;
    int sendId, answerId, recvType; // recvType -1: none
    bool withResponse;
};

TEST(CanMsg, IdentifiersAndReceiveTypeFollowTheMessageType) {
    // An identifier is a base for the type plus the node id, here 5: an SDO request goes out on
    // 0x600 + 5 = 0x605 and is answered on 0x580 + 5 = 0x585. The opposite type swaps the two.
    const TypeCase cases[] = {
        {CANMSG_SDO_REQUEST, 0x605, 0x585, CANMSG_SDO_RESPONSE, true},
        {CANMSG_SDO_RESPONSE, 0x585, 0x605, -1, true},
        {CANMSG_PDO1_RX, 0x205, 0x185, CANMSG_PDO1_TX, false},
        {CANMSG_PDO1_TX, 0x185, 0x205, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TCANMsg msg(5, c.type);
        EXPECT_EQ(msg.iGetSendCOBId(), c.sendId);
        EXPECT_EQ(msg.iGetAnswerCOBId(), c.answerId);
        EXPECT_EQ(msg.bIsMsgWithResponse(), c.withResponse);
        // Only the request and receive types name a type to wait for. The other two must throw
        // instead of returning a number that could be taken for a type.
        if (c.recvType >= 0)
            EXPECT_EQ(msg.iGetRecvType(), c.recvType);
        else
            EXPECT_EQ(thrownMessage([&] { msg.iGetRecvType(); }, lx::kErrConfig),
                      "CAN message has no receive type");
    }
}

TEST(CanMsg, UnknownTypeFailsWithItsNumber) {
    TCANMsg msg(5, 4);
    EXPECT_EQ(thrownMessage([&] { msg.iGetSendCOBId(); }, lx::kErrConfig), "Unknown CAN message type (4)");
    EXPECT_EQ(thrownMessage([&] { msg.iGetAnswerCOBId(); }, lx::kErrConfig), "Unknown CAN message type (4)");
    EXPECT_EQ(thrownMessage([&] { msg.iGetRecvType(); }, lx::kErrConfig), "CAN message has no receive type");
    // Unlike the queries above, this one does not throw for an unknown type but answers false.
    EXPECT_FALSE(msg.bIsMsgWithResponse());
}

TEST(CanMsg, SetDataZeroesTheRestAndGetDataCopiesTheStoredLength) {
    TCANMsg msg(1, 0);
    const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const unsigned char three[3] = {0xA, 0xB, 0xC};
    // Fills all eight bytes first, so that bytes left over from the longer message would show in
    // the hex string after the shorter one is set.
    msg.SetData(eight, 8, false);
    msg.SetData(three, 3, false);
    EXPECT_EQ(msg.iGetDataLength(), 3);
    EXPECT_EQ(msg.sGetHexString(), " a  b  c  0  0  0  0  0");
    unsigned char buffer[8];
    // The marker differs from both the data and zero, so a copy of the zeroed rest would be
    // noticed as well.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    msg.GetData(buffer);
    EXPECT_EQ(buffer[2], 0xC);
    EXPECT_EQ(buffer[3], 0xEE); // nothing beyond the stored length
}

TEST(CanMsg, InvalidLengthsFailAndLeaveTheMessageUnchanged) {
    TCANMsg msg(1, 0);
    const unsigned char data[9] = {0x40, 0x0A, 0x60};
    msg.SetData(data, 3, false);
    // Valid lengths are 1 to 8, so these are the values just outside both ends and a negative one.
    // The array has nine bytes so that length 9 lies within it.
    for (int length : {0, 9, -1}) {
        EXPECT_EQ(thrownMessage([&] { msg.SetData(data, length, false); }, lx::kErrConfig),
                  "Invalid data length (" + std::to_string(length) + ")");
        EXPECT_EQ(msg.iGetDataLength(), 3);
    }
    EXPECT_EQ(msg.sGetHexString(), "40  a 60  0  0  0  0  0");
    // Eight bytes of two characters, padded with a space rather than a zero, and seven separators:
    // 8 * 2 + 7 = 23.
    EXPECT_EQ(msg.sGetHexString().size(), 23u);
    unsigned char buffer[8];
    EXPECT_EQ(thrownMessage([&] { TCANMsg().GetData(buffer); }, lx::kErrConfig), "No data set");
}

TEST(CanMsg, CopiesCarryAllFields) {
    TCANMsg msg(7, CANMSG_PDO1_RX);
    const unsigned char data[2] = {0x12, 0x34};
    msg.SetData(data, 2, false);
    TCANMsg copy(msg);
    TCANMsg assigned;
    assigned = msg;
    // Copy constructor and assignment are checked alike, since a field added to the class could be
    // missed in either.
    for (const TCANMsg* m : {&copy, &assigned}) {
        EXPECT_EQ(m->iGetNodeId(), 7);
        EXPECT_EQ(m->iGetMsgType(), CANMSG_PDO1_RX);
        EXPECT_EQ(m->iGetDataLength(), 2);
        EXPECT_EQ(m->sGetHexString(), msg.sGetHexString());
    }
    // A message without data still prints eight zero bytes, although GetData refuses to read from
    // one.
    EXPECT_EQ(TCANMsg(3, 1).sGetHexString(), " 0  0  0  0  0  0  0  0");
}

TEST(CanTransfer, BaseTransferDoesNothing) {
    // The base class can be used directly: Init and SendMsg return without an error or any
    // hardware, and the channel is 0.
    TCANTransfer transfer;
    transfer.Init(250, 0x51);
    TCANMsg msg(1, 0), answer;
    transfer.SendMsg(msg, &answer, false);
    EXPECT_EQ(transfer.iGetChannel(), 0);
}

} // namespace
