/*
 * Checks how CANopen SDO messages are turned into bytes and back, with no bus or driver involved.
 * Requests are built through the message and segment classes and compared as hex text; answers are
 * made from raw bytes and read through the getters. The first byte carries the direction, size and
 * flags, so most expectations follow from its bits, and the values after it are stored low byte
 * first.
 */
#include "Interfac/CAN/TCANOpenMsg.h"
#include "Interfac/CAN/TCANOpenSDOSegment.h"
#include "tests/Interfac/can/CanTestSupport.h"

namespace {

using testsupport::thrownMessage;

// Pads the given bytes with zeros to a full frame. The local array holds eight bytes, so a longer
// list must not be passed.
TCANOpenMsg response(std::initializer_list<unsigned char> bytes) {
    unsigned char data[8] = {};
    std::copy(bytes.begin(), bytes.end(), data);
    TCANOpenMsg msg(3, CANMSG_SDO_RESPONSE);
    msg.SetData(data, 8, true);
    return msg;
}

TEST(CanOpenMsg, DecodesTheResponseCommandByte) {
    struct Case {
        unsigned char command;
        int upload, dataType, arrayLength;
    };
    // The top three bits give the direction, with 010 meaning upload. Bits 2 and 3 count the
    // unused data bytes when bit 1 marks an expedited transfer: 0x4B has two unused, which leaves
    // 16 bits. 0x41 has bit 1 clear and bit 0 set, so its data is a size, E8 03 = 1000; 0x42
    // states no size and yields no type.
    const Case cases[] = {
        {0x4F, 1, CANOPEN_DT_8BIT, 0},  {0x4B, 1, CANOPEN_DT_16BIT, 0},        {0x47, 1, CANOPEN_DT_24BIT, 0},
        {0x43, 1, CANOPEN_DT_32BIT, 0}, {0x41, 1, CANOPEN_DT_SEGMENTED, 1000}, {0x42, 1, CANOPEN_DT_NONE, 0},
        {0x60, 0, CANOPEN_DT_NONE, 0},  {0x80, 0, CANOPEN_DT_NONE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        TCANOpenMsg msg = response({c.command, 0x41, 0x60, 0, 0xE8, 0x03, 0, 0});
        EXPECT_EQ(msg.iGetDirection(), c.upload);
        EXPECT_EQ(msg.iGetDataType(), c.dataType);
        EXPECT_EQ(msg.iGetArrayLength(), c.arrayLength);
        EXPECT_EQ(msg.bIsError(), c.command == 0x80);
    }
}

TEST(CanOpenMsg, ValuesAreLittleEndianAndNotSignExtended) {
    EXPECT_EQ(response({0x4F, 0, 0, 0, 0xFF}).lGetValue(), 255);
    EXPECT_EQ(response({0x4B, 0, 0, 0, 0xFF, 0xFF}).lGetValue(), 65535);
    // Four bytes fill the signed 32-bit range, so this pattern reads as -1, while the shorter ones
    // above stay positive.
    EXPECT_EQ(response({0x43, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}).lGetValue(), -1);
    EXPECT_EQ(response({0x43, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}).ulGetValue(), 0x12345678ul);
    // A zero byte is skipped and does not end the text.
    EXPECT_EQ(response({0x43, 0, 0, 0, 'a', 0, 'b', 'c'}).sGetString(), "abc");
    EXPECT_EQ(thrownMessage(
                  [] {
                      response({0x41, 0, 0, 0, 10}).ulGetValue();
                  },
                  lx::kErrConfig),
              "CANOpen data type (4) is not a scalar");
    EXPECT_EQ(thrownMessage([] { TCANOpenMsg().ulGetValue(); }, lx::kErrConfig), "No data");
}

TEST(CanOpenMsg, BuildsRequests) {
    TCANOpenMsg read(3, CANMSG_SDO_REQUEST);
    read.InitProtocol(1, 0x6041, 0, CANOPEN_DT_8BIT, 0);
    EXPECT_EQ(read.sGetHexString(), "40 41 60  0  0  0  0  0");
    TCANOpenMsg write(3, CANMSG_SDO_REQUEST);
    // 1000 is 0x3E8, stored as e8 3. The length of 6 is the four bytes of command and object plus
    // two of data, although the hex text shows all eight.
    write.SetValue(0x6060, 0, CANOPEN_DT_16BIT, 1000ul);
    EXPECT_EQ(write.sGetHexString(), "2b 60 60  0 e8  3  0  0");
    EXPECT_EQ(write.iGetDataLength(), 6);
    write.SetValue(0x607A, 0, CANOPEN_DT_32BIT, -2l);
    EXPECT_EQ(write.sGetHexString(), "23 7a 60  0 fe ff ff ff");
    // Only the low byte of 0x1FF fits, so it is cut to ff without an error, and the bytes left
    // from the 32-bit value before are cleared.
    write.SetValue(0x6060, 0, CANOPEN_DT_8BIT, 0x1FFul);
    EXPECT_EQ(write.sGetHexString(), "2f 60 60  0 ff  0  0  0");
    TCANOpenMsg segmented(3, CANMSG_SDO_REQUEST);
    segmented.InitProtocol(0, 0x2000, 1, CANOPEN_DT_SEGMENTED, 1000);
    EXPECT_EQ(segmented.sGetHexString(), "21  0 20  1 e8  3  0  0");
    for (int bad : {int(CANOPEN_DT_24BIT), 7}) {
        TCANOpenMsg msg(3, CANMSG_SDO_REQUEST);
        EXPECT_EQ(thrownMessage([&] { msg.SetValue(0x6060, 0, bad, 1ul); }, lx::kErrConfig),
                  "Ungültiger Datentyp");
        // A refused type leaves the message without data.
        EXPECT_EQ(msg.iGetDataLength(), 0);
    }
}

TEST(CanOpenMsg, AssignmentDecodesTheCopiedData) {
    TCANOpenMsg source(3, CANMSG_SDO_REQUEST);
    source.InitProtocol(0, 0x2000, 1, CANOPEN_DT_SEGMENTED, 10); // command 0x21: decodes as size-indicated
    TCANOpenMsg copy;
    copy = source;
    EXPECT_EQ(copy.iGetDataType(), CANOPEN_DT_SEGMENTED);
    EXPECT_EQ(copy.iGetArrayLength(), 10);
    EXPECT_EQ(copy.iGetDirection(), 0);
}

TEST(CanOpenSegment, BuildsAndReadsSegments) {
    TCANOpenSDOSegment upload(3, 1);
    EXPECT_EQ(upload.sGetHexString(), "60  0  0  0  0  0  0  0");
    // Toggling flips bit 0x10 of the command, which must alternate from one segment to the next.
    upload.ToggleBit();
    EXPECT_EQ(upload.sGetHexString(), "70  0  0  0  0  0  0  0");
    EXPECT_EQ(upload.iGetSendCOBId(), 0x603);

    TCANOpenSDOSegment download(3, 0);
    download.SetSegData("abc", 3, true, true);
    // The command is 0x10 for the toggle, plus 4 unused bytes shifted left by one, plus 1 for the
    // last segment: 16 + 8 + 1 = 0x19.
    EXPECT_EQ(download.sGetHexString(), "19 61 62 63  0  0  0  0");
    download.SetSegData("1234567", 7, false, false);
    EXPECT_EQ(download.sGetHexString(), " 0 31 32 33 34 35 36 37");
    EXPECT_EQ(download.iGetDataLength(), 8);
    for (int bad : {0, 8})
        EXPECT_EQ(thrownMessage([&] { download.SetSegData("12345678", bad, false, false); }, lx::kErrConfig),
                  "Invalid Segment data length (" + std::to_string(bad) + ")");

    TCANOpenSDOSegment answer;
    const unsigned char last3[8] = {0x19, 'x', 'y', 'z'};
    answer.SetData(last3, 8, true);
    // Seven bytes are the most a segment carries. No terminator is counted, so the text is built
    // from the returned length.
    char buffer[7];
    int length = 0;
    bool last = false;
    answer.GetSegData(buffer, length, last);
    EXPECT_EQ(length, 3);
    EXPECT_TRUE(last);
    EXPECT_EQ(std::string(buffer, 3), "xyz");

    const unsigned char abort[8] = {0x80, 0, 0x20, 0, 0, 0, 2, 6};
    answer.SetData(abort, 8, true);
    EXPECT_TRUE(answer.bIsError());
    EXPECT_EQ(thrownMessage([&] { answer.GetSegData(buffer, length, last); }, lx::kErrConfig),
              "CANOpen: Protocol has no segment data (80  0 20  0  0  0  2  6)");
}

} // namespace
