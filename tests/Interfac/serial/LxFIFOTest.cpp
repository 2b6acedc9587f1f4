/*
 * Exercises a byte ring that is filled with Put and emptied with Get, first from one thread and
 * then with both sides running at once. A ring of size n holds at most n - 1 bytes; a block that
 * does not fit is dropped whole and noted in GetError, while Put still returns its length. Because
 * of that, the producer loops look at the free room before they call Put. Small sizes make the
 * positions pass the end of the ring, and counting patterns make a lost, doubled or swapped byte
 * visible.
 */
#include "Interfac/serial/LxFIFO.h"

#include <gtest/gtest.h>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// Counts up from start modulo 256: sequence(3, 7) is 7, 8, 9, and 255 is followed by 0.
std::vector<unsigned char> sequence(int n, int start = 0) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(start + i);
    return bytes;
}

TEST(LxFIFO, CountsRoomAndOverflowKeepsStoredBytes) {
    LxFIFO fifo(16);
    EXPECT_EQ(fifo.GetCount(), 0);
    EXPECT_EQ(fifo.GetRestCount(), 16);
    auto first = sequence(10);
    EXPECT_EQ(fifo.Put(first.data(), 10), 10);
    EXPECT_EQ(fifo.GetCount(), 10);
    EXPECT_EQ(fifo.GetError(), 0);

    auto more = sequence(6, 100);
    EXPECT_EQ(fifo.Put(more.data(), 6), 6) << "the count is returned also after an overflow";
    EXPECT_EQ(fifo.GetError(), 2) << "free room 6 is not larger than 6";
    EXPECT_EQ(fifo.GetCount(), 10) << "the block that does not fit is dropped, nothing overwritten";
    std::vector<unsigned char> out(10);
    EXPECT_EQ(fifo.Get(out.data(), 10), 10);
    EXPECT_EQ(out, first);

    // Takes back the error as well as the bytes, so the next block is judged afresh.
    fifo.ClearBuffer();
    EXPECT_EQ(fifo.GetError(), 0);
    EXPECT_EQ(fifo.GetCount(), 0);
    auto fits = sequence(15);
    EXPECT_EQ(fifo.Put(fits.data(), 15), 15) << "size - 1 bytes fit";
    EXPECT_EQ(fifo.GetError(), 0);
    EXPECT_EQ(fifo.GetRestCount(), 1);
}

TEST(LxFIFO, GetTakesWhatIsThereAndNullDiscards) {
    LxFIFO fifo(16);
    auto bytes = sequence(3, 7);
    fifo.Put(bytes.data(), 3);
    unsigned char out[8] = {};
    EXPECT_EQ(fifo.Get(out, 8), 3);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[2], 9);
    EXPECT_EQ(fifo.Get(out, 8), 0);
    fifo.Put(bytes.data(), 3);
    // A null target drops the bytes but still counts them: 7 and 8 go, and 9 is left for the
    // single-byte Get.
    EXPECT_EQ(fifo.Get(nullptr, 2), 2);
    EXPECT_EQ(fifo.GetCount(), 1);
    EXPECT_EQ(fifo.Get(), 9);
    EXPECT_EQ(fifo.Put(bytes.data(), 0), 0);
    EXPECT_EQ(fifo.Put(bytes.data(), -4), 0);
    EXPECT_EQ(fifo.Get(out, -1), 0);
}

TEST(LxFIFO, WrappingPutsAndGetsKeepTheOrder) {
    for (int size : {5, 16, 17, 64}) {
        LxFIFO fifo(size);
        int next = 0, expected = 0;
        for (int round = 0; round < 50; ++round) {
            // Runs between 1 and size - 1, the largest block an empty ring takes. For size 5 the
            // rounds put 1, 4, 3 and so on, so the blocks start at shifting positions and cross
            // the end in different places.
            const int n = 1 + (round * 7) % (size - 1);
            auto bytes = sequence(n, next);
            ASSERT_EQ(fifo.Put(bytes.data(), n), n);
            ASSERT_EQ(fifo.GetError(), 0) << "size " << size << " round " << round;
            next += n;
            std::vector<unsigned char> out(static_cast<std::size_t>(n));
            ASSERT_EQ(fifo.Get(out.data(), n), n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(out[static_cast<std::size_t>(i)], static_cast<unsigned char>(expected++));
        }
    }
}

TEST(LxFIFO, SnoopLooksWithoutTaking) {
    LxFIFO fifo(6);
    unsigned char skip[4] = {};
    fifo.Put(skip, 4);
    fifo.Get(nullptr, 4); // the next bytes wrap at the end of the ring
    unsigned char bytes[] = {1, 2, 3, 4};
    fifo.Put(bytes, 4);
    EXPECT_EQ(fifo.Snoop(0), 1);
    EXPECT_EQ(fifo.Snoop(3), 4);
    // The index counts words, not bytes: index 1 covers the third and fourth byte, 3 and 4, with
    // the low byte first. This ring has 6 places and reading starts at position 4, so that word
    // lies beyond the wrap.
    EXPECT_EQ(fifo.SnoopShort(0), 0x0201);
    EXPECT_EQ(fifo.SnoopShort(1), 0x0403);
    EXPECT_EQ(fifo.GetCount(), 4);
}

TEST(LxFIFO, CopiesBetweenPositionsWrapAtTheEnd) {
    LxFIFO fifo(8);
    unsigned char in[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    // The end position is exclusive: from 6 to 2 in a ring of 8 means positions 6, 7, 0 and 1,
    // which receive 10, 11, 12 and 13.
    EXPECT_EQ(fifo.putBufferStartEnde(in, 6, 2), 4);
    unsigned char out[8] = {};
    EXPECT_EQ(fifo.getBufferStartEnde(out, 6, 2), 4);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[3], 13);
    // Covers positions 1 and 2. Only position 1 was written above, so only the first byte is
    // checked.
    EXPECT_EQ(fifo.getBufferStartEnde(out, 1, 3), 2);
    EXPECT_EQ(out[0], 13);
    EXPECT_EQ(fifo.putBufferStartEnde(in, 8, 2), 0) << "a position outside the ring is refused";
    EXPECT_EQ(fifo.getBufferStartEnde(out, -1, 2), 0);
}

TEST(LxFIFO, LockHoldsBlockPutsBack) {
    LxFIFO fifo(32);
    fifo.Lock();
    EXPECT_FALSE(fifo.waitForUnLock(1000));
    std::thread producer([&] {
        unsigned char bytes[3] = {1, 2, 3};
        fifo.Put(bytes, 3);
    });
    // Gives the producer time to arrive at Put. If it is slower than that, the count is 0 anyway,
    // so the check cannot fail by bad timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(fifo.GetCount(), 0) << "the put waits while the FIFO is locked";
    fifo.UnLock();
    producer.join();
    EXPECT_EQ(fifo.GetCount(), 3);
}

TEST(LxFIFO, OneProducerAndOneConsumerThreadKeepEveryByte) {
    LxFIFO fifo(1024);
    constexpr int kTotal = 1 << 20;
    std::thread producer([&] {
        int sent = 0;
        unsigned char block[300];
        while (sent < kTotal) {
            const int n = std::min<int>(1 + sent % 300, kTotal - sent);
            // Room must be larger than n, since a block equal to the free room is refused. This
            // thread is the only one that puts, so the room cannot shrink between this check and
            // the Put.
            if (fifo.GetRestCount() <= n) {
                fifo.waitUntil([&] { return fifo.GetRestCount() > n; },
                               std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
                continue;
            }
            // 31 is odd, so the pattern passes through 256 different values before it repeats. The
            // largest product is about 32.5 million and fits an int.
            for (int i = 0; i < n; ++i)
                block[i] = static_cast<unsigned char>((sent + i) * 31);
            fifo.Put(block, n);
            sent += n;
        }
    });
    int received = 0;
    bool inOrder = true;
    unsigned char block[257];
    while (received < kTotal && inOrder) {
        if (!fifo.waitUntil([&] { return fifo.GetCount() > 0; },
                            std::chrono::steady_clock::now() + std::chrono::seconds(5)))
            break;
        // Asks for 1 to 257 bytes while the producer sends up to 300, so the block borders of the
        // two sides do not line up.
        const int n = fifo.Get(block, 1 + received % 257);
        for (int i = 0; i < n; ++i)
            inOrder = inOrder && block[i] == static_cast<unsigned char>((received + i) * 31);
        received += n;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(fifo.GetError(), 0);
}

TEST(LxFIFO, ClearFromTheConsumerWhileTheProducerRunsKeepsTheCountSane) {
    LxFIFO fifo(256);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        unsigned char block[16] = {};
        while (!stop)
            if (fifo.GetRestCount() > 16)
                fifo.Put(block, 16);
    });
    for (int i = 0; i < 2000; ++i) {
        // Races with Put on the other thread. The producer may refill at once, so any count from 0
        // to 255 is right here; a value outside that range would mean the read and write positions
        // no longer agree.
        fifo.ClearBuffer();
        const int count = fifo.GetCount();
        ASSERT_GE(count, 0);
        ASSERT_LT(count, 256);
    }
    stop = true;
    producer.join();
}

} // namespace
