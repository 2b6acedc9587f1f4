// The block layouts of both local buses and what the doorbell thread keeps of an interrupt.
#include "Interfac/pci/PciBlockLayout.h"
#include "Interfac/pci/PlxDoorbellLatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// The word-wide bus doubles the local sizes, 512 against 256 and 500 against 250, because a data
// byte takes up two local bytes there. The length limit in data bytes stays 250 on both.
TEST(PciBlockLayout, AddressesOfBothBuses) {
    const auto& byteWide = pci::busLayout(2);
    EXPECT_EQ(byteWide.sendArea, 0xC00200ul);
    EXPECT_EQ(byteWide.sendBlockBytes, 256);
    EXPECT_EQ(byteWide.receiveArea, 0xC00000ul);
    EXPECT_EQ(byteWide.receiveAreaBytes, 250);
    EXPECT_EQ(byteWide.resultArea, 0xBF0000ul);
    const auto& wordWide = pci::busLayout(1);
    EXPECT_EQ(wordWide.sendArea, 0x1800200ul);
    EXPECT_EQ(wordWide.sendBlockBytes, 512);
    EXPECT_EQ(wordWide.receiveArea, 0x1800000ul);
    EXPECT_EQ(wordWide.receiveAreaBytes, 500);
    EXPECT_EQ(wordWide.resultArea, 0x900000ul);
    // Addresses are compared, not contents: bus type 0 has to give the very object of type 2.
    EXPECT_EQ(&pci::busLayout(0), &byteWide);
}

TEST(PciBlockLayout, PackAndUnpackKeepTheBytesInTheirPositions) {
    // 300 bytes are more than a block, so packing has to cut at 250. Counting from 1 gives the
    // first 250 bytes the values 1 to 250, so no carried byte can be mistaken for a zero gap.
    std::vector<unsigned char> data(300);
    std::iota(data.begin(), data.end(), 1);
    for (unsigned char busType : {2, 1}) {
        SCOPED_TRACE(static_cast<int>(busType));
        const auto& layout = pci::busLayout(busType);
        // The 0xEE filling shows up wherever packing leaves a local byte unwritten; the gaps and
        // the tail have to be set to zero, not skipped.
        std::vector<unsigned char> block(static_cast<std::size_t>(layout.sendBlockBytes), 0xEE);
        EXPECT_EQ(pci::packBlock(layout, data.data(), 300, block.data()), 250) << "at most one block";
        for (int i = 0; i < layout.sendBlockBytes; ++i) {
            // With a stride of 2, data byte 3 belongs at local byte 6, local byte 7 is zero, and
            // so is everything from local byte 500 on.
            const bool carries = i % layout.stride == 0 && i / layout.stride < 250;
            ASSERT_EQ(block[i], carries ? data[i / layout.stride] : 0) << i;
        }
        std::vector<unsigned char> out(250);
        EXPECT_EQ(pci::unpackBlock(layout, block.data(), pci::localBytes(layout, 250), 250, out.data()), 250);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
        EXPECT_EQ(pci::unpackBlock(layout, block.data(), pci::localBytes(layout, 10) - 1, 10, out.data()), -1)
            << "fewer local bytes than the length needs";
    }
}

TEST(PciBlockLayout, OnlyLengthsWithinTheBlockAreValid) {
    const struct {
        unsigned long length;
        // 500 is the local size of a full word-wide block and still no valid data length.
        // ULONG_MAX would turn negative in a narrowing to int and slip under an upper limit.
        bool valid;
    } cases[] = {{0, false}, {1, true}, {250, true}, {251, false}, {500, false}, {ULONG_MAX, false}};
    unsigned char local[512] = {}, out[250];
    for (const auto& c : cases) {
        EXPECT_EQ(pci::isValidBlockLength(c.length), c.valid) << c.length;
        // 512 local bytes are enough for any valid length, so the length alone decides, and
        // unpacking has to agree with the check.
        EXPECT_EQ(pci::unpackBlock(pci::busLayout(1), local, 512, c.length, out) >= 0, c.valid) << c.length;
    }
}

TEST(PlxDoorbellLatch, LengthsWinAndEverySecondDoorbellSignals) {
    plx::DoorbellLatch latch;
    using S = plx::DoorbellLatch::Signal;
    EXPECT_EQ(latch.onInterrupt(0, 0), S::None);
    EXPECT_EQ(latch.onInterrupt(1, 40), S::Mailbox);
    EXPECT_EQ(latch.lastLength(), 40u);
    EXPECT_EQ(latch.takeCycleCount(), 0u) << "a length keeps no doorbell";
    // Doorbell 5 is kept and signals, 6 finds it and clears it without a signal, 7 is kept again
    // and signals. Taking the count returns 7 and empties the latch, which is why 8 signals at
    // once.
    EXPECT_EQ(latch.onInterrupt(5, 0), S::Doorbell);
    EXPECT_EQ(latch.onInterrupt(6, 0), S::None);
    EXPECT_EQ(latch.onInterrupt(7, 0), S::Doorbell);
    EXPECT_EQ(latch.takeCycleCount(), 7u);
    EXPECT_EQ(latch.onInterrupt(8, 0), S::Doorbell) << "nothing kept after the read";
    // The length 40 has outlived the doorbells that came without a length; taking it clears it.
    EXPECT_EQ(latch.takeLength(), 40u);
    EXPECT_EQ(latch.takeLength(), 0u);
}

// A wait for the doorbell thread's next signal ends at the signal, not at its deadline, and one
// that came before the wait (after the count was taken) is not missed.
TEST(PlxDoorbellLatch, AWaitForTheNextSignalEndsAtTheSignal) {
    using Clock = std::chrono::steady_clock;
    plx::DoorbellLatch latch;
    std::uint64_t seen = latch.signals();
    EXPECT_FALSE(latch.waitForSignal(seen, Clock::now() + std::chrono::milliseconds(5)));
    latch.signalled();
    // The count in seen dates from before the signal, so the wait has to return on the difference
    // alone.
    EXPECT_TRUE(latch.waitForSignal(seen, Clock::now() + std::chrono::seconds(30)));
    seen = latch.signals();
    const auto start = Clock::now();
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        latch.signalled();
    });
    EXPECT_TRUE(latch.waitForSignal(seen, Clock::now() + std::chrono::seconds(30)));
    signaller.join();
    // The signal comes after about 20 ms and the deadline after 30 s, so a limit of 20 s tells the
    // two apart even on a slow machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(latch.signals(), seen + 1);
}

} // namespace
