/*
 * Checks the serial port class and the COM name lookup against real kernel terminals instead of
 * fakes. The fixture opens a pseudo-terminal pair; a test opens the port on the device path, plays
 * the far end on the master side, and compares the port's own records with the termios settings
 * the kernel holds. Setters return 1 when done and 0 when refused, while SetEmpfangen and
 * StopThread return 0 when done. Once the receiver thread runs, input moves from the device queue
 * into the FIFO, and WaitForData counts there instead.
 */
#include "Interfac/serial/CSerialPort.h"
#include "PseudoTerminal.h"
#include "platform/SerialDevice.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The cast keeps the low eight bits, so long runs repeat every 256 bytes: element 256 of
// sequence(3000) is 0 again. sequence(6, 4) gives 4 to 9 and so continues sequence(4).
std::vector<unsigned char> sequence(int n, int start = 0) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(start + i);
    return bytes;
}

class SerialPortTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use pty.path()
    // without checking it.
    void SetUp() override { ASSERT_TRUE(pty.ok()); }
    // A port declared in a test body is destroyed before this member, so it closes while the pair
    // still exists, unless the test closed the far end itself.
    PseudoTerminal pty;
};

TEST(SerialDevicePath, ComNamesResolveThroughTheSetting) {
    // The program's path and the environment both outlast a test, so the test clears the
    // environment setting first and takes both back at the end.
    plat::setSerialDevicePath(3, "/dev/pts/77");
    unsetenv("LX_COM3");
    // The default device number is one below the COM number, so COM12 gives ttyS11. Only COM
    // followed by nothing but digits is translated, in either case; COM3a and the other names pass
    // through unchanged.
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM3", "/dev/pts/77"},
        {"com3", "/dev/pts/77"},
        {"COM12", "/dev/ttyS11"},
        {"COM1", "/dev/ttyS0"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"COM", "COM"},
        {"COMX", "COMX"},
        {"COM3a", "COM3a"},
        {"ttyS2", "ttyS2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::serialDevicePath(c.name), c.path) << c.name;
    setenv("LX_COM3", "/dev/ttyACM0", 1);
    EXPECT_EQ(plat::serialDevicePath("COM3"), "/dev/ttyACM0") << "the environment setting comes first";
    unsetenv("LX_COM3");
    plat::setSerialDevicePath(3, "");
    // With the environment setting gone and the program's path taken back, COM3 falls to its
    // default.
    EXPECT_EQ(plat::serialDevicePath("COM3"), "/dev/ttyS2");
}

TEST(SerialDevicePath, TheChoiceSaysWhereTheDeviceCameFrom) {
    using Source = plat::SerialDeviceSource;
    setenv("LX_COM5", "/dev/ttyUSB3", 1);
    plat::setSerialDevicePath(6, "/dev/pts/9");
    unsetenv("LX_COM6");
    unsetenv("LX_COM7");
    // A setting that is present but empty counts as not set, so COM8 must still report its default
    // and the matching text.
    setenv("LX_COM8", "", 1);
    struct Case {
        const char* name;
        const char* path;
        Source source;
        const char* text;
    } cases[] = {
        {"COM5", "/dev/ttyUSB3", Source::kSetting, "device from the setting LX_COM5"},
        {"COM6", "/dev/pts/9", Source::kProgram, "device set by the program for COM6"},
        {"COM7", "/dev/ttyS6", Source::kDefault,
         "device is the default of COM7 (the setting LX_COM7 is not set)"},
        {"COM8", "/dev/ttyS7", Source::kDefault,
         "device is the default of COM8 (the setting LX_COM8 is not set)"},
        {"/dev/ttyACM0", "/dev/ttyACM0", Source::kName, "device named by the port name"},
    };
    for (const auto& c : cases) {
        const auto choice = plat::chooseSerialDevice(c.name);
        EXPECT_EQ(choice.path, c.path) << c.name;
        EXPECT_EQ(choice.source, c.source) << c.name;
        EXPECT_EQ(choice.describe(), c.text) << c.name;
    }
    unsetenv("LX_COM5");
    unsetenv("LX_COM8");
    plat::setSerialDevicePath(6, "");
}

// The kernel keeps nodes of the legacy ports without a UART behind them; such a node is no
// device. Only where the machine has one.
TEST(SerialDevice, ALegacyPortNodeWithoutAUartIsNoDevice) {
    // Takes the first node that opens and reports PORT_UNKNOWN; nodes that are absent, not
    // permitted or backed by a UART are passed over.
    for (int i = 0; i < 32; ++i) {
        const std::string path = "/dev/ttyS" + std::to_string(i);
        // O_NONBLOCK keeps open from waiting for a carrier, and O_NOCTTY keeps the node from
        // becoming the controlling terminal of the test process.
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        serial_struct info{};
        const bool noUart = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
        // Closed before the port opens the same node, so the probe cannot influence the result.
        close(fd);
        if (!noUart)
            continue;
        CSerialPort port(path.c_str());
        EXPECT_FALSE(port.bIsOpen());
        EXPECT_EQ(port.GetLastError(), ENODEV);
        return;
    }
    GTEST_SKIP() << "no serial port node without a UART on this machine";
}

TEST_F(SerialPortTest, ComNameOpensTheConfiguredDevice) {
    // The name is resolved while the port is constructed. The mapping can therefore be taken back
    // on the line after it, and the port still reports the path it opened.
    plat::setSerialDevicePath(41, pty.path());
    CSerialPort port("COM41");
    plat::setSerialDevicePath(41, "");
    EXPECT_EQ(port.sGetDevicePath(), pty.path());
    EXPECT_TRUE(port.IsValid());
    EXPECT_EQ(port.GetLastError(), 0);
}

TEST_F(SerialPortTest, MissingOrBusyDeviceGivesAnInvalidPortThatFailsCleanly) {
    CSerialPort missing("/dev/no-such-serial-device");
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.GetLastError(), ENOENT);
    // The number in the text is the errno value: ENOENT is 2 on Linux.
    EXPECT_STREQ(missing.formatErrorMessage(), "Windows Fehlercode: 2");

    // This port stays open to the end of the test, which is what keeps the device busy for the
    // second one.
    CSerialPort first(pty.path().c_str());
    ASSERT_TRUE(first.IsValid());
    CSerialPort second(pty.path().c_str());
    EXPECT_FALSE(second.IsValid());
    EXPECT_EQ(second.GetLastError(), EBUSY);

    // /dev/null can be opened, so this case gets past the open and fails only because the node is
    // not a terminal.
    CSerialPort notATerminal("/dev/null");
    EXPECT_EQ(notATerminal.GetLastError(), ENOTTY);

    // Each operation on a port that never opened must return 0 and leave it invalid, whether the
    // device was missing or busy.
    for (CSerialPort* port : {&missing, &second}) {
        unsigned char buffer[8] = {1, 2, 3};
        EXPECT_EQ(port->ReadBlock(buffer, 8, 1), 0);
        EXPECT_EQ(port->WriteBlock(buffer, 3, 0), 0);
        EXPECT_EQ(port->SetBaudRate(9600), 0);
        EXPECT_EQ(port->PurgeComm(1), 0);
        EXPECT_EQ(port->ResetError(), 0);
        COMMCONFIG config;
        unsigned long size = sizeof config;
        EXPECT_EQ(port->GetCommConfig(&config, &size), 0);
        EXPECT_EQ(port->WaitForData(1, 10), 0);
        // Here 0 is the success value, unlike the setters above: starting the receiver on an
        // invalid port is not reported as a failure, and StopThread below must still finish
        // normally.
        EXPECT_EQ(port->SetEmpfangen(), 0);
        EXPECT_EQ(port->StopThread(), 0) << "the receiver of an invalid port ends at once";
        EXPECT_FALSE(port->IsValid());
    }
}

TEST_F(SerialPortTest, DefaultsReachTheKernel) {
    CSerialPort port(pty.path().c_str());
    ASSERT_TRUE(port.IsValid());
    // Read through the test's own descriptor, so these checks show what reached the kernel and not
    // what the port remembers.
    const termios tio = pty.settings();
    EXPECT_EQ(cfgetospeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(tio.c_cflag & PARENB);
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    EXPECT_TRUE(tio.c_cflag & CRTSCTS) << "flow control flags 3";
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO)) << "raw bytes";
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));
    // The start and stop characters are set although IXON and IXOFF are off; 0x11 and 0x13 are the
    // usual XON and XOFF.
    EXPECT_EQ(tio.c_cc[VSTART], 0x11);
    EXPECT_EQ(tio.c_cc[VSTOP], 0x13);

    COMMCONFIG config{};
    unsigned long size = sizeof config;
    ASSERT_EQ(port.GetCommConfig(&config, &size), 1);
    EXPECT_EQ(config.dcb.BaudRate, 19200u);
    EXPECT_EQ(config.dcb.ByteSize, 8);
    EXPECT_EQ(config.dcb.Parity, 0);
    EXPECT_EQ(config.dcb.StopBits, 0);
    EXPECT_EQ(config.dcb.fDtrControl, kDtrControlHandshake);
    EXPECT_EQ(config.dcb.fRtsControl, kRtsControlHandshake);
    EXPECT_EQ(config.dcb.XonLim, 100);
    EXPECT_EQ(config.dcb.DCBlength, 28u);
    COMMTIMEOUTS timeouts{};
    ASSERT_EQ(port.GetCommTimeouts(&timeouts), 1);
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 100u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 1000u);
    unsigned long mask = 0;
    ASSERT_EQ(port.GetCommMask(&mask), 1);
    EXPECT_EQ(mask, kEvRxChar);

    // The size argument works both ways: the caller passes the room it has, here 4 bytes, and a
    // refused call writes back the size it needs.
    unsigned long small = 4;
    EXPECT_EQ(port.GetCommConfig(&config, &small), 0) << "a record too small is refused";
    EXPECT_EQ(small, sizeof(COMMCONFIG));
}

TEST_F(SerialPortTest, LineSettingsAsTheKernelReportsThem) {
    CSerialPort port(pty.path().c_str());
    ASSERT_TRUE(port.IsValid());
    // Parity codes 0 to 4 are none, odd, even, mark and space. Mark and space need CMSPAR, with
    // PARODD telling them apart. Stop codes 1 and 2 both end in CSTOPB, as termios knows no one
    // and a half stop bits.
    struct Case {
        int baud, parity, bits, stop;
        speed_t speed;
        tcflag_t parityFlags, stopFlag;
    } cases[] = {
        {9600, 0, 8, 0, B9600, 0, 0},
        {115200, 1, 8, 0, B115200, PARENB | PARODD, 0},
        {4800, 2, 7, 2, B4800, PARENB, CSTOPB},
        {38400, 3, 7, 1, B38400, PARENB | PARODD | CMSPAR, CSTOPB},
        {57600, 4, 6, 0, B57600, PARENB | CMSPAR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        ASSERT_EQ(port.SetBaudRate(c.baud), 1);
        ASSERT_EQ(port.SetParityDataStop(c.parity, c.bits, c.stop), 1);
        // A pseudo-terminal is forced to 8 bits without parity enable; the rest is kept.
        const termios tio = pty.settings();
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // PARENB is left out of the comparison because the pseudo-terminal clears it. For mark
        // parity the expected value is therefore PARODD and CMSPAR together.
        EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR), c.parityFlags & (PARODD | CMSPAR));
        EXPECT_EQ(tio.c_cflag & CSTOPB, c.stopFlag);
        EXPECT_EQ(static_cast<bool>(tio.c_iflag & INPCK), c.parity != 0) << "parity check on";
        DCB dcb{};
        ASSERT_EQ(port.GetCommState(&dcb), 1);
        EXPECT_EQ(dcb.BaudRate, static_cast<std::uint32_t>(c.baud));
        EXPECT_EQ(dcb.Parity, c.parity);
        // Word length and stop code can only be checked in the port's record: the kernel shows CS8
        // even for the 7 bit cases, and CSTOPB does not tell code 1 from code 2.
        EXPECT_EQ(dcb.ByteSize, c.bits);
        EXPECT_EQ(dcb.StopBits, c.stop);
        EXPECT_EQ(dcb.fParity, 1u) << "the parity check is switched on, also without parity";
    }

    // Software flow control replaces the hardware handshake from the defaults, so CRTSCTS has to
    // go off as IXON and IXOFF come on.
    ASSERT_EQ(port.SetFlowControl(16, 10, 20, 0x01, 0x02), 1);
    termios tio = pty.settings();
    EXPECT_TRUE(tio.c_iflag & IXON);
    EXPECT_TRUE(tio.c_iflag & IXOFF);
    EXPECT_FALSE(tio.c_cflag & CRTSCTS);
    EXPECT_EQ(tio.c_cc[VSTART], 0x01);
    EXPECT_EQ(tio.c_cc[VSTOP], 0x02);

    ASSERT_EQ(port.SetFlowControl(0, 100, 100, 0x11, 0x13), 1) << "as the controller drivers configure it";
    tio = pty.settings();
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));
    EXPECT_FALSE(tio.c_cflag & CRTSCTS);
    DCB dcb{};
    ASSERT_EQ(port.GetCommState(&dcb), 1);
    // Without flow control both lines are held on instead of being left in handshake mode.
    EXPECT_EQ(dcb.fDtrControl, kDtrControlEnable);
    EXPECT_EQ(dcb.fRtsControl, kRtsControlEnable);
    EXPECT_EQ(dcb.fBinary, 1u);
}

TEST_F(SerialPortTest, RefusedSettingMakesThePortInvalidUntilACallSucceeds) {
    CSerialPort port(pty.path().c_str());
    // The calls run in the order of the list while the array is initialised, so all five refusals
    // have happened before the first check.
    const struct {
        const char* what;
        int result;
    } refusals[] = {
        {"baud 0", port.SetBaudRate(0)},
        {"9 data bits", port.SetParityDataStop(0, 9, 0)},
        {"parity 5", port.SetParityDataStop(5, 8, 0)},
        {"stop code 3", port.SetParityDataStop(0, 8, 3)},
        {"escape insertion", port.LSRMST_INSERT(0xFF)},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(r.result, 0) << r.what;
    EXPECT_FALSE(port.IsValid());
    EXPECT_NE(port.GetLastError(), 0);
    // The default rate of 19200 must survive the refused rate 0. The temporary termios lives until
    // the end of the full expression, so its address is valid during the call.
    EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(pty.settings())), B19200) << "nothing half applied";
    EXPECT_EQ(port.ResetError(), 1);
    EXPECT_TRUE(port.IsValid());
}

TEST_F(SerialPortTest, ReadsTakeWhatIsQueuedOrWaitForTheTimeouts) {
    CSerialPort port(pty.path().c_str());
    ASSERT_TRUE(port.IsValid());
    unsigned char buffer[16] = {};
    EXPECT_EQ(port.ReadBlock(buffer, 10, 0), 0) << "nothing queued: no read";

    pty.send(sequence(3, 1));
    // Waits first because the bytes need a moment to cross the pair, and a read with 0 as its last
    // argument takes only what is already queued: 3 of the 10 asked for.
    ASSERT_EQ(port.WaitForData(3, 2000), 3);
    EXPECT_EQ(port.ReadBlock(buffer, 10, 0), 3);
    EXPECT_EQ(buffer[2], 3);

    auto start = Clock::now();
    EXPECT_EQ(port.ReadBlock(buffer, 10, 1), 0);
    // The limit is 95 ms and not 100 so that timer rounding does not fail the test. Running out of
    // time is an ordinary result and leaves the port valid.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(95)) << "the 100 ms read time-out";
    EXPECT_TRUE(port.IsValid());

    // The second piece comes about 20 ms after the first, well within the 100 ms time-out, so one
    // read must join 0 to 3 and 4 to 9 into ten bytes.
    std::thread farEnd([&] {
        pty.send(sequence(4));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.send(sequence(6, 4));
    });
    EXPECT_EQ(port.ReadBlock(buffer, 10, 1), 10) << "a waiting read collects every piece";
    farEnd.join();
    EXPECT_EQ(buffer[9], 9);

    ASSERT_EQ(port.SetReadTimeouts(0, 0, 0), 1);
    // As an unsigned value -1 is 0xFFFFFFFF, the interval that with zero totals means not to wait
    // at all.
    ASSERT_EQ(port.SetReadTimeouts(-1, 0, 0), 1);
    start = Clock::now();
    EXPECT_EQ(port.ReadBlock(buffer, 10, 1), 0) << "interval without total time-out returns at once";
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(SerialPortTest, WritesArriveAtTheFarEnd) {
    CSerialPort port(pty.path().c_str());
    // Values 0 to 199 include line feed, carriage return, XON and XOFF, so an exact match also
    // shows that output passes without translation.
    auto bytes = sequence(200);
    EXPECT_EQ(port.WriteBlock(bytes.data(), 200, 0), 200);
    EXPECT_EQ(pty.receive(200), bytes);
    char text[] = "PA1\r";
    EXPECT_EQ(port.WriteBlock(text, 4, 0), 4) << "the drivers' character buffers";
    EXPECT_EQ(port.TransmitCommChar('!'), 1);
    auto got = pty.receive(5);
    EXPECT_EQ(std::string(got.begin(), got.end()), "PA1\r!");
    EXPECT_EQ(port.WriteBlock(bytes.data(), 0, 0), 0);
    // The cast gives nullptr a definite pointer type, since WriteBlock is called with both char
    // and unsigned char buffers.
    EXPECT_EQ(port.WriteBlock(static_cast<unsigned char*>(nullptr), 5, 0), 0);
}

TEST_F(SerialPortTest, LineControlsOfAPseudoTerminalAreOptional) {
    CSerialPort port(pty.path().c_str());
    // A pseudo-terminal has no modem lines, yet these calls must succeed, so that code written for
    // real hardware also runs on one.
    EXPECT_EQ(port.ResetError(), 1);
    EXPECT_EQ(port.SetCommBreak(), 1);
    EXPECT_EQ(port.ClearBreak(), 1);
    unsigned long status = 0xFF;
    EXPECT_EQ(port.GetCommModemStatus(&status), 1);
    EXPECT_EQ(port.PurgeComm(1), 1);
    EXPECT_EQ(port.PurgeComm(15), 1);
    COMMPROP properties{};
    EXPECT_EQ(port.GetCommProperties(&properties), 1);
    EXPECT_EQ(properties.dwCurrentRxQueue, 8192u);
    EXPECT_TRUE(port.IsValid());

    // DTR and RTS in handshake mode by default: line functions are refused without an error.
    for (unsigned long function : {1ul, 2ul, 3ul, 4ul, 5ul, 6ul, 9ul}) {
        EXPECT_EQ(port.EscapeCommFunction(function), 0) << function;
        // Checked after each refusal, so the EINVAL further down can only come from the unknown
        // function.
        EXPECT_EQ(port.GetLastError(), 0);
    }
    EXPECT_EQ(port.EscapeCommFunction(8), 1) << "low three bits clear: performed";
    EXPECT_EQ(port.EscapeCommFunction(16), 0) << "unknown function";
    EXPECT_EQ(port.GetLastError(), EINVAL);

    // Starts from the current state and changes three fields, so the remaining settings are
    // written back as they were. Function 3, refused in the loop above, must then succeed.
    DCB dcb{};
    ASSERT_EQ(port.GetCommState(&dcb), 1);
    dcb.fDtrControl = kDtrControlEnable;
    dcb.fRtsControl = kRtsControlDisable;
    dcb.fOutxCtsFlow = 0;
    ASSERT_EQ(port.SetCommState(&dcb), 1);
    EXPECT_EQ(port.EscapeCommFunction(3), 1) << "RTS disabled: the line can be set";
    EXPECT_EQ(port.EscapeCommFunction(6), 1);
    port.vSetUserTag(7);
    EXPECT_EQ(port.ProcessData(nullptr, 0), 0);
    EXPECT_TRUE(port.IsValid());
}

TEST_F(SerialPortTest, PurgeAndClearBufferDropQueuedInput) {
    CSerialPort port(pty.path().c_str());
    pty.send(sequence(50));
    ASSERT_EQ(port.WaitForData(50, 2000), 50);
    COMSTAT status{};
    // Starts at 7 so that the 0 expected below proves the call wrote to it.
    unsigned long errors = 7;
    ASSERT_EQ(port.ClearError(&status, &errors), 1);
    EXPECT_EQ(status.cbInQue, 50u);
    EXPECT_EQ(errors, 0u);
    ASSERT_EQ(port.PurgeComm(kPurgeRxClear), 1);
    // A time-out of 0 asks only for what is there now.
    EXPECT_EQ(port.WaitForData(1, 0), 0);

    pty.send(sequence(600));
    ASSERT_EQ(port.WaitForData(600, 2000), 600);
    port.ClearBuffer();
    EXPECT_EQ(port.WaitForData(1, 0), 0);
}

TEST_F(SerialPortTest, ReceiverThreadFillsTheFifoAndStopsPromptly) {
    CSerialPort port(pty.path().c_str());
    ASSERT_EQ(port.SetEmpfangen(), 0);
    const auto bytes = sequence(3000);
    pty.send(bytes);
    ASSERT_EQ(port.WaitForData(3000, 5000), 3000);
    std::vector<unsigned char> got(3000);
    // With the thread running, the bytes are fetched from the FIFO; the comparison below checks
    // order as well as number.
    EXPECT_EQ(port.GetReceiveFifo()->Get(got.data(), 3000), 3000);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(port.GetReceiveFifo()->GetError(), 0);

    const auto start = Clock::now();
    EXPECT_EQ(port.StopThread(), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(port.bIsThreadRunning());
    pty.send(sequence(5));
    // These bytes stay in the device queue, which is why the FIFO count below is still 0.
    EXPECT_EQ(port.WaitForData(5, 2000), 5) << "without the thread the device queue is waited on";
    EXPECT_EQ(port.GetReceiveFifo()->GetCount(), 0);
    EXPECT_EQ(port.SetEmpfangen(), 0) << "started again";
    // The five bytes came in before the restart and must still be counted. The qualified name
    // calls the CPortTransfer version directly, past any override.
    EXPECT_EQ(port.CPortTransfer::WaitForData(5, 2000), 5);
    // The destructor stops the running thread.
}

TEST_F(SerialPortTest, FarEndVanishingEndsTheReceiverAndTheWaits) {
    CSerialPort port(pty.path().c_str());
    ASSERT_EQ(port.SetEmpfangen(), 0);
    pty.send(sequence(4));
    ASSERT_EQ(port.WaitForData(4, 2000), 4);
    std::thread farEnd([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.closeFarEnd();
    });
    const auto start = Clock::now();
    // Asks for 100 bytes when only 4 will come. The hang-up after about 20 ms must end the wait,
    // long before its 5 seconds are over.
    EXPECT_EQ(port.WaitForData(100, 5000), 4) << "what had come stays readable";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    // Joined before the test goes on, because the thread changes pty, and a std::thread destroyed
    // while joinable ends the program.
    farEnd.join();
    // The wait can return slightly before the thread has finished, so this allows it up to 200
    // times 5 ms, about one second.
    for (int i = 0; i < 200 && port.bIsThreadRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(port.bIsThreadRunning()) << "the receiver ended by itself";
    EXPECT_FALSE(port.IsValid());
    EXPECT_EQ(port.GetLastError(), EIO);
    unsigned char buffer[4];
    EXPECT_EQ(port.ReadBlock(buffer, 4, 1), 0);
    EXPECT_EQ(port.WriteBlock(buffer, 4, 0), 0);
    EXPECT_EQ(port.WaitForData(1, 5000), 0) << "no wait for a device that is gone";
    // Still measured from the first wait, so a second wait that used its full 5 seconds would fail
    // here.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(port.StopThread(), 0);
}

TEST_F(SerialPortTest, FarEndVanishingEndsADirectWait) {
    CSerialPort port(pty.path().c_str());
    // SetEmpfangen was not called, so WaitForData has to notice the hang-up on the device itself.
    std::thread farEnd([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.closeFarEnd();
    });
    const auto start = Clock::now();
    EXPECT_EQ(port.WaitForData(1, 5000), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    farEnd.join();
    EXPECT_EQ(port.GetLastError(), EIO);
}

} // namespace
