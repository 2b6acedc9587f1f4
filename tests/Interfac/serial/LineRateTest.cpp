// Rates outside the termios table reach the device; a device that keeps another rate refuses it;
// a line shared with other processes is not touched by settings that change nothing.
#include "Interfac/serial/CSerialPort.h"
#include "KernelLineRate.h"
#include "PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

namespace {

TEST(LineRate, AnyRateReachesAPseudoTerminal) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    CSerialPort port(pty.path().c_str());
    ASSERT_TRUE(port.IsValid());
    for (int baud : {14400, 56000, 128000, 250000, 31250, 1, 9600, 115200}) {
        SCOPED_TRACE(baud);
        ASSERT_EQ(port.SetBaudRate(baud), 1);
        EXPECT_EQ(kernelOutputRate(pty.deviceFd()), static_cast<std::uint32_t>(baud));
        DCB dcb{};
        ASSERT_EQ(port.GetCommState(&dcb), 1);
        EXPECT_EQ(dcb.BaudRate, static_cast<std::uint32_t>(baud));
    }
    for (int baud : {0, -1, -19200}) {
        EXPECT_EQ(port.SetBaudRate(baud), 0) << baud;
        EXPECT_EQ(port.GetLastError(), EINVAL);
        EXPECT_EQ(kernelOutputRate(pty.deviceFd()), 115200u) << "nothing changed";
    }
}

// A virtual console has no rate of its own to set: the kernel keeps its rate whatever is asked.
// Its settings are restored afterwards.
TEST(LineRate, ADeviceThatKeepsItsRateRefusesTheOthers) {
    const char* console = "/dev/tty63";
    const int fd = open(console, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        GTEST_SKIP() << console << " cannot be opened here";
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) {
        close(fd);
        GTEST_SKIP() << console << " is no terminal here";
    }
    {
        CSerialPort port(console);
        ASSERT_TRUE(port.IsValid()) << port.GetLastError();
        const std::uint32_t kept = kernelOutputRate(fd);
        for (int baud : {14400, 9600, 250000}) {
            if (static_cast<std::uint32_t>(baud) == kept)
                continue;
            EXPECT_EQ(port.SetBaudRate(baud), 0) << baud;
            EXPECT_EQ(port.GetLastError(), EINVAL);
            EXPECT_FALSE(port.IsValid());
            EXPECT_EQ(kernelOutputRate(fd), kept);
        }
        EXPECT_EQ(port.SetBaudRate(static_cast<int>(kept)), 1) << "the rate it runs at";
        EXPECT_TRUE(port.IsValid());
    }
    tcsetattr(fd, TCSANOW, &saved);
    close(fd);
}

// Every change of the device's settings shows on the far end: with EXTPROC set, the master of a
// pseudo-terminal in packet mode gets a status byte for each settings call.
class SharedLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        setenv("LX_COM_SHARED", "1", 1);
    }
    void TearDown() override { unsetenv("LX_COM_SHARED"); }

    void watchSettings() {
        termios tio = pty.settings();
        tio.c_lflag |= EXTPROC;
        ASSERT_EQ(tcsetattr(pty.deviceFd(), TCSANOW, &tio), 0);
        int on = 1;
        ASSERT_EQ(ioctl(pty.masterFd(), TIOCPKT, &on), 0);
        settingsChanged();
    }
    // True when the device's settings were written since the last call.
    bool settingsChanged() {
        bool changed = false;
        for (;;) {
            pollfd p{pty.masterFd(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                return changed;
            unsigned char packet[256];
            const ssize_t n = read(pty.masterFd(), packet, sizeof packet);
            if (n <= 0)
                return changed;
            changed = changed || (packet[0] & TIOCPKT_IOCTL) != 0;
        }
    }
    // What a controller driver sets on its line.
    static void driverSettings(CSerialPort& port, int baud) {
        EXPECT_EQ(port.SetBaudRate(baud), 1);
        EXPECT_EQ(port.SetParityDataStop(0, 8, 0), 1);
        EXPECT_EQ(port.SetFlowControl(0, 100, 100, 0x11, 0x13), 1);
    }

    PseudoTerminal pty;
};

TEST_F(SharedLine, OpeningLeavesTheSettingsAndEqualSettingsChangeNothing) {
    CSerialPort first(pty.path().c_str());
    ASSERT_TRUE(first.IsValid());
    ASSERT_TRUE(first.bIsShared());
    driverSettings(first, 9600);
    watchSettings();

    CSerialPort second(pty.path().c_str());
    ASSERT_TRUE(second.IsValid());
    EXPECT_FALSE(settingsChanged()) << "opening a shared line writes no settings";
    EXPECT_EQ(kernelOutputRate(pty.deviceFd()), 9600u) << "never the port defaults";
    driverSettings(second, 9600);
    EXPECT_FALSE(settingsChanged()) << "the settings the line has already";

    EXPECT_EQ(second.SetBaudRate(4800), 1);
    EXPECT_TRUE(settingsChanged()) << "a real change is written";
    EXPECT_EQ(kernelOutputRate(pty.deviceFd()), 4800u);
}

} // namespace
