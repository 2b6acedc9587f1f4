// The PCI port against the simulated board of the stand-in bridge library: its communication
// thread, the block exchange on both local bus layouts, and what it does with bad input and
// failing transfers.
#include "Interfac/pci/TPCI_Port.h"
#include "tests/Interfac/pci/PciTestSupport.h"

#include <algorithm>
#include <random>

namespace {

using namespace std::chrono_literals;
using pcitest::eventually;
using pcitest::thrownMessage;

// The fixed seed makes the bytes the same in every run, so a failed comparison can be repeated.
std::vector<unsigned char> randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(generator());
    return bytes;
}

// Adds the two ends of a byte stream to the PCI fixture. The helpers work on the port's FIFOs from
// the test's side, while the port's own thread moves the blocks to and from the board.
class PciPort : public pcitest::PciTest {
protected:
    // Feeds the send FIFO as fast as it takes the bytes.
    static void send(TPCI_Port& port, const std::vector<unsigned char>& bytes) {
        // A piece of 1000 bytes is larger than a block of 250, so the port has to split it.
        constexpr std::size_t kChunk = 1000;
        for (std::size_t done = 0; done < bytes.size();) {
            const int count = static_cast<int>(std::min(kChunk, bytes.size() - done));
            // The loop moves on when the whole piece was accepted; any other return counts as
            // nothing taken, and the same piece is offered again a millisecond later. The cast is
            // needed because WriteBlock takes a pointer to non-const bytes.
            if (port.WriteBlock(const_cast<unsigned char*>(bytes.data()) + done, count, 0) == count)
                done += static_cast<std::size_t>(count);
            else
                std::this_thread::sleep_for(1ms);
        }
    }

    // Collects up to count bytes and gives up after 20 s, so the result can be short and callers
    // compare it with what they expect. It takes no more than count, which leaves surplus bytes in
    // the FIFO for settledCount to find.
    static std::vector<unsigned char> receive(TPCI_Port& port, std::size_t count) {
        std::vector<unsigned char> bytes;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            const int want = static_cast<int>(std::min<std::size_t>(count - bytes.size(), 4096));
            // The wait may report more than was asked for; the limit keeps the read within the
            // bytes still missing. The slices of 100 let the loop look at its deadline again.
            const int available = std::min(port.WaitForData(want, 100), want);
            std::vector<unsigned char> piece(static_cast<std::size_t>(available));
            const int n = port.GetReceiveFifo()->Get(piece.data(), available);
            // Only the n bytes that Get delivered are appended, whatever was announced before.
            bytes.insert(bytes.end(), piece.begin(), piece.begin() + n);
        }
        return bytes;
    }

    // Lets the board and the thread run a while and returns what arrived in that time.
    static int settledCount(TPCI_Port& port) {
        // A block sent twice or a late one needs time to show up; a count taken at once could miss
        // it.
        std::this_thread::sleep_for(50ms);
        return port.GetReceiveFifo()->GetCount();
    }
};

TEST_F(PciPort, EchoesBytesBothWaysOnBothBusLayouts) {
    for (unsigned char busType : {2, 1}) {
        SCOPED_TRACE(static_cast<int>(busType));
        // The reset comes first, then the bus type and the echo, and the port is started last, so
        // that it meets a board that is already set up for this round.
        board.reset();
        board.setBusType(busType);
        board.setEcho(1);
        // 65536 bytes need at least 263 blocks of 250. The bus type is the seed, so bytes left
        // over from the first round could not pass for those of the second.
        const auto outgoing = randomBytes(64 * 1024, busType);
        TPCI_Port port(busType);
        ASSERT_TRUE(port.PCICommunicationStart(0));
        EXPECT_TRUE(port.GetThreadState());
        EXPECT_TRUE(port.IsValid());
        // Sending runs on its own thread so that the receive side is emptied at the same time; 64
        // KB pushed in first would depend on the FIFOs being able to hold them.
        std::thread sender([&] { send(port, outgoing); });
        const auto echoed = receive(port, outgoing.size());
        sender.join();
        EXPECT_TRUE(echoed == outgoing) << echoed.size() << " bytes came back";
        // Nothing may follow the last echoed byte: a block transferred twice would show here,
        // since the comparison above stops at the expected size.
        EXPECT_EQ(settledCount(port), 0);
        EXPECT_EQ(port.ulGetRefusedLengthCount(), 0u);
        EXPECT_EQ(port.ulGetTransferErrorCount(), 0u);
        EXPECT_EQ(port.GetReceiveFifo()->GetError(), 0);
        port.PCICommunicationStop();
        EXPECT_FALSE(port.GetThreadState());
        EXPECT_FALSE(port.IsValid());
        // Stopping the port has to close the device on the board's side as well, not just end the
        // thread.
        EXPECT_EQ(board.isOpen(), 0u);
    }
}

TEST_F(PciPort, BlocksTheBoardProducesArriveInOrderAndComplete) {
    board.setProduction(100, 2000);
    TPCI_Port port;
    ASSERT_TRUE(port.PCICommunicationStart(0));
    const auto bytes = receive(port, 5000);
    port.PCICommunicationStop();
    ASSERT_EQ(bytes.size(), 5000u);
    // The bytes count up modulo 256 across the block borders, so byte 256 is 0 again. A lost or
    // repeated block of 100 bytes shifts the pattern and fails at the first byte after it.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], static_cast<unsigned char>(i)) << "at " << i;
}

TEST_F(PciPort, BoardAnnouncingBlocksAsFastAsItMayLosesNone) {
    // The board announces its next block as soon as the host has taken the last one.
    board.setProduction(250, 1e6);
    TPCI_Port port;
    ASSERT_TRUE(port.PCICommunicationStart(0));
    // 500000 bytes, at 250 a block, are 2000 blocks, enough for the thread to meet an announcement
    // at many different points of its cycle.
    const auto bytes = receive(port, 250 * 2000);
    port.PCICommunicationStop();
    ASSERT_EQ(bytes.size(), 250u * 2000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], static_cast<unsigned char>(i)) << "at " << i;
}

TEST_F(PciPort, NextLengthIsNotClearedWithTheLastOne) {
    // Slow mailbox writes hold the doorbell thread between reading mailbox 2 and clearing it.
    board.delay("LX_PlxRegisterMailboxWrite", 20);
    TPCI_Port port;
    ASSERT_TRUE(port.PCICommunicationStart(0));
    // 1500 bytes make six full blocks, so further lengths are due while a clearing write is still
    // held up. If such a length were wiped with the old one, its block would be missing and
    // receive would come back short.
    const auto bytes = randomBytes(250 * 6, 10);
    board.postBlock(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_TRUE(receive(port, bytes.size()) == bytes);
    // The delay is lifted before the stop, because closing the device writes a mailbox too.
    board.delay("LX_PlxRegisterMailboxWrite", 0);
    port.PCICommunicationStop();
}

TEST_F(PciPort, EachBlockIsTakenOnce) {
    const auto block = randomBytes(10, 3);
    TPCI_Port port;
    ASSERT_TRUE(port.PCICommunicationStart(0));
    board.postBlock(block.data(), 10);
    EXPECT_TRUE(receive(port, 10) == block);
    // A length that stayed in place after its block was taken would make the thread fetch the same
    // ten bytes again, and they would be counted here.
    EXPECT_EQ(settledCount(port), 0);
    EXPECT_EQ(board.blocksToHost(), 1u);
    port.PCICommunicationStop();
}

TEST_F(PciPort, LengthBeyondTheBlockIsRefusedAndCountedAndTheExchangeGoesOn) {
    // 251 is the first length too large, 500 the local size of a full word-wide block. The last
    // two have the top bit set and would be negative as signed 32-bit numbers, so a check for an
    // upper limit alone would let them through.
    for (std::uint32_t length : {251u, 500u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        board.reset();
        TPCI_Port port;
        ASSERT_TRUE(port.PCICommunicationStart(0));
        const auto refused = randomBytes(20, 4);
        const auto good = randomBytes(30, 5);
        // The forced length has to be set before the posts so that it falls on the first block;
        // the second goes out with its true length of 30.
        board.forceNextLength(length);
        board.postBlock(refused.data(), 20);
        board.postBlock(good.data(), 30);
        // The 20 bytes of the refused block must not appear in front of the good ones, and the
        // good block proves that the refusal did not stall the handshake.
        EXPECT_TRUE(receive(port, 30) == good);
        EXPECT_EQ(settledCount(port), 0);
        EXPECT_EQ(port.ulGetRefusedLengthCount(), 1u);
        port.PCICommunicationStop();
    }
}

TEST_F(PciPort, FailedTransfersKeepTheBytesAndAreTriedAgain) {
    board.setEcho(1);
    TPCI_Port port;
    ASSERT_TRUE(port.PCICommunicationStart(0));
    // Every transfer of both directions fails a few times on the way.
    board.fail("LX_PlxDmaSglTransfer", 3, 5, 0);
    // 2000 bytes are eight full blocks in each direction, so the five failures fall into the
    // middle of the exchange.
    auto bytes = randomBytes(2000, 6);
    send(port, bytes);
    EXPECT_TRUE(receive(port, bytes.size()) == bytes);
    // Each of the five failures is counted once and followed by another try. The bytes leave the
    // FIFO for good after success, otherwise the comparison above would find a gap.
    EXPECT_EQ(port.ulGetTransferErrorCount(), 5u);
    EXPECT_EQ(port.GetLastError(), EIO);
    EXPECT_TRUE(port.GetThreadState());
    // A passing failure stays between the counter and the last error; it neither ends the thread
    // nor shows a box.
    EXPECT_TRUE(messages.texts().empty());
    port.PCICommunicationStop();
}

TEST_F(PciPort, TriggerAfterAFailedSendIsNoBlock) {
    TPCI_Port port;
    ASSERT_TRUE(port.PCICommunicationStart(0));
    // With -1 as the count the transfer keeps failing, so the five bytes cannot leave during the
    // test.
    board.fail("LX_PlxDmaSglTransfer", 3, -1, 0);
    unsigned char bytes[5] = {1, 2, 3, 4, 5};
    port.WriteBlock(bytes, 5, 0);
    // The second error proves that the thread has come round again after the first failed send;
    // the trigger then meets a port that still has a block pending.
    ASSERT_TRUE(eventually([&] { return port.ulGetTransferErrorCount() >= 2; }));
    port.vSetPciTrigger(42);
    // The board's counters are read after the doorbell is back to zero, because until then the
    // board may not have handled it.
    ASSERT_TRUE(eventually([&] { return board.pciDoorbell() == 0; }));
    EXPECT_EQ(board.triggers(), 1u);
    EXPECT_EQ(board.lastTrigger(), 42u);
    EXPECT_EQ(board.received(nullptr, 0), 0) << "the doorbell was taken for a block";
    EXPECT_EQ(port.GetSendFifo()->GetCount(), 5);
    port.PCICommunicationStop();
}

TEST_F(PciPort, SendBlockHoldsOnlyTheBytesSentInTheLayoutOfTheBus) {
    for (unsigned char busType : {2, 1}) {
        SCOPED_TRACE(static_cast<int>(busType));
        board.reset();
        board.setBusType(busType);
        // The addresses and sizes are written out here instead of being taken from the port's
        // layout table, so a wrong entry there cannot confirm itself.
        const std::uint32_t sendArea = busType == 2 ? 0xC00200 : 0x1800200;
        const std::uint32_t blockBytes = busType == 2 ? 256 : 512;
        const int stride = busType == 2 ? 1 : 2;
        // The area is filled with 0xEE beforehand, so local bytes the port leaves alone are told
        // from those it sets to zero.
        std::vector<std::uint8_t> junk(blockBytes, 0xEE);
        board.writeLocal(sendArea, junk.data(), blockBytes);
        TPCI_Port port(busType);
        ASSERT_TRUE(port.PCICommunicationStart(0));
        const auto bytes = randomBytes(250, 7);
        send(port, bytes);
        // Called without a buffer, received just tells how many bytes the board has; the second
        // call copies them.
        ASSERT_TRUE(eventually([&] { return board.received(nullptr, 0) == 250; }));
        std::vector<std::uint8_t> kept(250);
        board.received(kept.data(), 250);
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), bytes.begin()));
        std::vector<std::uint8_t> area(blockBytes);
        board.readLocal(sendArea, area.data(), blockBytes);
        for (std::uint32_t i = 0; i < blockBytes; ++i) {
            // On the word-wide bus the last data byte, number 249, lies at local byte 498, and the
            // bytes from 499 to 511 have to be zero. On the other bus the six bytes from 250 on
            // are the gap.
            const bool data = i % stride == 0 && i / stride < 250;
            ASSERT_EQ(area[i], data ? bytes[i / stride] : 0) << "local byte " << i;
        }
        port.PCICommunicationStop();
    }
}

TEST_F(PciPort, StartRefusesASecondThreadAndAMissingBoard) {
    {
        TPCI_Port port;
        ASSERT_TRUE(port.PCICommunicationStart(0));
        // The second start has to fail without touching the first: the thread is still running
        // afterwards and stops normally.
        EXPECT_EQ(thrownMessage([&] { port.PCICommunicationStart(0); }, 0x12345678),
                  "PCI-Thread nicht gestartet");
        EXPECT_TRUE(port.GetThreadState());
        port.PCICommunicationStop();
    }
    board.setPresent(0);
    TPCI_Port port;
    EXPECT_EQ(thrownMessage([&] { port.PCICommunicationStart(0); }, 0xe9028005), "kein PLX-Device gefunden");
    // A start that throws leaves neither a thread nor an open device behind, which is what lets
    // the same port be started again further down.
    EXPECT_FALSE(port.GetThreadState());
    EXPECT_FALSE(port.IsValid());
    EXPECT_FALSE(port.bIsThreadRunning());
    // The board appears: the next start works.
    board.setPresent(1);
    ASSERT_TRUE(port.PCICommunicationStart(0));
    port.PCICommunicationStop();
}

TEST_F(PciPort, StartsAndStopsAgainAndAgainAndEndsInItsDestructor) {
    board.setEcho(1);
    TPCI_Port port;
    // Twenty rounds on one port show that a stop leaves nothing that hinders the next start. Each
    // round sends two blocks, 250 and 50 bytes, with its number as the seed, so leftovers of an
    // earlier round would not match.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(port.PCICommunicationStart(0));
        auto bytes = randomBytes(300, static_cast<unsigned>(round));
        send(port, bytes);
        ASSERT_TRUE(receive(port, bytes.size()) == bytes) << "round " << round;
        port.PCICommunicationStop();
        EXPECT_FALSE(port.GetThreadState());
    }
    auto running = std::make_unique<TPCI_Port>();
    ASSERT_TRUE(running->PCICommunicationStart(0));
    const auto start = std::chrono::steady_clock::now();
    // The port is destroyed while its thread runs, without a stop before. The destructor has to
    // end the thread and close the device itself, well within the 5 s.
    running.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(board.isOpen(), 0u);
}

// The thread shows no box (a form host would build it off its own thread): the owner's next call
// gets the failure, once, with the thread's locations.
TEST_F(PciPort, BoardThatFailsEndsTheThreadAndTheOwnersNextCallGetsTheError) {
    board.setEcho(1);
    TPCI_Port port;
    ASSERT_TRUE(port.PCICommunicationStart(0));
    // From here on every mailbox write fails. The single byte below gives the thread something to
    // send, and the failing write then ends it.
    board.fail("LX_PlxRegisterMailboxWrite", -1, -1, 0);
    unsigned char byte = 1;
    port.WriteBlock(&byte, 1, 0);
    ASSERT_TRUE(eventually([&] { return !port.GetThreadState(); }));
    EXPECT_EQ(port.GetSendFifo()->GetCount(), 1) << "the byte stays";
    EXPECT_TRUE(messages.texts().empty()) << "no box from the communication thread";
    EXPECT_TRUE(port.bHasThreadFailure());
    EXPECT_FALSE(lx::hasError()) << "the thread leaves no registration behind for other threads";
    // Closing writes mailbox 1, which fails too: the device is closed all the same, and this
    // failure comes first.
    EXPECT_EQ(thrownMessage([&] { port.PCICommunicationStop(); }, 0xe9028009),
              "Device kann nicht geschlossen werden");
    EXPECT_FALSE(port.IsValid());
    EXPECT_EQ(board.isOpen(), 0u);
    EXPECT_FALSE(port.GetPLX_Device()->bIsDoorbellThreadRunning());

    // The device is closed by now, yet the call throws the thread's stored mailbox failure and not
    // the code for a closed device: the stored one is delivered first.
    const std::string message = thrownMessage([&] { port.ulReadUserMail(0); }, 0xe9028009);
    EXPECT_NE(message.find("MailBox-Zugriff"), std::string::npos) << message;
    const auto locations = lx::errorLocations();
    // The locations were registered on the communication thread and have to travel with the
    // failure to the thread that receives it.
    EXPECT_TRUE(std::any_of(locations.begin(), locations.end(), [](const lx::ErrorLocation& l) {
        return l.file == "TPCI_Port" && l.text == "PCI-Thread";
    })) << lx::errorReport();
    // Delivering the failure clears it, so the same call a line later gets the plain closed-device
    // error with an empty message.
    EXPECT_FALSE(port.bHasThreadFailure());
    EXPECT_EQ(thrownMessage([&] { port.ulReadUserMail(0); }, 0xe9028005), "") << "reported once";
    // The last failure is still registered for this thread and is dropped so that it ends with the
    // test.
    lx::deleteError();
}

// While the thread waits for a board that does not take its doorbell, the owner's result reads
// go on: none waits out one of the thread's 100 ms deadlines.
TEST_F(PciPort, AResultReadIsNotBlockedWhileTheThreadWaitsForTheBoard) {
    TPCI_Port port;
    ASSERT_TRUE(port.PCICommunicationStart(0));
    // A held doorbell stays set on the board. The first block can be rung, but the second has to
    // wait until the first doorbell has been taken, and that wait runs into its deadline again and
    // again.
    board.holdDoorbell(1);
    unsigned char bytes[2] = {1, 2};
    port.WriteBlock(bytes, 1, 0);
    ASSERT_TRUE(eventually([&] { return board.pciDoorbell() != 0; })) << "the first block is rung";
    port.WriteBlock(bytes + 1, 1, 0);
    ASSERT_TRUE(eventually([&] { return port.ulGetTransferErrorCount() >= 1; }))
        << "the next block waits for the board, deadline after deadline";
    const auto result = randomBytes(20, 3);
    std::vector<unsigned char> buffer(64);
    // A read held up by a wait lasts until its deadline, so the thread counts a time-out during it.
    constexpr unsigned kReads = 20;
    unsigned heldUp = 0;
    // Every round uses a new identifier, so each read has a fresh result to fetch and cannot be
    // answered from an earlier one.
    for (unsigned id = 1; id <= kReads; ++id) {
        std::this_thread::sleep_for(5ms); // the thread is back in its wait
        board.postResult(id, result.data(), 20, 20);
        const unsigned long before = port.ulGetTransferErrorCount();
        ASSERT_EQ(port.iGetResultBuffer(buffer.data(), 64, id), 20);
        heldUp += port.ulGetTransferErrorCount() != before ? 1 : 0;
        EXPECT_TRUE(std::equal(result.begin(), result.end(), buffer.begin()));
    }
    // Twenty rounds with a pause of 5 ms last at least 100 ms, so a deadline or two may pass
    // during a read by chance. If reads had to sit out the wait, nearly all twenty would count;
    // three leaves room for chance.
    EXPECT_LE(heldUp, 3u) << "of " << kReads << " reads";
    board.holdDoorbell(0);
    ASSERT_TRUE(eventually([&] { return board.blocksFromHost() == 2; })) << "both blocks arrive after all";
    std::vector<std::uint8_t> received(2);
    EXPECT_EQ(board.received(received.data(), 2), 2);
    // The time-outs neither doubled nor dropped a byte: the board has 1 and 2, in the order
    // written.
    EXPECT_EQ(received, (std::vector<std::uint8_t>{1, 2}));
    port.PCICommunicationStop();
}

TEST_F(PciPort, StopGivesUpOnAThreadThatDoesNotEndAndTriesAgainLater) {
    TPCI_Port port;
    ASSERT_TRUE(port.PCICommunicationStart(0));
    board.delay("LX_PlxRegisterMailboxRead", 3000); // the thread hangs in its next cycle
    // The pause gives the thread time to enter the slow read before the stop is asked for.
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(thrownMessage([&] { port.PCICommunicationStop(); }, 0x12345678), "PCI-Thread endet nicht");
    // The read takes 3000 ms, so a stop that returns earlier has given up on the thread and not
    // waited it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2900ms);
    EXPECT_TRUE(port.IsValid()) << "the device stays open while the thread may use it";
    board.delay("LX_PlxRegisterMailboxRead", 0);
    // The earlier request to end still holds: the thread finishes its slow read and ends without
    // another call. The second stop then finds it gone and can close the device.
    ASSERT_TRUE(eventually([&] { return !port.GetThreadState(); }));
    port.PCICommunicationStop();
    EXPECT_FALSE(port.IsValid());
}

TEST_F(PciPort, ResultIsCopiedForItsIdentifierOnce) {
    for (unsigned char busType : {2, 1}) {
        SCOPED_TRACE(static_cast<int>(busType));
        board.reset();
        board.setBusType(busType);
        TPCI_Port port(busType);
        ASSERT_TRUE(port.PCICommunicationStart(0));
        const auto result = randomBytes(300, 8);
        board.postResult(7, result.data(), 300, 300);
        std::vector<unsigned char> buffer(1000, 0);
        EXPECT_EQ(port.iGetResultBuffer(buffer.data(), 1000, 6), 0);
        // One byte too little gives -1 and leaves the result where it is, as the next read shows
        // by getting all 300 bytes.
        EXPECT_EQ(port.iGetResultBuffer(buffer.data(), 299, 7), -1);
        ASSERT_EQ(port.iGetResultBuffer(buffer.data(), 1000, 7), 300);
        EXPECT_TRUE(std::equal(result.begin(), result.end(), buffer.begin()));
        EXPECT_EQ(port.iGetResultBuffer(buffer.data(), 1000, 7), 0) << "taken once";
        // The announced length of 0x10001 is 65537, one more than the result area holds. No data
        // goes with it, since the length has to be refused before anything is copied.
        board.postResult(8, nullptr, 0, 0x10001);
        EXPECT_EQ(thrownMessage([&] { port.iGetResultBuffer(buffer.data(), 1000, 8); }, 0x900000),
                  "Ergebnis von 65537 Bytes größer als der Ergebnisbereich (65536 Bytes)");
        port.PCICommunicationStop();
    }
}

TEST_F(PciPort, NoResultGivesZeroAfterTheBoardWithdrewOne) {
    // The port notes a result for another identifier; the board then takes a trigger in its
    // mailbox and has no result any more. Whatever the caller's buffer, there is none.
    TPCI_Port port;
    ASSERT_TRUE(port.PCICommunicationStart(0));
    const auto result = randomBytes(300, 11);
    board.postResult(7, result.data(), 300, 300);
    std::vector<unsigned char> buffer(1000, 0);
    // Asking for identifier 6 while 7 is there returns 0 but makes the port look at the pending
    // result.
    EXPECT_EQ(port.iGetResultBuffer(buffer.data(), 1000, 6), 0);
    port.vSetPciTrigger(5);
    ASSERT_TRUE(eventually([&] { return board.triggers() == 1; }));
    ASSERT_EQ(board.mailbox(5), 0u);
    // A null buffer and a negative size would be too small for the 300 bytes noted before. The
    // answer has to be 0 and not -1, which shows that the old note is no longer used.
    EXPECT_EQ(port.iGetResultBuffer(nullptr, 0, 7), 0);
    EXPECT_EQ(port.iGetResultBuffer(buffer.data(), -1, 7), 0);
    EXPECT_EQ(port.iGetResultBuffer(buffer.data(), 1000, 7), 0);
    // The next result is taken as ever.
    board.postResult(7, result.data(), 300, 300);
    ASSERT_EQ(port.iGetResultBuffer(buffer.data(), 1000, 7), 300);
    EXPECT_TRUE(std::equal(result.begin(), result.end(), buffer.begin()));
    port.PCICommunicationStop();
}

TEST_F(PciPort, ExecutionErrorsCopyNoMoreThanTheCallerHasRoomFor) {
    TPCI_Port port;
    ASSERT_TRUE(port.PCICommunicationStart(0));
    const std::uint32_t words[5] = {11, 22, 33, 44, 55};
    board.setExecutionErrors(words, 5, 1000000);
    unsigned long buffer[10];
    // The marker value fills all ten entries, so a copy running past the three asked for would
    // overwrite it at index 3.
    std::fill(std::begin(buffer), std::end(buffer), 0xABCDul);
    // The board claims 1000000 errors. The claim is returned uncut, while the number of words
    // copied follows the caller's 3.
    EXPECT_EQ(port.ulGetExecutionError(buffer, 3), 1000000ul);
    EXPECT_EQ(buffer[0], 11ul);
    EXPECT_EQ(buffer[2], 33ul);
    EXPECT_EQ(buffer[3], 0xABCDul) << "beyond the caller's count";
    EXPECT_EQ(board.mailbox(0), 0u);
    // Both mailboxes get a value other than zero first, so that the zeros below must come from the
    // reset.
    board.setMailbox(7, 9);
    board.setMailbox(0, 9);
    port.vResetError();
    EXPECT_EQ(board.mailbox(7), 0u);
    EXPECT_EQ(board.mailbox(0), 0u);
    port.PCICommunicationStop();
}

TEST_F(PciPort, BufferWrittenToTheTargetMustFitTheSendArea) {
    for (unsigned char busType : {2, 1}) {
        SCOPED_TRACE(static_cast<int>(busType));
        board.reset();
        TPCI_Port port(busType);
        ASSERT_TRUE(port.PCICommunicationStart(0));
        auto bytes = randomBytes(251, 9);
        EXPECT_EQ(thrownMessage([&] { port.vWriteBufferToTarget(bytes.data(), 251); }, 0xe9028007),
                  "Block von 251 Bytes größer als der Sendebereich (250 Bytes)");
        // 250 bytes fit exactly. The last one, number 249, has to land at local byte 249 or 498,
        // depending on the stride.
        port.vWriteBufferToTarget(bytes.data(), 250);
        const std::uint32_t sendArea = busType == 2 ? 0xC00200 : 0x1800200;
        const int stride = busType == 2 ? 1 : 2;
        std::vector<std::uint8_t> area(512);
        board.readLocal(sendArea, area.data(), 512);
        EXPECT_EQ(area[0], bytes[0]);
        EXPECT_EQ(area[249 * stride], bytes[249]);
        port.PCICommunicationStop();
    }
}

TEST_F(PciPort, UserMailsAndTheTriggerUseTheirMailboxes) {
    TPCI_Port port;
    // Before the start there is no open device, so the call throws the closed-device code with no
    // message.
    EXPECT_EQ(thrownMessage([&] { port.vSetUserMail(0, 1); }, 0xe9028005), "");
    ASSERT_TRUE(port.PCICommunicationStart(0));
    port.vSetUserMail(0, 15);
    port.vSetUserMail(1, 16);
    port.vSetUserMail(2, 17);
    // User mail n sits in mailbox 5 + n. The valid numbers are 0 to 2; mail 3 would be mailbox 8
    // and is refused below with its number in the message.
    EXPECT_EQ(board.mailbox(5), 15u);
    EXPECT_EQ(board.mailbox(6), 16u);
    EXPECT_EQ(board.mailbox(7), 17u);
    EXPECT_EQ(port.ulReadUserMail(2), 17u);
    EXPECT_EQ(thrownMessage([&] { port.vSetUserMail(3, 1); }, 0xe9028009),
              "MailBox-Zugriff: keine Mailbox für 3");
    port.vSetUserMail(0, 0);
    port.vSetPciTrigger(42);
    ASSERT_TRUE(eventually([&] { return board.triggers() == 1; }));
    EXPECT_EQ(board.lastTrigger(), 42u);
    port.PCICommunicationStop();
}

} // namespace
