// The acknowledged exchange with both ends on serial ports joined by a null-modem relay, which
// corrupts, drops, adds or cuts bytes on their way.
#include "Interfac/serial/CSerialPort.h"
#include "Interfac/serial/TCommunication.h"
#include "NullModem.h"

#include <future>
#include <gtest/gtest.h>

namespace {

using TD = TTransferData;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// One end of the line: a real serial port, the frame format and the acknowledged link over both.
// The link holds pointers to the two members before it, so port and format must stay declared
// ahead of it; they are then built first and destroyed last.
struct End {
    // This format adds nine bytes to the data: start byte, block type, counter and its complement,
    // two length bytes, target, and two CRC bytes. Data therefore starts at index 7, and ten data
    // bytes travel as 19.
    explicit End(const std::string& path)
        : port(path.c_str()), format(TD::IDM_STARTBYTE, TD::FC_COUNTER, TD::DM_LENGTH_FIELD, TD::CM_CRC16,
                                     TD::BT_BLOCKTYPE, true),
          link(&port, &format) {
        // The receiver gives up on a frame (and answers NAK) before the sender's time-out ends.
        link.SetSendTimeOutACK(300);
        link.SetReceiveTimeOutACK(400);
    }
    CSerialPort port;
    TD format;
    TCommunication link;
};

class CommunicationTest : public ::testing::Test {
protected:
    // The ends open their ports as members, before this runs, so a failed open shows up here and
    // stops the test before its body starts.
    void SetUp() override {
        ASSERT_TRUE(modem.ok());
        ASSERT_TRUE(a.port.IsValid());
        ASSERT_TRUE(b.port.IsValid());
        ASSERT_EQ(a.port.SetEmpfangen(), 0);
        ASSERT_EQ(b.port.SetEmpfangen(), 0);
    }
    // B reads one frame, acknowledging it, while A sends.
    std::future<int> receiveAtB(Bytes& into, bool sendAck = true, unsigned char type = 0) {
        // The buffer is captured by reference and must outlive the future. The tests declare the
        // buffer first, so the future is destroyed first, and its destructor waits for the thread.
        return std::async(std::launch::async, [this, &into, sendAck, type] {
            // ReadBlock returns 0 while no matching frame is there, so it is asked again for up to
            // three seconds. A length or -1 ends the loop at once; 0 from the whole call means
            // that nothing came in time.
            for (auto deadline = Clock::now() + std::chrono::seconds(3); Clock::now() < deadline;) {
                // Set anew in each round, because ReadBlock overwrites it with the type found at
                // the front of the FIFO.
                unsigned char blockType = type;
                const int n = b.link.ReadBlock(into.data(), static_cast<int>(into.size()), false, sendAck,
                                               &blockType, 5);
                if (n != 0)
                    return n;
            }
            return 0;
        });
    }
    static Bytes payload(int n) {
        Bytes bytes(static_cast<std::size_t>(n));
        // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a lost or
        // shifted byte shows in the comparison: 1, 8, 15 and so on, with index 37 giving 260,
        // stored as 4.
        for (int i = 0; i < n; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7 + 1);
        return bytes;
    }
    NullModem modem;
    // The ends open the paths of the modem's pseudo-terminals, so the modem is declared before
    // them; on destruction the ports close before the relay stops.
    End a{modem.pathA()};
    End b{modem.pathB()};
};

TEST_F(CommunicationTest, AcknowledgedBlockArrivesWhole) {
    Bytes sent = payload(1000), got(1000);
    // The reader has to run before the write starts, because WriteBlock with acknowledgement
    // blocks until B answers or the time-out ends.
    auto reader = receiveAtB(got);
    EXPECT_EQ(a.link.WriteBlock(sent.data(), 1000, 5, true, 0xC0), 1000);
    EXPECT_EQ(reader.get(), 1000);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(a.link.IsSomethingToReceive(), 0) << "the acknowledgement was taken";
}

TEST_F(CommunicationTest, AReadReturnsTheDataLengthAlsoWhenFewerBytesFit) {
    Bytes sent = payload(5), got(4);
    auto reader = receiveAtB(got);
    EXPECT_EQ(a.link.WriteBlock(sent.data(), 5, 5, true, 0xC0), 5);
    EXPECT_EQ(reader.get(), 5) << "the frame's data length";
    EXPECT_EQ(got, Bytes(sent.begin(), sent.begin() + 4)) << "only count bytes copied";
}

// Frames up to the receive FIFO's size (8192 bytes, one kept free) complete at once, also when they
// fill more than three quarters of it.
TEST_F(CommunicationTest, FramesNearlyAsLargeAsTheReceiveFifoPass) {
    // These frames pass the relay in several pieces of at most 4096 bytes, so both ends get more
    // time than the fixture's 300 and 400 ms.
    a.link.SetSendTimeOutACK(2000);
    b.link.SetReceiveTimeOutACK(4000);
    std::atomic<int> frames{0};
    // Counts frame starts, not pieces: a later piece of the same frame must not count, so the
    // start byte and the complementary counter pair are both tested. The counter is atomic because
    // the hook runs on the relay thread.
    modem.setHook([&](int direction, Bytes& bytes) {
        if (direction == 0 && bytes.size() >= 4 && bytes[0] == 0x66 &&
            bytes[3] == static_cast<unsigned char>(~bytes[2]))
            ++frames;
    });
    // With nine bytes of framing, 6200 becomes 6209, just above three quarters of the FIFO (6144),
    // and 8182 becomes 8191, the most it can hold.
    for (int size : {6200, 7000, 8182}) {
        SCOPED_TRACE(size);
        Bytes sent = payload(size), got(static_cast<std::size_t>(size));
        auto reader = receiveAtB(got);
        EXPECT_EQ(a.link.WriteBlock(sent.data(), size, 5, true, 0xC0), size);
        EXPECT_EQ(reader.get(), size);
        EXPECT_EQ(got, sent);
    }
    EXPECT_EQ(frames.load(), 3) << "each frame sent once: none was refused or sent again";
}

TEST_F(CommunicationTest, CorruptedFrameIsRefusedAndSentAgain) {
    std::atomic<int> frames{0};
    modem.setHook([&](int direction, Bytes& bytes) {
        // The counter moves only for pieces that begin with the start byte, and only the first of
        // them is spoiled, so the repeated frame gets through. For a 209-byte frame in one piece,
        // index 104 lies inside the data.
        if (direction == 0 && !bytes.empty() && bytes[0] == 0x66 && frames++ == 0)
            bytes[bytes.size() / 2] ^= 0x04; // one flipped bit in the first frame
    });
    Bytes sent = payload(200), got(200);
    auto reader = receiveAtB(got);
    EXPECT_EQ(a.link.WriteBlock(sent.data(), 200, 5, true, 0xC0), 200);
    EXPECT_EQ(reader.get(), 200);
    EXPECT_EQ(got, sent);
    EXPECT_GE(frames.load(), 2) << "answered with NAK, then sent again";
}

TEST_F(CommunicationTest, NoiseBetweenFramesIsSkipped) {
    modem.setHook([](int direction, Bytes& bytes) {
        // In front of each frame start: start byte, block type and a matching counter pair.
        const bool frameStart = bytes.size() >= 4 && bytes[0] == 0x66 && bytes[1] == 0xC0 &&
                                bytes[3] == static_cast<unsigned char>(~bytes[2]);
        // The noise holds the block type 0xC0 but no start byte 0x66, so the receiver has to drop
        // five bytes before the frame begins.
        if (direction == 0 && frameStart)
            bytes.insert(bytes.begin(), {0x00, 0xC0, 0x55, 0x13, 0xFE});
    });
    // The same links serve all three rounds, so bytes left over from one round would disturb the
    // next.
    for (int round = 0; round < 3; ++round) {
        Bytes sent = payload(50 + round), got(50 + round);
        auto reader = receiveAtB(got);
        EXPECT_EQ(a.link.WriteBlock(sent.data(), static_cast<int>(sent.size()), 5, true, 0xC0),
                  static_cast<int>(sent.size()));
        EXPECT_EQ(reader.get(), static_cast<int>(sent.size()));
        EXPECT_EQ(got, sent);
    }
}

TEST_F(CommunicationTest, LostAcknowledgementEndsTheSendAfterItsTimeOut) {
    modem.setHook([](int direction, Bytes& bytes) {
        // Whatever B answers is dropped, while the data from A to B passes untouched.
        if (direction == 1)
            bytes.clear();
    });
    Bytes sent = payload(20), got(20);
    auto reader = receiveAtB(got);
    const auto start = Clock::now();
    // Here -1 means unconfirmed, not undelivered: B still returns the 20 bytes below. A caller
    // that repeats the block after -1 may deliver it twice.
    EXPECT_EQ(a.link.WriteBlock(sent.data(), 20, 5, true, 0xC0), -1);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(3)) << "no hang past the time-out";
    EXPECT_EQ(reader.get(), 20) << "the receiver had the block";
    EXPECT_EQ(a.link.IsSomethingToReceive(), 0);
}

TEST_F(CommunicationTest, UnconfirmedAndUnacknowledgedBlocks) {
    Bytes sent = payload(30), got(30);
    auto reader = receiveAtB(got, true);
    EXPECT_EQ(a.link.WriteBlock(sent.data(), 30, 5, false, 0xC7), 30);
    EXPECT_EQ(reader.get(), 30);
    EXPECT_EQ(got, sent);
    // B has finished its read by now, so an acknowledgement would already be on its way; 100 ms
    // without a byte shows that none was sent, although the reader asked for one.
    EXPECT_EQ(a.port.WaitForData(1, 100), 0) << "0xC7 is never acknowledged";

    auto plain = receiveAtB(got, false);
    EXPECT_EQ(a.link.WriteBlock(sent.data(), 30, 0, false, 0xC0), 30) << "target 0 reaches any receiver";
    EXPECT_EQ(plain.get(), 30);
}

TEST_F(CommunicationTest, ABadFrameWithoutAcknowledgementIsReported) {
    modem.setHook([](int direction, Bytes& bytes) {
        // Index 8 is the second data byte. The header stays intact, so the frame is found with its
        // right length and only the CRC fails.
        if (direction == 0 && bytes.size() > 8)
            bytes[8] ^= 0xFF;
    });
    Bytes sent = payload(30), got(30);
    auto reader = receiveAtB(got, false);
    EXPECT_EQ(a.link.WriteBlock(sent.data(), 30, 5, false, 0xC0), 30);
    EXPECT_EQ(reader.get(), -1);
}

TEST_F(CommunicationTest, FarEndClosingMidFrameEndsTheReadInTime) {
    modem.setHook([&](int direction, Bytes& bytes) {
        // Leaves the seven header bytes and three data bytes, while the length field still
        // announces the full 100 bytes and the CRC.
        if (direction == 0 && bytes.size() > 10)
            bytes.resize(10); // the rest of the frame never comes
    });
    Bytes sent = payload(100), got(100);
    EXPECT_EQ(a.link.WriteBlock(sent.data(), 100, 5, false, 0xC0), 100);
    // Waits until the ten bytes are in, so that the read below begins with a partial frame and not
    // with an empty FIFO.
    ASSERT_EQ(b.port.CPortTransfer::WaitForData(10, 2000), 10);
    // The short delay lets ReadBlock start waiting for the rest before the line goes.
    std::thread cutter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        modem.cut();
    });
    const auto start = Clock::now();
    unsigned char type = 0;
    EXPECT_EQ(b.link.ReadBlock(got.data(), 100, false, true, &type, 5), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6)) << "seven attempts of half the time-out at most";
    // A thread must be joined before its object is destroyed, or the program terminates; only
    // non-fatal checks stand between its start and this line.
    cutter.join();
    EXPECT_FALSE(b.port.IsValid());
    EXPECT_EQ(a.link.WriteBlock(sent.data(), 100, 5, true, 0xC0), -1) << "the line is gone";
}

TEST_F(CommunicationTest, ReadOfAnotherBlockTypeLeavesTheFrame) {
    Bytes sent = payload(10), got(10);
    EXPECT_EQ(a.link.WriteBlock(sent.data(), 10, 5, false, 0xC2), 10);
    // Ten data bytes and nine of framing make 19, so the whole frame is there before the first
    // read and a result of 0 cannot mean that it is incomplete.
    ASSERT_GT(b.port.CPortTransfer::WaitForData(19, 2000), 0);
    unsigned char type = 0xC5;
    EXPECT_EQ(b.link.ReadBlock(got.data(), 10, false, false, &type, 5), 0);
    EXPECT_EQ(type, 0xC2);
    // The refused read left 0xC2 in the type variable, so this second call asks for just the type
    // that is waiting and takes the frame.
    EXPECT_EQ(b.link.ReadBlock(got.data(), 10, false, false, &type, 5), 10);
    EXPECT_EQ(got, sent);
}

} // namespace
