// Frame building, search, check and unpacking: frames go out through a serial port over a
// pseudo-terminal, and received bytes are placed in a real port's receive FIFO.
#include "Interfac/serial/CSerialPort.h"
#include "Interfac/serial/TTransferData.h"
#include "PseudoTerminal.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

using TD = TTransferData;
using Bytes = std::vector<unsigned char>;

// Joins a real port to a pseudo-terminal and tests the two directions separately: sent frames are
// read back from the terminal, while received bytes are put straight into the port's receive FIFO,
// without a line or any timing. The terminal is declared first because the port opens its path.
class FrameFormatTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(port.IsValid()); }
    // Appends to what the FIFO already holds, so a test can deliver a frame in two parts. The copy
    // provides a writable buffer from the constant argument.
    void arrive(const Bytes& bytes) {
        Bytes copy = bytes;
        port.GetReceiveFifo()->Put(copy.data(), static_cast<int>(copy.size()));
    }
    // Builds the frame a peer sends, as the format sends it.
    Bytes frameOf(TD& format, Bytes data, unsigned char target = 0) {
        // The frame really leaves through the port and is read back from the terminal, so the
        // tests need no second frame builder. It is a normal send for the format and moves its
        // send state on.
        format.Senden(&port, data.data(), static_cast<unsigned short>(data.size()), target, TD::PM_NONE,
                      nullptr);
        // Asks for far more bytes than a frame has, so the caller need not know the frame's
        // length.
        return pty.receive(1 << 16, 50);
    }
    PseudoTerminal pty;
    CSerialPort port{pty.path().c_str()};
};

TEST(FrameChecks, CrcAndSumOfKnownData) {
    const unsigned char digits[] = "123456789";
    // 0x4B37 is the well-known check value of the Modbus CRC-16 for these nine digits; the
    // terminating zero of the string is not included.
    EXPECT_EQ(TD::crc16(digits, 9), 0x4B37);
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_EQ(TD::sum16(bytes, 3), 0x0006);
    TD format(TD::IDM_STARTBYTE, TD::FC_NONE, TD::DM_LENGTH_FIELD, TD::CM_CRC16, TD::BT_BLOCKTYPE, false);
    unsigned char copy[9];
    std::memcpy(copy, digits, 9);
    EXPECT_EQ(format.calcCheck(TD::CM_CRC16, copy, 9), 0x4B37);
    // GetCheck returns the result of the last calcCheck, so it is read before the next
    // calculation.
    EXPECT_EQ(format.GetCheck(), 0x4B37);
    EXPECT_EQ(format.calcCheck(TD::CM_UNCHECKED, copy, 9), 0);
    // 255 + 255 + 2 = 512, or 0x0200: the carry goes into the high byte and is not lost at eight
    // bits.
    const unsigned char wrap[] = {0xFF, 0xFF, 0x02};
    EXPECT_EQ(TD::sum16(wrap, 3), 0x0200);
}

TEST(FrameChecks, EightBytesAtOnceGiveTheCrcOfTheByteTable) {
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<unsigned char> bytes(300);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    // Eight start offsets cover each alignment to eight bytes. Counts go 0, 1, 2 up to 40, then
    // 77, 114 and on in steps of 37, so that short blocks, with each possible remainder after
    // groups of eight, are all compared.
    for (int start = 0; start < 8; ++start)
        for (int count = 0; start + count <= static_cast<int>(bytes.size()); count += (count < 40 ? 1 : 37))
            ASSERT_EQ(TD::crc16(bytes.data() + start, count), TD::crc16Bytewise(bytes.data() + start, count))
                << "start " << start << ", count " << count;
    const std::vector<unsigned char> ones(4096, 0xFF), zeros(4096, 0);
    EXPECT_EQ(TD::crc16(ones.data(), 4096), TD::crc16Bytewise(ones.data(), 4096));
    EXPECT_EQ(TD::crc16(zeros.data(), 4096), TD::crc16Bytewise(zeros.data(), 4096));
    const unsigned char digits[] = "123456789";
    EXPECT_EQ(TD::crc16Bytewise(digits, 9), 0x4B37);
}

TEST(FrameIds, ListOfUpToFiftyIds) {
    TD format(TD::IDM_NONE, TD::FC_NONE, TD::DM_OPEN, TD::CM_NONE, TD::BT_NONE, false);
    EXPECT_EQ(format.AddID(7), 0);
    EXPECT_EQ(format.GetID(0), 7);
    // 0xFF is the answer for an index outside the list, below it as well as above.
    EXPECT_EQ(format.GetID(1), 0xFF);
    EXPECT_EQ(format.GetID(-1), 0xFF);
    // Adds 11 to 59 behind the 7, which makes fifty IDs and fills the list; ID 12 lands at index
    // 2.
    for (int i = 1; i < 50; ++i)
        ASSERT_EQ(format.AddID(static_cast<unsigned char>(i + 10)), 0);
    EXPECT_EQ(format.AddID(99), -1);
    EXPECT_EQ(format.SearchForID(12), 2);
    // Removing an ID moves the later ones down, so indexes obtained earlier no longer fit: 13 goes
    // from index 3 to 2.
    EXPECT_EQ(format.ClearID(12), 0);
    EXPECT_EQ(format.GetID(2), 13) << "the gap is closed";
    EXPECT_EQ(format.ClearID(12), -1);
    format.ClearIDList();
    EXPECT_EQ(format.GetID(0), 0xFF);
}

TEST_F(FrameFormatTest, SendenPutsOutTheConfiguredLayout) {
    TD format(TD::IDM_STARTBYTE, TD::FC_NONE, TD::DM_LENGTH_FIELD, TD::CM_CRC16, TD::BT_BLOCKTYPE, false);
    format.SetID(0x66);
    format.SetBlockType(0xC0);
    unsigned char data[] = {0x10, 0x20, 0x30};
    // The result counts the header and the data but not the check: four and three give 7, while
    // nine bytes go out.
    EXPECT_EQ(format.Senden(&port, data, 3, 0, TD::PM_TEXT, nullptr), 7);
    const unsigned short crc = TD::crc16(data, 3);
    // The length field holds data plus check, 3 + 2 = 5. Both the length and the CRC go out low
    // byte first.
    EXPECT_EQ(pty.receive(9),
              (Bytes{0x66, 0xC0, 0x05, 0x00, 0x10, 0x20, 0x30, static_cast<unsigned char>(crc & 0xFF),
                     static_cast<unsigned char>(crc >> 8)}));
    EXPECT_EQ(format.sGetProtocolText().substr(0, 13), "\n66 C0 05 00 ");
    EXPECT_EQ(format.GetSendCount(), 1);

    TD counted(TD::IDM_STARTBYTE, TD::FC_COUNTER, TD::DM_LENGTH_FIELD, TD::CM_SUM16, TD::BT_BLOCKTYPE, true);
    counted.SetID(0xAA);
    counted.SetBlockType(0xC2);
    // The seven header bytes are start, type, counter, its complement, two length bytes and the
    // target.
    EXPECT_EQ(counted.Senden(&port, data, 3, 9, TD::PM_NONE, nullptr), 3 + 7);
    // The target 9 counts neither in the length, which stays 5, nor in the sum: 0x10 + 0x20 + 0x30
    // = 0x60.
    EXPECT_EQ(pty.receive(12), (Bytes{0xAA, 0xC2, 0x00, 0xFF, 0x05, 0x00, 9, 0x10, 0x20, 0x30, 0x60, 0x00}));
}

// Empty parts are not logged: an empty data block, or a format without header parts, must not be
// taken for a whole frame (which would read past the data block and the header).
TEST_F(FrameFormatTest, ProtocolOutputLogsOnlyThePartsThatExist) {
    TD format(TD::IDM_STARTBYTE, TD::FC_COUNTER, TD::DM_LENGTH_FIELD, TD::CM_CRC16, TD::BT_BLOCKTYPE, false);
    format.SetID(0x66);
    format.SetBlockType(0xC7);
    std::vector<unsigned char> empty; // no bytes behind the pointer at all
    // A frame without data is still sent: six header bytes are reported, the length field is 2 for
    // the check alone, and the CRC over nothing is its start value 0xFFFF.
    EXPECT_EQ(format.Senden(&port, empty.data(), 0, 0, TD::PM_TEXT, nullptr), 6);
    EXPECT_EQ(format.sGetProtocolText(), "\n66 C7 00 FF 02 00   FF FF   ");
    EXPECT_EQ(pty.receive(8, 50).size(), 8u);

    TD bare(TD::IDM_NONE, TD::FC_NONE, TD::DM_OPEN, TD::CM_NONE, TD::BT_NONE, false);
    // Allocated with exactly two bytes, so that a memory checker notices a log that reads further.
    auto data = std::make_unique<unsigned char[]>(2);
    data[0] = 0xAB;
    data[1] = 0xCD;
    EXPECT_EQ(bare.Senden(&port, data.get(), 2, 0, TD::PM_TEXT, nullptr), 2);
    EXPECT_EQ(bare.sGetProtocolText(), "AB CD   ");
    // Sending nothing also empties the protocol text; the text of the send before does not stay.
    EXPECT_EQ(bare.Senden(&port, data.get(), 0, 0, TD::PM_TEXT, nullptr), 0);
    EXPECT_EQ(bare.sGetProtocolText(), "") << "nothing at all to log";
    EXPECT_EQ(pty.receive(8, 50), (Bytes{0xAB, 0xCD}));
}

TEST_F(FrameFormatTest, LengthsThatDoNotFitTheDataMethodSendNothing) {
    TD two(TD::IDM_STARTBYTE, TD::FC_NONE, TD::DM_TWO_LENGTHS, TD::CM_NONE, TD::BT_BLOCKTYPE, false);
    // For sending, the two lengths are the only data lengths allowed. Four and eight pass and give
    // 6 and 10 with start byte and block type; five is refused with 0.
    two.SetFrameLength(4, 8);
    unsigned char data[8] = {};
    EXPECT_EQ(two.Senden(&port, data, 5, 0, TD::PM_NONE, nullptr), 0);
    EXPECT_EQ(two.Senden(&port, data, 4, 0, TD::PM_NONE, nullptr), 6);
    EXPECT_EQ(two.Senden(&port, data, 8, 0, TD::PM_NONE, nullptr), 10);
    TD fixed(TD::IDM_NONE, TD::FC_NONE, TD::DM_FIXED, TD::CM_NONE, TD::BT_NONE, false);
    fixed.SetFrameLength(4, 8);
    // The fixed method takes the second length only, so four bytes are refused here although the
    // format above accepted them.
    EXPECT_EQ(fixed.Senden(&port, data, 4, 0, TD::PM_NONE, nullptr), 0);
    EXPECT_EQ(fixed.Senden(&port, data, 8, 0, TD::PM_NONE, nullptr), 8);
    // Only the three accepted frames came out, 24 bytes in all; a refused one does not even send
    // its header.
    EXPECT_EQ(pty.receive(100, 50).size(), 6u + 10u + 8u);
}

TEST_F(FrameFormatTest, SearchSkipsNoiseAndBrokenCountersThenUnpacks) {
    TD format(TD::IDM_STARTBYTE, TD::FC_COUNTER, TD::DM_LENGTH_FIELD, TD::CM_CRC16, TD::BT_BLOCKTYPE, false);
    format.SetID(0x66);
    format.SetBlockType(0xC0);
    Bytes frame = frameOf(format, {1, 2, 3, 4});
    ASSERT_EQ(frame.size(), 2u + 2u + 2u + 4u + 2u);
    // Each start byte in the noise fails at a later test: 0x66 0x31 has the wrong type, and 0x66
    // 0xC0 0x05 0x05 lacks the complement, which would be 0xFA.
    Bytes noise = {0x00, 0x13, 0xC0, 0x66, 0x31, 0x66, 0xC0, 0x05, 0x05}; // the last has a broken counter
    Bytes stream = noise;
    stream.insert(stream.end(), frame.begin(), frame.end());
    arrive(stream);

    unsigned char buffer[64];
    unsigned char type = 0;
    int rest = -1;
    // Type 0 and target 0 accept any frame; the type found is written back.
    const int n = format.GetBuffer(&port, buffer, sizeof buffer, &type, 0, &rest);
    ASSERT_EQ(n, static_cast<int>(frame.size()));
    EXPECT_EQ(type, 0xC0);
    EXPECT_EQ(rest, -8) << "nothing left behind the frame";
    EXPECT_TRUE(format.CheckBuffer(buffer, n));
    // ExtraktData moves the data to the front of the same buffer, over the header, so the check
    // has to come before it.
    EXPECT_EQ(format.ExtraktData(buffer, n), 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(port.GetReceiveFifo()->GetCount(), 0);
}

TEST_F(FrameFormatTest, FramesOfAnotherTypeOrTargetStayAndIncompleteFramesWait) {
    TD format(TD::IDM_STARTBYTE, TD::FC_NONE, TD::DM_LENGTH_FIELD, TD::CM_SUM16, TD::BT_BLOCKTYPE, true);
    format.SetID(0xAA);
    format.SetBlockType(0xC5);
    Bytes frame = frameOf(format, {9, 8, 7}, 4);
    unsigned char buffer[64];

    // Five bytes are the complete header with the target but no data. The length is already known,
    // and GetBuffer must leave them in the FIFO until the rest arrives.
    arrive(Bytes(frame.begin(), frame.begin() + 5));
    unsigned char type = 0;
    EXPECT_EQ(format.GetBuffer(&port, buffer, sizeof buffer, &type, 4, nullptr), 0) << "cut frame: wait";
    arrive(Bytes(frame.begin() + 5, frame.end()));

    // Asking for another type returns 0 but overwrites the variable with the waiting type, so it
    // has to be set again before the next call.
    type = 0xC6;
    EXPECT_EQ(format.GetBuffer(&port, buffer, sizeof buffer, &type, 4, nullptr), 0);
    EXPECT_EQ(type, 0xC5) << "the type at the front is reported";
    type = 0;
    EXPECT_EQ(format.GetBuffer(&port, buffer, sizeof buffer, &type, 3, nullptr), 0) << "for target 4";
    // Neither refusal took a byte: all ten are still there for the call with the right target.
    EXPECT_EQ(port.GetReceiveFifo()->GetCount(), static_cast<int>(frame.size()));
    const int n = format.GetBuffer(&port, buffer, sizeof buffer, &type, 4, nullptr);
    ASSERT_EQ(n, static_cast<int>(frame.size()));
    EXPECT_TRUE(format.CheckBuffer(buffer, n));
    EXPECT_EQ(format.ExtraktData(buffer, n), 3);
    EXPECT_EQ(buffer[0], 9);
}

TEST_F(FrameFormatTest, BadFramesFailTheirCheckWithoutReadingPastTheBuffer) {
    TD format(TD::IDM_STARTBYTE, TD::FC_NONE, TD::DM_LENGTH_FIELD, TD::CM_CRC16, TD::BT_BLOCKTYPE, false);
    format.SetID(0x66);
    format.SetBlockType(0xC0);
    const Bytes good = frameOf(format, {1, 2, 3, 4, 5, 6});
    // One way to damage a good frame. The function changes a fresh copy, so the cases do not add
    // up.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
    } cases[] = {
        {"flipped data bit", [](Bytes& f) { f[5] ^= 0x10; }},
        {"flipped check bit", [](Bytes& f) { f.back() ^= 0x01; }},
        {"start byte says sum", [](Bytes& f) { f[0] = 0xAA; }},
        {"length one short",
         [](Bytes& f) {
             // The good length is 8, six data bytes and the check. With 7 and the last byte gone,
             // length and size agree again, but the check is now taken one byte too early.
             f[2] -= 1;
             f.pop_back();
         }},
        {"length beyond the buffer",
         [](Bytes& f) {
             // A length of 65535 must not lead past the 16-byte buffer.
             f[2] = 0xFF;
             f[3] = 0xFF;
         }},
        {"length below the check",
         [](Bytes& f) {
             // A length of 1 is less than the two check bytes, so subtracting them would give a
             // negative data count.
             f[2] = 1;
             f.resize(5);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what an earlier case left behind, which would otherwise be found in front of
        // this frame.
        port.ClearFifo(CPortTransfer::dirReceive);
        Bytes frame = good;
        c.spoil(frame);
        arrive(frame);
        std::vector<unsigned char> buffer(16);
        unsigned char type = 0;
        const int n = format.GetBuffer(&port, buffer.data(), 16, &type, 0, nullptr);
        // GetBuffer still hands over the damaged frame; telling good from bad is the task of
        // CheckBuffer, so callers need both.
        ASSERT_GT(n, 0);
        ASSERT_LE(n, 16);
        buffer.resize(static_cast<std::size_t>(n)); // the sanitizers see any read past the frame
        EXPECT_FALSE(format.CheckBuffer(buffer.data(), n));
        EXPECT_LE(format.ExtraktData(buffer.data(), n), n);
    }
    Bytes frame = good;
    // The undamaged frame passes, so the failures above come from the damage and not from the
    // format's settings.
    EXPECT_TRUE(format.CheckBuffer(frame.data(), static_cast<int>(frame.size())));
    EXPECT_FALSE(format.CheckBuffer(frame.data(), 1));
    EXPECT_EQ(format.ExtraktData(frame.data(), 1), 0);
}

TEST_F(FrameFormatTest, OverflowClearsTheFifo) {
    TD format(TD::IDM_STARTBYTE, TD::FC_NONE, TD::DM_LENGTH_FIELD, TD::CM_CRC16, TD::BT_BLOCKTYPE, false);
    // 9000 bytes are more than the 8191 the FIFO can hold, so Put leaves error 2 behind.
    Bytes flood(9000, 0x66);
    arrive(flood);
    ASSERT_EQ(port.GetReceiveFifo()->GetError(), 2);
    unsigned char buffer[16];
    // After an overflow the stream has a gap, so GetBuffer drops all that is stored and clears the
    // error with it, even though the bytes look like start bytes. Reception can then begin afresh.
    EXPECT_EQ(format.GetBuffer(&port, buffer, sizeof buffer, nullptr, 0, nullptr), -1);
    EXPECT_EQ(port.GetReceiveFifo()->GetCount(), 0);
    EXPECT_EQ(port.GetReceiveFifo()->GetError(), 0);
}

TEST_F(FrameFormatTest, FixedAndOpenFramesAndLengthsByBitSeven) {
    // Frames of two lengths: the receiver's lengths include the check; bit 7 of byte 1 (here the
    // first data byte, set by the peer) picks the long one.
    TD two(TD::IDM_STARTBYTE, TD::FC_NONE, TD::DM_TWO_LENGTHS, TD::CM_SUM16, TD::BT_NONE, false);
    // The lengths count data and check but not the start byte, so frames of 5 and 7 come out as 6
    // and 8 bytes.
    two.SetFrameLength(3 + 2, 5 + 2);
    // Two frames in a row: 1 + 2 + 3 gives the sum 6, and 0x81 + 1 + 1 + 1 + 1 gives 0x85. The
    // first data byte 0x01 has bit 7 clear and selects the short length; 0x81 selects the long
    // one.
    arrive({0xAA, 1, 2, 3, 6, 0, 0xAA, 0x81, 1, 1, 1, 1, 0x85, 0});
    unsigned char buffer[32];
    int n = two.GetBuffer(&port, buffer, sizeof buffer, nullptr, 0, nullptr);
    ASSERT_EQ(n, 6);
    EXPECT_TRUE(two.CheckBuffer(buffer, n));
    EXPECT_EQ(two.ExtraktData(buffer, n), 3);
    n = two.GetBuffer(&port, buffer, sizeof buffer, nullptr, 0, nullptr);
    ASSERT_EQ(n, 8);
    EXPECT_TRUE(two.CheckBuffer(buffer, n));
    EXPECT_EQ(two.ExtraktData(buffer, n), 5);
    EXPECT_EQ(buffer[0], 0x81);

    // Without start byte, length or check, nothing marks where a frame ends, so the reader's
    // timing decides what belongs together.
    TD open(TD::IDM_NONE, TD::FC_NONE, TD::DM_OPEN, TD::CM_UNCHECKED, TD::BT_NONE, false);
    arrive({5, 6, 7});
    n = open.GetBuffer(&port, buffer, sizeof buffer, nullptr, 0, nullptr);
    EXPECT_EQ(n, 3) << "an open frame is whatever has arrived";
    EXPECT_TRUE(open.CheckBuffer(buffer, n));
    EXPECT_EQ(open.ExtraktData(buffer, n), 3);
}

} // namespace
