// Parallel-port pins through the port-access library (the inpout32.dll stand-in).
#include "Interfac/lpt/Lptstr.h"
#include "services/LxTime.h"
#include "tests/Interfac/lpt/LptTestSupport.h"
#include "tests/support/ManualClock.h"

#include <cstdint>
#include <cstdio>

namespace {

using lpttest::control;
using lpttest::lines;
using testsupport::thrownMessage;

class InpoutPins : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed open ends SetUp here, before any function is looked up, and googletest then
        // skips the test body.
        ASSERT_TRUE(library.open("inpout32.dll")) << library.lastErrorText();
        reset = control<void (*)()>(library, "inpoutsim_reset");
        clearCalls = control<void (*)()>(library, "inpoutsim_clear");
        calls = control<const char* (*)()>(library, "inpoutsim_calls");
        peek = control<std::uint8_t (*)(std::uint16_t)>(library, "inpoutsim_peek");
        poke = control<void (*)(std::uint16_t, std::uint8_t)>(library, "inpoutsim_poke");
        reset();
    }

    plat::Library library;
    // No pin is handed this clock, yet the switching times pins report are compared with it.
    testsupport::ManualClock ticks;
    void (*reset)() = nullptr;
    void (*clearCalls)() = nullptr;
    const char* (*calls)() = nullptr;
    std::uint8_t (*peek)(std::uint16_t) = nullptr;
    void (*poke)(std::uint16_t, std::uint8_t) = nullptr;
};

// One connector pin: register offset from the base address, its single bit there, and whether that
// bit is the opposite of the line level. Pin 11 is bit 0x80 at offset 1, inverted, so with base
// 0x378 a clear bit in 0x379 means the line is high.
struct PinCase {
    int pin;
    int offset;
    std::uint8_t mask;
    bool inverted;
};

// The connector as the port's data sheet draws it.
constexpr PinCase kConnector[] = {
    {1, 2, 0x01, true},   {2, 0, 0x01, false},  {3, 0, 0x02, false},  {4, 0, 0x04, false},
    {5, 0, 0x08, false},  {6, 0, 0x10, false},  {7, 0, 0x20, false},  {8, 0, 0x40, false},
    {9, 0, 0x80, false},  {10, 1, 0x40, false}, {11, 1, 0x80, true},  {12, 1, 0x20, false},
    {13, 1, 0x10, false}, {14, 2, 0x02, true},  {15, 1, 0x08, false}, {16, 2, 0x04, false},
    {17, 2, 0x08, true},
};

TEST_F(InpoutPins, EveryConnectorPinSwitchesItsRegisterBitWithItsPolarity) {
    constexpr std::uint16_t base = 0x378;
    for (const auto& c : kConnector) {
        SCOPED_TRACE("pin " + std::to_string(c.pin));
        const auto reg = static_cast<std::uint16_t>(base + c.offset);
        CLptPin pin(2, static_cast<short>(c.pin), 1, CLptControl::kLibInpout32);

        // Start with the line low at the connector and the other bits in a pattern that must survive.
        const std::uint8_t others = static_cast<std::uint8_t>(0xA5 & ~c.mask);
        // For pin 1 (mask 0x01, inverted) others is 0xA4 and the register starts at 0xA5, which is
        // low at the connector; set must leave 0xA4.
        poke(reg, c.inverted ? static_cast<std::uint8_t>(others | c.mask) : others);
        // Cleared after the poke so that the record holds only what set does.
        clearCalls();
        pin.set();
        EXPECT_EQ(peek(reg) & c.mask, c.inverted ? 0 : c.mask) << "set drives the connector high";
        EXPECT_EQ(peek(reg) & ~c.mask & 0xff, others);

        char read[32], write[32];
        std::snprintf(read, sizeof read, "Inp32(0x%x)=", reg);
        // Takes the register value that set left, so it has to be built before reset changes it.
        // The peeks up to here add nothing to the record, which must still hold exactly two calls.
        std::snprintf(write, sizeof write, "Out32(0x%x,0x%02x)", reg, peek(reg));
        const auto record = lines(calls());
        ASSERT_EQ(record.size(), 2u);
        // Only the start is compared; the value read, after the equals sign, is left open.
        EXPECT_EQ(record[0].rfind(read, 0), 0u) << record[0];
        EXPECT_EQ(record[1], write);

        pin.reset();
        EXPECT_EQ(peek(reg) & c.mask, c.inverted ? c.mask : 0) << "reset drives the connector low";
        EXPECT_EQ(peek(reg) & ~c.mask & 0xff, others);
    }
}

TEST_F(InpoutPins, PortNumbersSelectTheBaseAddress) {
    // 1, 2 and 100 have addresses of their own, while 0 and 3 both end at 0x3BC.
    const std::pair<int, int> cases[] = {{1, 0x278}, {2, 0x378}, {100, 0x24A0}, {0, 0x3BC}, {3, 0x3BC}};
    for (const auto& [portNr, base] : cases) {
        CLptPin pin(static_cast<short>(portNr), 2, 1, CLptControl::kLibInpout32);
        EXPECT_EQ(pin.iGetBaseAddress(), base) << portNr;
        pin.set();
        // Pin 2 is bit 0 of the register at the base itself. Expecting exactly 0x01 relies on the
        // fixture's reset, since set keeps the other bits.
        EXPECT_EQ(peek(static_cast<std::uint16_t>(base)), 0x01) << portNr;
    }
    CLptControl control;
    control.setLpt(1);
    EXPECT_EQ(control.iGetBaseAddress(), 0x278);
}

TEST_F(InpoutPins, PinZeroChangesNothingAndPinsOutsideTheTableAreRefused) {
    CLptControl port(2, CLptControl::kLibInpout32);
    poke(0x378, 0x3C);
    port.set(0);
    port.reset(0);
    EXPECT_EQ(peek(0x378), 0x3C);
    EXPECT_EQ(port.get(0), 0);

    // 18 is the first number past the last connector pin, 17.
    for (int pin : {18, 25, -1}) {
        clearCalls();
        const std::string expected = "LPT pin " + std::to_string(pin) + " not supported";
        EXPECT_EQ(thrownMessage([&] { port.set(pin); }, lx::kErrConfig), expected);
        EXPECT_EQ(thrownMessage([&] { port.reset(pin); }, lx::kErrConfig), expected);
        EXPECT_EQ(thrownMessage([&] { port.get(pin); }, lx::kErrConfig), expected);
        EXPECT_EQ(thrownMessage([&] { port.invert(pin); }, lx::kErrConfig), expected);
        // The record was cleared at the start of this pass, so it covers all four refused calls.
        EXPECT_STREQ(calls(), "") << "no register touched";
    }
}

TEST_F(InpoutPins, GetReadsTheConnectorLevel) {
    CLptControl port(2, CLptControl::kLibInpout32);
    poke(0x379, 0x00);
    EXPECT_EQ(port.get(11), 1) << "inverted status line: bit clear means high";
    EXPECT_EQ(port.get(10), 0);
    // Sets the bits of both pins, 0x80 for 11 and 0x40 for 10, so both answers must swap.
    poke(0x379, 0xC0);
    EXPECT_EQ(port.get(11), 0);
    EXPECT_EQ(port.get(10), 1);

    // A control line is released (mask written) before it is read back.
    poke(0x37A, 0x00);
    clearCalls();
    EXPECT_EQ(port.get(16), 1);
    EXPECT_EQ(lines(calls()),
              (std::vector<std::string>{"Inp32(0x37a)=0x00", "Out32(0x37a,0x04)", "Inp32(0x37a)=0x04"}));
    EXPECT_EQ(port.get(17), 0) << "inverted control line reads back set";
}

TEST_F(InpoutPins, InvertFlipsTheRegisterBit) {
    CLptPin pin(2, 9, 1, CLptControl::kLibInpout32);
    poke(0x378, 0x01);
    // Pin 9 is bit 0x80, so 0x01 becomes 0x81 and back again, with bit 0 untouched.
    EXPECT_EQ(pin.invert(), 0);
    EXPECT_EQ(peek(0x378), 0x81);
    EXPECT_EQ(pin.get(), 1);
    pin.invert();
    EXPECT_EQ(peek(0x378), 0x01);
    EXPECT_EQ(pin.get(), 0);
}

TEST_F(InpoutPins, TheTimeOfTheLastSwitchingIsTakenAtTheSwitch) {
    CLptPin pin(2, 9, 1, CLptControl::kLibInpout32);
    EXPECT_EQ(pin.dGetTimeOfSet(), 0.0);
    ticks.advance(12.5);
    const double atSet = ticks.days();
    pin.set();
    EXPECT_DOUBLE_EQ(pin.dGetTimeOfSet(), atSet);
    // Moves the clock so that a get or invert that took the time would show up as a value other
    // than atSet.
    ticks.advance(0.25);
    pin.get();
    pin.invert();
    EXPECT_DOUBLE_EQ(pin.dGetTimeOfSet(), atSet) << "only set and reset are switchings";
    const double atReset = ticks.days();
    pin.reset();
    EXPECT_DOUBLE_EQ(pin.dGetTimeOfSet(), atReset);
}

TEST_F(InpoutPins, RegisterAccessGoesThroughTheLibrary) {
    CLptControl port(100, CLptControl::kLibInpout32);
    // Takes the full port address, not an offset from the base. Only the low byte of 0x1FF
    // arrives.
    port._outport(0x24A2, 0x1FF);
    EXPECT_EQ(peek(0x24A2), 0xFF);
    EXPECT_EQ(port._inport(0x24A2), 0xFF);
    EXPECT_EQ(port.isError(), 0);
}

TEST(LptLibraryId, UnsupportedIdsFailOnFirstUseAndEveryUseAfter) {
    for (int id : {0, 4, -1}) {
        // Construction with an unsupported ID must not throw; the error comes from the operations,
        // and a first failure must not let the next one through.
        CLptPin pin(2, 2, 1, id);
        const std::string expected = "Not supported library ID " + std::to_string(id);
        EXPECT_EQ(thrownMessage([&] { pin.set(); }, lx::kErrConfig), expected);
        EXPECT_EQ(thrownMessage([&] { pin.reset(); }, lx::kErrConfig), expected);
        EXPECT_EQ(thrownMessage([&] { pin.get(); }, lx::kErrConfig), expected);
        // The failure passed the guarded operations on its way out.
        EXPECT_FALSE(lx::errorLocations().empty());
    }
    // A default-constructed pin behaves as one with library ID 0.
    CLptPin unbound;
    EXPECT_EQ(thrownMessage([&] { unbound.set(); }, lx::kErrConfig), "Not supported library ID 0");
}

} // namespace
