/*
 * Checks that outportb, inportb, outport and inport reach the backend installed with
 * setPortBackend. One test installs a memory space whose contents and access log can be inspected,
 * another a backend over an ordinary file, and the last calls a real backend directly. The file
 * test compares the kernel's system call counts for the thread, which tells one 2-byte access from
 * two single ones. The backend is installed by address and is a local object of the test, so the
 * tests that install one put null back as their last step.
 */
#include "Interfac/lpt/PortIO.h"
#include "platform/PortAccess.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

TEST(PortIO, BytesAndWordsReachTheRegisterSpace) {
    plat::MemoryPortSpace space;
    plat::setPortBackend(&space);
    outportb(0x378, 0xa5);
    EXPECT_EQ(space.peek(0x378), 0xa5);
    space.poke(0x379, 0x7f);
    EXPECT_EQ(inportb(0x379), 0x7f);
    // The value is cut to 0x2345; its low byte 0x45 goes to 0x300 and its high byte 0x23 to 0x301.
    outport(0x300, 0x12345);
    EXPECT_EQ(space.peek(0x300), 0x45);
    EXPECT_EQ(space.peek(0x301), 0x23) << "only the low 16 bits";
    EXPECT_EQ(inport(0x300), 0x2345);
    // The log counts bytes: one each for outportb and inportb, two each for outport and inport, so
    // 1 + 1 + 2 + 2 = 6. The test's own peek and poke calls are not in it.
    const auto accesses = space.accesses();
    ASSERT_EQ(accesses.size(), 6u);
    EXPECT_TRUE(accesses[0].write);
    EXPECT_EQ(accesses[0].port, 0x378u);
    plat::setPortBackend(nullptr);
}

// Read and write system calls of the calling thread, as the kernel counts them.
struct SystemCalls {
    // -1 means the count could not be read; the test below skips itself on that value.
    long reads = -1, writes = -1;
};

SystemCalls systemCalls() {
    SystemCalls calls;
    const int fd = open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return calls;
    char text[512] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    if (n <= 0)
        return calls;
    const std::string s(text, static_cast<std::size_t>(n));
    // Finds the label and parses the digits after it, so "syscr: 42" gives 42; a missing label
    // gives -1.
    auto field = [&](const char* name) {
        const auto at = s.find(name);
        return at == std::string::npos ? -1L : std::stol(s.substr(at + std::char_traits<char>::length(name)));
    };
    calls.reads = field("syscr: ");
    calls.writes = field("syscw: ");
    return calls;
}

// The port device backend over a file in place of /dev/port: a word is one 2-byte access at the
// port's offset, low byte first, as the kernel's port device offers a 16-bit cycle.
TEST(PortIO, RealBackendMovesAWordInOneAccess) {
    if (systemCalls().writes < 0)
        GTEST_SKIP() << "no system call counts in /proc";
    testsupport::TempDir dir;
    const std::string path = dir.file("port_space");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // One byte for each 16-bit port number, so a port number serves directly as the file offset.
    ASSERT_EQ(ftruncate(fd, 0x10000), 0);
    close(fd);
    plat::RealPortBackend port(path);
    ASSERT_TRUE(port.available());
    plat::setPortBackend(&port);

    // A word costs the system calls of one byte access. A sanitizer adds calls of its own now and
    // then: the fewest of several tries count.
    auto callsOf = [](auto&& access) {
        // Starts far above a real count, so that the first try replaces it.
        SystemCalls fewest{1L << 30, 1L << 30};
        for (int i = 0; i < 5; ++i) {
            const SystemCalls before = systemCalls();
            access();
            const SystemCalls after = systemCalls();
            fewest.reads = std::min(fewest.reads, after.reads - before.reads);
            fewest.writes = std::min(fewest.writes, after.writes - before.writes);
        }
        // The differences can include the pread of a snapshot itself. That share is the same for
        // byte and word, so results are compared with each other and not with a fixed number of
        // calls.
        return fewest;
    };
    const SystemCalls byteOut = callsOf([] { outportb(0x310, 0x77); });
    const SystemCalls wordOut = callsOf([] { outport(0x300, 0x11234); });
    // Without at least one counted write the equality below could hold as 0 == 0 and prove
    // nothing.
    EXPECT_GE(byteOut.writes, 1);
    EXPECT_EQ(wordOut.writes, byteOut.writes) << "one write for both bytes";

    // Reads the file past the backend to see the stored order: 0x11234 is cut to 0x1234 and lies
    // as 0x34, 0x12.
    std::ifstream file(path, std::ios::binary);
    file.seekg(0x300);
    char bytes[2] = {};
    file.read(bytes, 2);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x34);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x12);

    unsigned char byte = 0;
    unsigned short word = 0;
    const SystemCalls byteIn = callsOf([&] { byte = inportb(0x310); });
    const SystemCalls wordIn = callsOf([&] { word = inport(0x300); });
    EXPECT_EQ(byte, 0x77);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(wordIn.reads, byteIn.reads) << "one read for both bytes";

    outportb(0x302, 0x5a);
    EXPECT_EQ(inportb(0x302), 0x5a);
    // A word at an odd port: 0x301 still holds 0x12 from the earlier word and 0x302 now holds
    // 0x5a, giving 0x5a12.
    EXPECT_EQ(inport(0x301), 0x5a12);
    plat::setPortBackend(nullptr);
}

TEST(PortIO, RealBackendWithoutAccessActsLikeAnEmptyBus) {
    plat::RealPortBackend real;
    if (real.available())
        GTEST_SKIP() << "this process may reach the machine's ports; not touching them";
    EXPECT_EQ(real.in8(0x80), 0xff);
    EXPECT_EQ(real.in16(0x80), 0xffff);
    real.out8(0x80, 0);
    real.out16(0x80, 0);
}

} // namespace
