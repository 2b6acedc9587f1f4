#include "Interfac/PortIO.h"
#include "platform/PortAccess.h"

#include <gtest/gtest.h>

namespace {

TEST(PortIO, BytesAndWordsReachTheRegisterSpace) {
    plat::MemoryPortSpace space;
    plat::setPortBackend(&space);
    outportb(0x378, 0xa5);
    EXPECT_EQ(space.peek(0x378), 0xa5);
    space.poke(0x379, 0x7f);
    EXPECT_EQ(inportb(0x379), 0x7f);
    outport(0x300, 0x12345);
    EXPECT_EQ(space.peek(0x300), 0x45);
    EXPECT_EQ(space.peek(0x301), 0x23) << "only the low 16 bits";
    EXPECT_EQ(inport(0x300), 0x2345);
    const auto accesses = space.accesses();
    ASSERT_EQ(accesses.size(), 6u);
    EXPECT_TRUE(accesses[0].write);
    EXPECT_EQ(accesses[0].port, 0x378u);
    plat::setPortBackend(nullptr);
}

TEST(PortIO, RealBackendWithoutAccessActsLikeAnEmptyBus) {
    plat::RealPortBackend real;
    if (real.available())
        GTEST_SKIP() << "this process may reach the machine's ports; not touching them";
    EXPECT_EQ(real.in8(0x80), 0xff);
    real.out8(0x80, 0);
}

} // namespace
