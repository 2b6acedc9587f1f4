// The port transfer base over a real socket pair: the far end writes, the receiver thread of the
// base fills the receive FIFO, the reader waits on it.
#include "Interfac/serial/CPortTransfer.h"

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Supplies the device side of the transfer base over one end of a socket pair. An eventfd serves
// as the stop signal: StopThread writes to it and CheckForEvent polls it together with the socket.
// The object owns stop_ but not fd_, which the fixture closes.
class SocketPort : public CPortTransfer {
public:
    SocketPort(int fd, int capacity) : CPortTransfer(capacity), fd_(fd), stop_(eventfd(0, EFD_NONBLOCK)) {}
    ~SocketPort() override {
        // The receiver has to end while this class's overrides and descriptors still exist; the
        // base destructor would be too late. stop_ is closed only after that.
        SocketPort::StopThread();
        close(stop_);
    }
    bool IsValid() override { return lastError_ == 0; }
    int GetLastError() override { return lastError_; }
    int WaitEvent() override { return 1; }
    int CheckForEvent(int block) override {
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
        // A nonzero block waits without limit, zero only looks. A pending stop signal wins over
        // waiting data, so a busy line cannot hold up StopThread.
        if (poll(p, 2, block ? -1 : 0) <= 0 || (p[1].revents & POLLIN))
            return 0;
        // poll also reports a closed far end as readable. Zero queued bytes tells that case apart,
        // and bytes sent before the close are still delivered first.
        int queued = 0;
        ioctl(fd_, FIONREAD, &queued);
        if (queued == 0) {
            lastError_ = EIO; // the far end has closed
            return 0;
        }
        return 1;
    }
    int ReadBlock(unsigned char* buffer, int count, int) override {
        // Does not block; an empty socket, a closed far end and an error all come back as 0.
        const ssize_t n = recv(fd_, buffer, static_cast<std::size_t>(count), MSG_DONTWAIT);
        return n > 0 ? static_cast<int>(n) : 0;
    }
    int WriteBlock(unsigned char* data, int count, int) override {
        const ssize_t n = send(fd_, data, static_cast<std::size_t>(count), 0);
        return n > 0 ? static_cast<int>(n) : 0;
    }
    int StopThread() override {
        // The eventfd keeps its count until it is read, so the signal holds even if the receiver
        // is not yet inside poll.
        const std::uint64_t one = 1;
        if (write(stop_, &one, sizeof one) < 0)
            return -1;
        const int code = CPortTransfer::StopThread();
        // Emptied only after the base has stopped the thread. A count left behind would make
        // CheckForEvent return 0 at once for a receiver started later. The descriptor is
        // non-blocking, so the read after the last count fails and ends the loop.
        std::uint64_t value;
        while (read(stop_, &value, sizeof value) > 0) {
        }
        return code;
    }
    int ResetError() override { return 1; }
    void vSetUserTag(unsigned int) override {}

private:
    int fd_;
    int stop_;
};

class PortTransferTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    // Runs after the test's local port is destroyed, so no receiver still uses the descriptors.
    void TearDown() override {
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }
    void farEndWrites(int n, int start = 0) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(start + i);
        ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), n);
    }
    void closeFarEnd() {
        close(fds_[1]);
        // Marks the end as closed so that TearDown does not close the same number again.
        fds_[1] = -1;
    }
    int fds_[2] = {-1, -1};
};

TEST_F(PortTransferTest, ReceiverThreadStartsOnceAndStops) {
    SocketPort port(fds_[0], 256);
    EXPECT_EQ(port.StopThread(), 0) << "no thread yet";
    EXPECT_EQ(port.SetEmpfangen(), 0);
    EXPECT_TRUE(port.bIsThreadRunning());
    // A second start is refused with 1 and leaves an error behind, which the following StopThread
    // clears to 0.
    EXPECT_EQ(port.SetEmpfangen(), 1);
    EXPECT_EQ(port.GetLastError(), CPortTransfer::kErrorAlreadyExists);
    EXPECT_EQ(port.StopThread(), 0);
    EXPECT_EQ(port.GetLastError(), 0);
    EXPECT_FALSE(port.bIsThreadRunning());
    EXPECT_EQ(port.SetEmpfangen(), 0) << "a stopped receiver can be started again";
    EXPECT_STREQ(port.formatErrorMessage(), "Windows Fehlercode: 0");
}

TEST_F(PortTransferTest, ReaderWaitsOnTheReceiveFifoWithItsDeadline) {
    SocketPort port(fds_[0], 256);
    ASSERT_EQ(port.SetEmpfangen(), 0);
    std::thread farEnd([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        farEndWrites(10);
    });
    const auto start = Clock::now();
    EXPECT_EQ(port.WaitForData(10, 5000), 10);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4)) << "woken by the data, not by the deadline";
    farEnd.join();
    unsigned char out[10];
    EXPECT_EQ(port.GetReceiveFifo()->Get(out, 10), 10);
    EXPECT_EQ(out[9], 9);

    farEndWrites(3);
    const auto before = Clock::now();
    // Only 3 of the 5 bytes ever come, so the full 30 ms must pass before the count is returned.
    EXPECT_EQ(port.WaitForData(5, 30), 3) << "the deadline ends the wait with what is there";
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(30));
}

TEST_F(PortTransferTest, FarEndClosingEndsTheReceiverAndTheWaits) {
    SocketPort port(fds_[0], 256);
    ASSERT_EQ(port.SetEmpfangen(), 0);
    farEndWrites(4);
    ASSERT_EQ(port.WaitForData(4, 5000), 4);
    std::thread farEnd([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        closeFarEnd();
    });
    const auto start = Clock::now();
    // The 4 bytes are still in the FIFO because nothing took them. The close makes CheckForEvent
    // record EIO, the receiver ends, and the wait returns those 4 long before its deadline.
    EXPECT_EQ(port.WaitForData(100, 5000), 4);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4)) << "the wait ends with the receiver thread";
    farEnd.join();
    EXPECT_FALSE(port.bIsThreadRunning());
    EXPECT_EQ(port.GetLastError(), EIO);
    EXPECT_EQ(port.StopThread(), 0);
}

TEST_F(PortTransferTest, UpdateBufferFillsTheFifoToItsLastFreeByte) {
    SocketPort port(fds_[0], 64);
    // No receiver thread is started here, so UpdateBuffer does the reading on the test's own
    // thread.
    farEndWrites(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(port.UpdateBuffer(nullptr, 0), 0);
    EXPECT_EQ(port.GetReceiveFifo()->GetCount(), 63) << "full: a frame of any size up to 63 bytes completes";
    EXPECT_EQ(port.GetReceiveFifo()->GetError(), 0) << "no overflow";
    unsigned char out[63];
    port.GetReceiveFifo()->Get(out, 63);
    EXPECT_EQ(out[62], 62);
    // Of the 100 bytes, 63 went in the first round; the remaining 37 begin with the value 63.
    port.UpdateBuffer(nullptr, 0);
    EXPECT_EQ(port.GetReceiveFifo()->GetCount(), 37);
    EXPECT_EQ(port.GetReceiveFifo()->Snoop(0), 63) << "the rest stayed in the device, in order";
}

TEST_F(PortTransferTest, AFullReceiveFifoDoesNotLoseBytesWhileTheReaderCatchesUp) {
    SocketPort port(fds_[0], 64);
    ASSERT_EQ(port.SetEmpfangen(), 0);
    constexpr int kTotal = 4000;
    // Written from its own thread, because a blocking write may have to wait until the reader has
    // made room.
    std::thread farEnd([&] { farEndWrites(kTotal); });
    int received = 0;
    bool inOrder = true;
    // The reader takes at most 7 bytes at a time from a FIFO that holds 63, so 4000 bytes can
    // outrun it and the surplus has to wait in the socket. A wait that brings nothing ends the
    // loop and the total below falls short.
    while (received < kTotal && port.WaitForData(1, 2000) > 0) {
        unsigned char block[7];
        const int n = port.GetReceiveFifo()->Get(block, 7);
        for (int i = 0; i < n; ++i)
            inOrder = inOrder && block[i] == static_cast<unsigned char>(received + i);
        received += n;
    }
    farEnd.join();
    EXPECT_EQ(received, kTotal);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(port.GetReceiveFifo()->GetError(), 0);
    port.ClearFifo(CPortTransfer::dirBoth);
    EXPECT_EQ(port.GetReceiveFifo()->GetCount(), 0);
}

} // namespace
