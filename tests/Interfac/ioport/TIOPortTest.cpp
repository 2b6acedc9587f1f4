// The I/O port driver over an in-memory register space, and the kernel backend over plain files.
#include "Interfac/lpt/TIOPort.h"
#include "platform/MemoryPortDriver.h"
#include "services/lxexception.h"
#include "tests/support/ExpectError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::thrownMessage;

// Runs the port class against registers in memory. The driver is registered globally, so TearDown
// takes it out before the fixture's members are destroyed; the space is declared ahead of the
// driver that works on it.
class IOPortDriver : public ::testing::Test {
protected:
    void SetUp() override { plat::setPortDriver(&driver); }
    void TearDown() override { plat::setPortDriver(nullptr); }

    plat::MemoryPortSpace space;
    plat::MemoryPortDriver driver{space};
    TIOPort port;
};

TEST_F(IOPortDriver, OpensTheFirstDeviceNameOrTheSecond) {
    driver.addDevice("WRTdev3");
    port.OpenDriver(0, 3, WRT_DRIVER_STANDARD);
    EXPECT_TRUE(port.bIsOpened());
    EXPECT_EQ(port.uiGetDeviceNumber(), 3u);
    // The list records attempts, the failed one included, and so shows the order in which the two
    // names are tried.
    EXPECT_EQ(driver.openedNames(), (std::vector<std::string>{"ZORUZER3", "WRTdev3"}));

    driver.addDevice("ZORUZER15");
    TIOPort first;
    // 15 is the highest device number accepted; the next test has 16 refused. Its first name
    // exists, so no second name is tried.
    first.OpenDriver(0, 15, WRT_DRIVER_STANDARD);
    EXPECT_EQ(driver.openedNames().back(), "ZORUZER15");
}

TEST_F(IOPortDriver, OpenFailuresCarryTheDriversTexts) {
    // This device is tied to port address 0x378, which makes the open with 0x278 below fail for
    // its address and not for its name.
    driver.addDevice("ZORUZER0", 0x378);
    EXPECT_EQ(thrownMessage([&] { port.OpenDriver(0, 16, WRT_DRIVER_STANDARD); }, 0xe9028004),
              "WintRT: ungültige Devicenummer");
    EXPECT_EQ(thrownMessage([&] { port.OpenDriver(0, 1, WRT_DRIVER_STANDARD); }, 0xe9028004),
              "WintRT: Fehler beim Laden des Treibers");
    EXPECT_EQ(thrownMessage([&] { port.OpenDriver(0, 0, static_cast<WRT_DRIVER_TYPE>(1)); }, 0xe9028004),
              "WintRT: Fehler beim Laden des Treibers")
        << "no device of another driver type";
    // The device itself opens, but the address is not its own; this failure has a code of its own,
    // 0xe9028003.
    EXPECT_EQ(thrownMessage([&] { port.OpenDriver(0x278, 0, WRT_DRIVER_STANDARD); }, 0xe9028003),
              "WinRT: Port nicht vorhanden");
    driver.failConfiguration(EIO);
    EXPECT_EQ(thrownMessage([&] { port.OpenDriver(0x378, 0, WRT_DRIVER_STANDARD); }, 0xe9028004),
              "Allgemeiner WinRT-Treiberfehler");
    EXPECT_FALSE(port.bIsOpened());
    // 9 is EBADF on Linux: the request finds no open device, so the failed configuration did not
    // leave a half-open port behind.
    EXPECT_EQ(thrownMessage([&] { port.inportb(0x378); }, 0xe9028001), "WinRT: Treiberfehler:  9")
        << "a failed open leaves the port closed";

    driver.failConfiguration(0);
    // The same object opens normally after five failures, so none of them leaves a lasting state.
    port.OpenDriver(0x378, 0, WRT_DRIVER_STANDARD);
    EXPECT_TRUE(port.bIsOpened());
}

TEST_F(IOPortDriver, SinglePortsAndDeviceMemory) {
    driver.addDevice("ZORUZER0");
    port.OpenDriver(0, 0, WRT_DRIVER_STANDARD);
    port.outportb(0x378, 0xA5);
    EXPECT_EQ(space.peek(0x378), 0xA5);
    space.poke(0x379, 0x5A);
    EXPECT_EQ(port.inportb(0x379), 0x5A);

    // The word is read low byte first: 0x34 at the lower address and 0x12 above it give 0x1234.
    driver.pokeMemory(0xC8000, 0x34);
    driver.pokeMemory(0xC8001, 0x12);
    EXPECT_EQ(port.GetMemW(0xC8000), 0x1234);
}

TEST_F(IOPortDriver, BlocksMoveThroughOnePortInOrderWhateverTheirLength) {
    driver.addDevice("ZORUZER0");
    port.OpenDriver(0, 0, WRT_DRIVER_STANDARD);
    std::vector<unsigned char> written;
    // Records the writes to the one port in the order they come, so a block split, reordered or
    // spread over neighbouring ports would differ from the source.
    space.setWriteHook([&](unsigned p, std::uint8_t v) {
        if (p == 0x778)
            written.push_back(v);
    });
    unsigned char next = 0;
    // Returning true supplies the value from the hook; false leaves other ports to the memory.
    // Each read gives the next number, which shows both the order and the number of reads.
    space.setReadHook([&](unsigned p, std::uint8_t& v) {
        if (p != 0x778)
            return false;
        v = next++;
        return true;
    });

    for (int count : {1, 16, 100, 101, 250}) {
        SCOPED_TRACE(count);
        std::vector<unsigned char> out(static_cast<size_t>(count));
        // The pattern starts at the count itself, so the blocks differ from round to round; the
        // values wrap after 255.
        std::iota(out.begin(), out.end(), static_cast<unsigned char>(count));
        written.clear();
        port.outportn(0x778, out.data(), count);
        EXPECT_EQ(written, out);

        std::vector<unsigned char> in(static_cast<size_t>(count));
        // Starting at 7 keeps the first values apart from the zeros the buffer is filled with. In
        // the longest block the last value is 7 + 249 = 256, stored as 0.
        next = 7;
        port.inportn(0x778, in.data(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(in[static_cast<size_t>(i)], static_cast<unsigned char>(7 + i));
        // The count covers the whole block, whatever number of driver requests it took.
        EXPECT_EQ(port.ulGetBytesReturned(), static_cast<unsigned long>(count));
    }
    written.clear();
    // With a count of zero the pointer is not used, so null is allowed.
    port.outportn(0x778, nullptr, 0);
    EXPECT_TRUE(written.empty());
}

// Every request of an opened port, with the code of its failure and the message it fails with
// when the driver refuses the request (EIO) and when the port is closed.
struct RequestCase {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*call)(TIOPort&);
    unsigned long code;
    const char* refused;
    const char* closed;
};

// Writes fail with 0xe9028002 and reads with 0xe9028001. On a closed port, inportn and GetMemW
// give a text without an error number that ends in a space; the comparison is exact, so that space
// matters.
const RequestCase kRequests[] = {
    {"outportb", [](TIOPort& p) { p.outportb(0x378, 1); }, 0xe9028002, "WinRT: Treiberfehler:  5",
     "WinRT: Treiberfehler:  9"},
    {"outportn",
     [](TIOPort& p) {
         unsigned char block[4] = {};
         p.outportn(0x378, block, 4);
     },
     0xe9028002, "WinRT: Treiberfehler:  5", "WinRT: Treiberfehler:  9"},
    {"inportb", [](TIOPort& p) { p.inportb(0x378); }, 0xe9028001, "WinRT: Treiberfehler:  5",
     "WinRT: Treiberfehler:  9"},
    {"inportn",
     [](TIOPort& p) {
         unsigned char block[4] = {};
         p.inportn(0x378, block, 4);
     },
     0xe9028001, "WinRT: Treiberfehler:  5", "WinRT: Treiberfehler "},
    {"GetMemW", [](TIOPort& p) { p.GetMemW(0); }, 0xe9028001, "WinRT: Treiberfehler:  5",
     "WinRT: Treiberfehler "},
};

TEST_F(IOPortDriver, FailedRequestsCarryTheSystemError) {
    driver.addDevice("ZORUZER0");
    port.OpenDriver(0, 0, WRT_DRIVER_STANDARD);
    // Switched on only after the open, which has to succeed. EIO is 5 on Linux, the number at the
    // end of the messages.
    driver.failRequests(EIO);
    for (const RequestCase& c : kRequests) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownMessage([&] { c.call(port); }, c.code), c.refused);
    }
}

TEST_F(IOPortDriver, AClosedPortRefusesEveryRequest) {
    driver.addDevice("ZORUZER0");
    port.OpenDriver(0, 0, WRT_DRIVER_STANDARD);
    port.vCloseDevice();
    EXPECT_FALSE(port.bIsOpened());
    // Forgets the accesses made so far, so the last check sees only what the refused requests did.
    space.clearAccesses();
    for (const RequestCase& c : kRequests) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownMessage([&] { c.call(port); }, c.code), c.closed);
    }
    EXPECT_TRUE(space.accesses().empty());
}

// The kernel backend does what it does on /dev/port and /dev/mem, here on two plain files.
TEST(KernelPortDriver, PortsAreOffsetsOfThePortDeviceAndMemoryOfTheMemoryDevice) {
    testsupport::TempDir dir;
    const std::string portPath = dir.file("port"), memoryPath = dir.file("mem");
    const int portFd = open(portPath.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    const int memoryFd = open(memoryPath.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(portFd, 0);
    ASSERT_GE(memoryFd, 0);
    // One byte for each of the 65536 port addresses, filled with zeros.
    ASSERT_EQ(ftruncate(portFd, 0x10000), 0);
    const unsigned char word[] = {0xCD, 0xAB};
    // The word ends the memory file at 0x1002, so the read at 0x20000 further down finds nothing
    // there and fails.
    ASSERT_EQ(pwrite(memoryFd, word, 2, 0x1000), 2);
    close(portFd);
    close(memoryFd);

    plat::KernelPortDriver kernel(portPath, memoryPath);
    plat::setPortDriver(&kernel);
    {
        // The port lives in an inner block and is closed before the file is read back and before
        // another driver is registered.
        TIOPort port;
        port.OpenDriver(0x378, 2, WRT_DRIVER_STANDARD);
        port.outportb(0x378, 0x42);
        EXPECT_EQ(port.inportb(0x378), 0x42);
        EXPECT_EQ(port.GetMemW(0x1000), 0xABCD);
        EXPECT_EQ(thrownMessage([&] { port.GetMemW(0x20000); }, 0xe9028001), "WinRT: Treiberfehler:  5")
            << "beyond the device's end";
    }
    std::ifstream file(portPath, std::ios::binary);
    file.seekg(0x378);
    // Port 0x378 is the byte at offset 0x378 of the device file, read here without the driver.
    EXPECT_EQ(file.get(), 0x42);

    plat::KernelPortDriver missing("/nonexistent/port", memoryPath);
    plat::setPortDriver(&missing);
    TIOPort port;
    EXPECT_EQ(thrownMessage([&] { port.OpenDriver(0, 0, WRT_DRIVER_STANDARD); }, 0xe9028004),
              "WintRT: Fehler beim Laden des Treibers");
    // Both drivers are local to this test, so the global pointer must be cleared before they go
    // out of scope.
    plat::setPortDriver(nullptr);
}

} // namespace
