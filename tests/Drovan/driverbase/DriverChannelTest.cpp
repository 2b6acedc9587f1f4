// The channels of the driver configuration: serial lines on pseudo-terminals shared by COM number,
// CAN transfers on the simulated bus shared by adapter channel, and the configuration errors.
#include "Interfac/CAN/Peak/PCAN-Basic/TCanDriverPeak_PCANBasic.h"
#include "Interfac/CAN/Peak/PCAN-Light/TCanDriverPeak_PCANLight.h"
#include "Interfac/serial/CSerialPort.h"
#include "platform/SerialDevice.h"
#include "tests/Drovan/driverbase/DriverTestSupport.h"
#include "tests/Interfac/can/CanTestSupport.h"
#include "tests/Interfac/serial/KernelLineRate.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

namespace {

using drivertest::driverKeys;
using drivertest::TTestStepDriver;
using ::testing::HasSubstr;
using testsupport::thrownMessage;

// The far end of a serial line: the master side of a pseudo-terminal whose device side only the
// port under test holds open, so the far end sees the hang-up when that port is closed.
class FarEnd {
public:
    // If openpty fails, path_ stays empty and master_ stays -1; the fixture asserts a path before
    // it uses the line.
    FarEnd() {
        char name[256] = {};
        int device = -1;
        if (openpty(&master_, &device, name, nullptr, nullptr) == 0) {
            path_ = name;
            close(device);
        }
    }
    ~FarEnd() {
        if (master_ >= 0)
            close(master_);
    }
    // A copy would close the same descriptor a second time.
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    const std::string& path() const { return path_; }
    // Polls with a zero timeout, so it reports the present state without waiting. The
    // constructor's own close of the device side counts as a hang-up as well: true means that
    // nobody holds the device now, not that a port once did.
    bool hungUp() const {
        pollfd p{master_, POLLIN, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
    }
    // Collects exactly count bytes, or fewer if 2 s pass without data or the line hangs up, so a
    // lost byte fails the comparison instead of blocking the test.
    std::string receive(std::size_t count) const {
        std::string bytes;
        while (bytes.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0 || (p.revents & POLLIN) == 0)
                break;
            char chunk[256];
            // Asks for no more than is still missing; surplus bytes stay in the line for the next
            // call.
            const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (n <= 0)
                break;
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        return bytes;
    }
    // What is written to the master side arrives as input at the port on the device side.
    void send(const std::string& text) const {
        EXPECT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size()));
    }
    // Any rate, as the kernel keeps it.
    std::uint32_t rate() const { return kernelOutputRate(master_); }
    // Gives the termios code, such as B19200, and therefore suits rates that have such a constant;
    // rate() serves the others.
    speed_t speed() const {
        termios tio{};
        tcgetattr(master_, &tio);
        return cfgetospeed(&tio);
    }

private:
    int master_ = -1;
    std::string path_;
};

class SerialChannel : public ::testing::Test {
protected:
    // Directs COM7 to the pseudo-terminal, so that drivers configured with COMMNUMBER 7 open this
    // line.
    void SetUp() override {
        ASSERT_FALSE(line.path().empty());
        plat::setSerialDevicePath(7, line.path());
    }
    // The device paths outlive a test, so both numbers the fixture's tests use are given back; an
    // empty path removes the entry.
    void TearDown() override {
        plat::setSerialDevicePath(7, "");
        plat::setSerialDevicePath(8, "");
        lx::deleteError();
    }

    testsupport::TempDir dir;
    FarEnd line;
};

TEST_F(SerialChannel, TwoDriversOnOneComNumberShareOneDeviceUntilTheLastLeaves) {
    const std::string file =
        dir.write("drivers.cfg", driverKeys(1, {{"COMMNUMBER", "7"}, {"COMMBOUD", "19200"}}) +
                                     driverKeys(2, {{"COMMNUMBER", "7"}, {"COMMBOUD", "4800"}}));
    // Held by pointer so that the test can end the two drivers one at a time and look at the
    // registry in between.
    auto first = std::make_unique<TTestStepDriver>();
    auto second = std::make_unique<TTestStepDriver>();
    first->init(file, 1);
    second->init(file, 2);

    // The three static lists run in parallel: one index gives the port, its COM number and how
    // many drivers use it. An entry must be added to or removed from all three together.
    ASSERT_EQ(TMotorDriver::SerialPorts.size(), 1u);
    EXPECT_EQ(TMotorDriver::SerialPortNumbers[0], 7);
    EXPECT_EQ(TMotorDriver::SerialPortUsageCounts[0], 2);
    EXPECT_EQ(first->serialPort(), second->serialPort());
    EXPECT_TRUE(first->serialPort()->IsValid());
    // The second driver asks for 4800, but joins the open port without setting it again.
    EXPECT_EQ(line.speed(), B19200) << "the settings of the driver that opened the port stay";

    char a[] = "ab";
    char b[] = "cd";
    EXPECT_EQ(first->WRITE_COMM(a, 2), 2);
    EXPECT_EQ(second->WRITE_COMM(b, 2), 2);
    EXPECT_EQ(line.receive(4), "abcd");

    line.send("xy");
    // Waits on one driver's port and reads through the other, which works because both have the
    // same object. Waiting for both bytes first keeps the read from returning just one.
    ASSERT_EQ(first->serialPort()->WaitForData(2, 2000), 2);
    // Zeroed, so that the two bytes read are followed by a terminator for the string comparison.
    char reply[8] = {};
    EXPECT_EQ(second->READ_COMM(reply, 8), 2);
    EXPECT_STREQ(reply, "xy");
    second->FLUSH_COMM();
    EXPECT_TRUE(second->serialPort()->IsValid());

    // The first driver opened the port, yet its end merely lowers the count from 2 to 1; the line
    // stays up for the second.
    first.reset();
    EXPECT_FALSE(line.hungUp());
    ASSERT_EQ(TMotorDriver::SerialPorts.size(), 1u);
    EXPECT_EQ(TMotorDriver::SerialPortUsageCounts[0], 1);
    char c[] = "e";
    EXPECT_EQ(second->WRITE_COMM(c, 1), 1);
    EXPECT_EQ(line.receive(1), "e");

    second.reset();
    EXPECT_TRUE(line.hungUp()) << "the last user closes the device";
    EXPECT_TRUE(TMotorDriver::SerialPorts.empty());
    EXPECT_TRUE(TMotorDriver::SerialPortNumbers.empty());
    EXPECT_TRUE(TMotorDriver::SerialPortUsageCounts.empty());
}

TEST_F(SerialChannel, DifferentComNumbersGetPortsOfTheirOwn) {
    FarEnd other;
    plat::setSerialDevicePath(8, other.path());
    const std::string file =
        dir.write("drivers.cfg", driverKeys(1, {{"COMMNUMBER", "7"}}) + driverKeys(2, {{"COMMNUMBER", "8"}}));
    TTestStepDriver first;
    TTestStepDriver second;
    first.init(file, 1);
    second.init(file, 2);
    ASSERT_EQ(TMotorDriver::SerialPorts.size(), 2u);
    EXPECT_NE(first.serialPort(), second.serialPort());
    // Ports are matched by COM number, so two numbers give two entries with one use each.
    EXPECT_EQ(TMotorDriver::SerialPortUsageCounts, (std::vector<int>{1, 1}));
    EXPECT_EQ(line.speed(), B9600) << "default baud rate";
}

TEST_F(SerialChannel, ARepeatedConfigurationKeepsOneUseOfThePort) {
    const std::string file = dir.write("driver.cfg", driverKeys(1, {{"COMMNUMBER", "7"}}));
    {
        TTestStepDriver driver;
        driver.init(file, 1);
        // Were the second call counted as another user, the count would be 2, the destructor would
        // lower it to 1, and the device would stay open after its only driver had gone.
        driver.init(file, 1);
        ASSERT_EQ(TMotorDriver::SerialPortUsageCounts, std::vector<int>{1});
    }
    EXPECT_TRUE(TMotorDriver::SerialPorts.empty());
    EXPECT_TRUE(line.hungUp());
}

// A line that does not open fails the configuration at once, naming the port, the device, where
// it came from and why; nothing is registered. The pseudo-terminal of the fixture still opens.
TEST_F(SerialChannel, ALineThatDoesNotOpenFailsTheConfigurationNamingTheDeviceAndItsOrigin) {
    CSerialPort holder(line.path().c_str()); // holds the line, so a second open finds it busy
    ASSERT_TRUE(holder.IsValid());
    const std::string absent = dir.file("no-such-device");
    // A row combines the two sources of a device path with the text expected in the message. With
    // neither, COM n falls back to /dev/ttyS(n-1), since ttyS counts from 0: COM250 becomes
    // /dev/ttyS249.
    struct Case {
        int com;
        const char* setting;     // LX_COM<com>, null: unset
        std::string programPath; // plat::setSerialDevicePath, empty: none
        std::string message;
    } cases[] = {
        {8, "/dev/ttyNOPE", "",
         "Serial port COM8 ('/dev/ttyNOPE'): cannot be opened: No such file or directory (error 2); device "
         "from the setting LX_COM8"},
        {8, nullptr, absent,
         "Serial port COM8 ('" + absent +
             "'): cannot be opened: No such file or directory (error 2); device set by the program for COM8"},
        {8, "", absent, "Serial port COM8 ('" + absent + "'): cannot be opened"}, // an empty setting is none
        {250, nullptr, "",
         "Serial port COM250 ('/dev/ttyS249'): cannot be opened: No such file or directory (error 2); device "
         "is "
         "the default of COM250 (the setting LX_COM250 is not set)"},
        {8, "/dev/null", "",
         "Serial port COM8 ('/dev/null'): cannot be opened: Inappropriate ioctl for device (error 25); "
         "device "
         "from the setting LX_COM8"},
        {8, nullptr, line.path(),
         "Serial port COM8 ('" + line.path() +
             "'): cannot be opened: Device or resource busy (error 16); device set by the program for COM8"},
    };
    // Both sources are set afresh for a row and withdrawn at its end, so that no row inherits a
    // path from the one before.
    for (const auto& c : cases) {
        const std::string variable = "LX_COM" + std::to_string(c.com);
        if (c.setting)
            setenv(variable.c_str(), c.setting, 1);
        else
            unsetenv(variable.c_str());
        plat::setSerialDevicePath(c.com, c.programPath);
        const std::string file =
            dir.write("driver.cfg", driverKeys(1, {{"COMMNUMBER", std::to_string(c.com)}}));
        TTestStepDriver driver;
        EXPECT_THAT(thrownMessage([&] { driver.init(file, 1); }, lx::kErrConfig), HasSubstr(c.message));
        // Checked while the driver still exists: the failed configuration itself must leave no
        // port behind, not just the destructor.
        EXPECT_EQ(driver.serialPort(), nullptr);
        EXPECT_TRUE(TMotorDriver::SerialPorts.empty());
        unsetenv(variable.c_str());
        plat::setSerialDevicePath(c.com, "");
    }

    // The setting comes before the program's path, and a line that opens works.
    FarEnd other;
    setenv("LX_COM8", other.path().c_str(), 1);
    // The path set by the program leads nowhere, so the configuration can succeed only if the
    // setting takes precedence.
    plat::setSerialDevicePath(8, absent);
    const std::string file = dir.write("driver.cfg", driverKeys(1, {{"COMMNUMBER", "8"}}));
    TTestStepDriver driver;
    driver.init(file, 1);
    // The setting is needed only during init. The description below still names it as the origin,
    // so the origin is kept with the port and not looked up again.
    unsetenv("LX_COM8");
    ASSERT_NE(driver.serialPort(), nullptr);
    EXPECT_EQ(driver.serialPort()->sGetDevicePath(), other.path());
    char bytes[] = "ok";
    EXPECT_EQ(driver.WRITE_COMM(bytes, 2), 2);
    EXPECT_EQ(other.receive(2), "ok");
    EXPECT_EQ(driver.sDescribeSerialLine(), "COM8 ('" + other.path() + "'; device from the setting LX_COM8)");
}

TEST(DriverConfiguration, AComNumberBelowOneIsAnInvalidValue) {
    testsupport::TempDir dir;
    // 0 and -1 are the values on the wrong side of the limit. The whole message is compared, so it
    // must name the file, the full key including the driver number, and the value.
    for (const char* number : {"0", "-1"}) {
        const std::string file = dir.write("driver.cfg", driverKeys(2, {{"COMMNUMBER", number}}));
        TTestStepDriver driver;
        EXPECT_EQ(thrownMessage([&] { driver.init(file, 2); }, lx::kErrConfig),
                  "Configurationfile '" + file + "', entry 'MOTORDRIVER2-COMMNUMBER': invalid value " +
                      number + " (COM ports count from 1)");
    }
}

TEST_F(SerialChannel, ARateOutsideTheTermiosTableReachesTheLineAndTheLogSaysTheStopBits) {
    // 14400 has no constant in termios, which is why the rate is read back from the kernel as a
    // plain number. DEBUGLEVEL 2 yields the log lines checked below.
    const std::string file = dir.write(
        "driver.cfg", driverKeys(1, {{"COMMNUMBER", "7"}, {"COMMBOUD", "14400"}, {"DEBUGLEVEL", "2"}}));
    // Set before the driver is created and withdrawn after it is destroyed, so that its log goes
    // to the temporary folder and is read once the driver is done with it.
    setenv("LX_LOG_DIR", dir.path().c_str(), 1);
    {
        TTestStepDriver driver;
        driver.init(file, 1);
        EXPECT_TRUE(driver.serialPort()->IsValid());
        EXPECT_EQ(line.rate(), 14400u);
    }
    unsetenv("LX_LOG_DIR");
    std::stringstream log;
    log << std::ifstream(dir.file("TMotorDriver1.log")).rdbuf();
    EXPECT_THAT(log.str(),
                HasSubstr("BaudRate: 14400, Parity y//n: 1, ParityFlag: 0, Bits: 8, StopBitsFlag: 1"));
    // Flag 1 stands for one and a half stop bits. Termios can express one or two, so the driver
    // sends two and says so.
    EXPECT_THAT(log.str(), HasSubstr("one and a half stop bits are sent as two stop bits"));
    EXPECT_THAT(log.str(),
                HasSubstr("SerialDevice: COM7 ('" + line.path() + "'; device set by the program for COM7)"));
}

TEST_F(SerialChannel, ASettingTheLineRefusesFailsTheConfigurationAndKeepsNoPort) {
    // The first two rows run the same configuration: the device path in the middle of the message
    // differs from run to run, so the text before it and the text after it are checked separately.
    struct Case {
        const char* baud;
        const char* bits;
        const char* message;
    } cases[] = {
        {"0", "8", "Serial port COM7 ('"},
        {"0", "8", "'): baud rate 0 not accepted by the device (error 22)"},
        {"9600", "9", "'): parity 0, 9 data bits, stop bits code 1 not accepted by the device (error 22)"},
    };
    for (const auto& c : cases) {
        const std::string file = dir.write(
            "driver.cfg", driverKeys(1, {{"COMMNUMBER", "7"}, {"COMMBOUD", c.baud}, {"COMMBIT", c.bits}}));
        TTestStepDriver driver;
        EXPECT_THAT(thrownMessage([&] { driver.init(file, 1); }, lx::kErrConfig), HasSubstr(c.message));
        EXPECT_EQ(driver.serialPort(), nullptr);
        EXPECT_TRUE(TMotorDriver::SerialPorts.empty());
        // The device had opened before the setting was refused, so it must be closed again for a
        // later attempt to find it free.
        EXPECT_TRUE(line.hungUp()) << "the refused line is closed again";
    }
}

// A virtual console keeps its own rate whatever is asked: a device that refuses the rate.
TEST_F(SerialChannel, ARateTheDeviceKeepsAwayFromFailsTheConfiguration) {
    const char* console = "/dev/tty62";
    // O_NOCTTY keeps the console from becoming the controlling terminal of the test, and
    // O_NONBLOCK keeps the open from waiting. The descriptor stays open to the end so that the
    // saved settings can be restored.
    const int fd = open(console, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios saved{};
    // Covers a console that is absent or not permitted as well as one that opens but is no
    // terminal; in the latter case the descriptor still has to be closed before skipping.
    if (fd < 0 || tcgetattr(fd, &saved) != 0) {
        if (fd >= 0)
            close(fd);
        GTEST_SKIP() << console << " cannot be opened here";
    }
    plat::setSerialDevicePath(8, console);
    const std::string file =
        dir.write("driver.cfg", driverKeys(1, {{"COMMNUMBER", "8"}, {"COMMBOUD", "14400"}}));
    {
        TTestStepDriver driver;
        EXPECT_THAT(thrownMessage([&] { driver.init(file, 1); }, lx::kErrConfig),
                    HasSubstr("Serial port COM8 ('/dev/tty62'): baud rate 14400 not accepted by the device"));
        EXPECT_TRUE(TMotorDriver::SerialPorts.empty());
    }
    // Runs after the block has destroyed the driver, so nothing changes the console settings after
    // they are restored.
    tcsetattr(fd, TCSANOW, &saved);
    close(fd);
}

TEST(DriverWithoutLine, ByteOperationsDoNothing) {
    // Without init there is no port: reads and writes report 0 bytes, the flush returns, and the
    // description is empty.
    TTestStepDriver driver;
    EXPECT_EQ(driver.sDescribeSerialLine(), "");
    char bytes[] = "ab";
    EXPECT_EQ(driver.WRITE_COMM(bytes, 2), 0);
    EXPECT_EQ(driver.READ_COMM(bytes, 2), 0);
    driver.FLUSH_COMM();
}

// One faulty configuration. The name becomes part of the test name, so it must be unique and made
// of letters and digits; message is a part of the expected text.
struct ErrorCase {
    const char* name;
    std::map<std::string, std::string> keys;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. Failures then show the row's name instead of its raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigurationError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ConfigurationError, NamesTheFaultAndHoldsNoChannel) {
    testsupport::TempDir dir;
    // Number 4 is fixed here because an expected message contains the key prefix MOTORDRIVER4.
    const std::string file = dir.write("driver.cfg", "# driver 4\n" + driverKeys(4, GetParam().keys));
    {
        TTestStepDriver driver;
        EXPECT_THAT(thrownMessage([&] { driver.init(file, 4); }, lx::kErrConfig),
                    HasSubstr(GetParam().message));
        EXPECT_EQ(driver.serialPort(), nullptr);
        EXPECT_EQ(driver.canTransfer(), nullptr);
    }
    // Looked at after the driver is gone, so that a channel left behind by either the failed init
    // or the destructor would show.
    EXPECT_TRUE(TMotorDriver::SerialPorts.empty());
    EXPECT_TRUE(TMotorDriver::CANTransfers.empty());
}

// The rows follow the order of the checks: a row is valid up to the fault it tests, otherwise an
// earlier message would appear. The lower-case 'peak' gets as far as the channel check, so case
// does not matter there, and an absent channel counts as 0.
const ErrorCase kErrors[] = {
    {"NoComNumber", {{"TRANSLATION", "2"}}, "Variable 'MOTORDRIVER4-COMMNUMBER' missing"},
    {"InterfaceType", {{"Interface", "LPT"}}, "Invalid interface type ('LPT')"},
    {"NoCanDriver", {{"Interface", "CAN"}}, "Variable InterfaceDriver missing"},
    {"CanDriver", {{"Interface", "CAN"}, {"InterfaceDriver", "IXXAT"}}, "Invalid Interface Driver ('IXXAT')"},
    {"NoAdapterType",
     {{"Interface", "CAN"}, {"InterfaceDriver", "PEAK"}, {"CAN-Channel", "1"}},
     "Variable AdapterType (PCI/USB) missing"},
    {"Channel9",
     {{"Interface", "CAN"}, {"InterfaceDriver", "PEAK"}, {"CAN-AdapterType", "USB"}, {"CAN-Channel", "9"}},
     "Invalid CAN channel number (9)"},
    {"NoChannel",
     {{"Interface", "CAN"}, {"InterfaceDriver", "peak"}, {"CAN-AdapterType", "PCI"}},
     "Invalid CAN channel number (0)"},
    {"AdapterType",
     {{"Interface", "CAN"}, {"InterfaceDriver", "PEAK"}, {"CAN-AdapterType", "ISA"}, {"CAN-Channel", "1"}},
     "Invalid or unsupported AdapterType 'ISA' (USB or PCI)"},
};

INSTANTIATE_TEST_SUITE_P(Driver, ConfigurationError, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriverConfiguration, AMissingFileIsNamed) {
    TTestStepDriver driver;
    EXPECT_THAT(thrownMessage([&] { driver.init("/nonexistent/driver.cfg", 1); }, lx::kErrConfig),
                HasSubstr("Configurationfile '/nonexistent/driver.cfg' not found"));
}

TEST(DriverConfiguration, TranslationAndIdentifier) {
    testsupport::TempDir dir;
    FarEnd line;
    // This test has no fixture, so it maps COM9 itself and gives it back at the end. A line is
    // needed even though just the translation is tested, because a configuration without a working
    // port fails.
    plat::setSerialDevicePath(9, line.path());
    const std::string file =
        dir.write("driver.cfg", driverKeys(3, {{"COMMNUMBER", "9"}, {"TRANSLATION", "400.5"}}));
    TTestStepDriver driver;
    driver.init(file, 3);
    EXPECT_EQ(driver.dGetTranslation(), 400.5);
    EXPECT_EQ(driver.motorId(), 3);
    plat::setSerialDevicePath(9, "");
}

// Looks for a whole entry in the simulated bus's list of adapter calls; an entry with further
// arguments does not match.
bool noted(const std::string& line) {
    const auto calls = pcansim::Bus::instance().adapterCalls();
    return std::find(calls.begin(), calls.end(), line) != calls.end();
}

// Counts the entries that begin with prefix; rfind with position 0 tests the start alone. End the
// prefix with a space to close the word: "CAN_Init " does not count CAN_Initialize.
long countNoted(const std::string& prefix) {
    const auto calls = pcansim::Bus::instance().adapterCalls();
    return std::count_if(calls.begin(), calls.end(),
                         [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

class CanChannel : public ::testing::Test {
protected:
    // The bus is one object for the whole process. Resetting it before and after a test keeps
    // calls noted elsewhere out of the counts.
    void SetUp() override { pcansim::Bus::instance().reset(); }
    void TearDown() override {
        pcansim::Bus::instance().reset();
        lx::deleteError();
    }
    // Keys of a driver on a PEAK adapter at 500 kbit/s. The type and the interface text are
    // parameters so that tests can vary their spelling.
    std::string peak(int id, const char* type, int channel, const char* interfaceText = "CAN") {
        return driverKeys(id, {{"Interface", interfaceText},
                               {"InterfaceDriver", "PEAK"},
                               {"CAN-AdapterType", type},
                               {"CAN-Channel", std::to_string(channel)},
                               {"BaudRateKBit", "500"}});
    }

    testsupport::TempDir dir;
};

TEST_F(CanChannel, UsbChannel2IsHandle0x52AndSharedByItsDrivers) {
    // Drivers 1 and 2 spell the same USB channel differently, in lower and upper case, and must
    // still end up on one transfer; driver 3 uses another adapter type.
    const std::string file =
        dir.write("drivers.cfg", peak(1, "usb", 2, "can") + peak(2, "USB", 2) + peak(3, "PCI", 1));
    auto first = std::make_unique<TTestStepDriver>();
    auto second = std::make_unique<TTestStepDriver>();
    auto third = std::make_unique<TTestStepDriver>();
    first->init(file, 1);
    second->init(file, 2);
    third->init(file, 3);

    ASSERT_EQ(TMotorDriver::CANTransfers.size(), 2u);
    EXPECT_EQ(first->canTransfer(), second->canTransfer());
    // The handle is a base for the adapter type plus the channel: 0x50 + 2 = 0x52 for USB, 0x40 +
    // 1 = 0x41 for PCI.
    EXPECT_EQ(first->canTransfer()->iGetChannel(), 0x52);
    EXPECT_EQ(third->canTransfer()->iGetChannel(), 0x41);
    EXPECT_NE(dynamic_cast<TCanDriverPeak_PCANBasic*>(first->canTransfer()), nullptr);
    EXPECT_EQ(TMotorDriver::CANTransferUsageCounts, (std::vector<int>{2, 1}));
    // One initialisation despite two drivers: the second finds the handle in use and just raises
    // the count to 2.
    EXPECT_EQ(countNoted("CAN_Initialize 0x52 "), 1);
    EXPECT_EQ(countNoted("CAN_Initialize 0x41 "), 1);
    EXPECT_EQ(first->serialPort(), nullptr);

    // The drivers leave one by one. The USB channel is released with its second user, while the
    // PCI channel stays open until the third driver goes.
    first.reset();
    EXPECT_FALSE(noted("CAN_Uninitialize 0x52"));
    EXPECT_EQ(TMotorDriver::CANTransferUsageCounts, (std::vector<int>{1, 1}));
    second.reset();
    EXPECT_TRUE(noted("CAN_Uninitialize 0x52"));
    EXPECT_FALSE(noted("CAN_Uninitialize 0x41"));
    third.reset();
    EXPECT_TRUE(noted("CAN_Uninitialize 0x41"));
    EXPECT_TRUE(TMotorDriver::CANTransfers.empty());
    EXPECT_TRUE(TMotorDriver::CANTransferUsageCounts.empty());
}

TEST_F(CanChannel, PciCardDriversShareOneTransfer) {
    // This interface driver is configured without adapter type or channel, so there is nothing to
    // tell two drivers apart and both get the same transfer.
    const auto light = [](int id) {
        return driverKeys(id,
                          {{"Interface", "CAN"}, {"InterfaceDriver", "peak_pci"}, {"BaudRateKBit", "250"}});
    };
    const std::string file = dir.write("drivers.cfg", light(1) + light(2));
    auto first = std::make_unique<TTestStepDriver>();
    auto second = std::make_unique<TTestStepDriver>();
    first->init(file, 1);
    second->init(file, 2);
    ASSERT_EQ(TMotorDriver::CANTransfers.size(), 1u);
    EXPECT_NE(dynamic_cast<TCanDriverPeak_PCANLight*>(first->canTransfer()), nullptr);
    EXPECT_EQ(first->canTransfer(), second->canTransfer());
    // The trailing space matters, as it limits the count to CAN_Init itself.
    EXPECT_EQ(countNoted("CAN_Init "), 1);
    first.reset();
    EXPECT_FALSE(noted("CAN_Close"));
    second.reset();
    EXPECT_TRUE(noted("CAN_Close"));
    EXPECT_TRUE(TMotorDriver::CANTransfers.empty());
}

TEST_F(CanChannel, ATransferThatFailsToInitialiseIsNotKept) {
    // Both drivers name USB channel 3, but the first asks for 33 kbit/s, which is refused. Had its
    // transfer been kept, the second driver would join a channel that was not initialised.
    const std::string file = dir.write("drivers.cfg", driverKeys(1, {{"Interface", "CAN"},
                                                                     {"InterfaceDriver", "PEAK"},
                                                                     {"CAN-AdapterType", "USB"},
                                                                     {"CAN-Channel", "3"},
                                                                     {"BaudRateKBit", "33"}}) +
                                                          peak(2, "USB", 3));
    {
        TTestStepDriver failed;
        // Caught by hand because just the message is of interest here, not a particular error
        // code.
        try {
            failed.init(file, 1);
            ADD_FAILURE() << "an unknown bit rate must fail";
        } catch (unsigned long) {
            EXPECT_THAT(lx::errorMessage(), HasSubstr("33"));
            // Clears the expected error before the second driver is configured.
            lx::deleteError();
        }
        EXPECT_EQ(failed.canTransfer(), nullptr);
        EXPECT_TRUE(TMotorDriver::CANTransfers.empty());

        TTestStepDriver next;
        // Succeeds while the failed driver still exists, so the channel was given up by the
        // failure and not by the destructor. The handle is 0x50 + 3 = 0x53.
        next.init(file, 2);
        ASSERT_EQ(TMotorDriver::CANTransfers.size(), 1u);
        EXPECT_EQ(next.canTransfer()->iGetChannel(), 0x53);
    }
    EXPECT_TRUE(TMotorDriver::CANTransfers.empty());
}

} // namespace
