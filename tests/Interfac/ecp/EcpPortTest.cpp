// The ECP port against a simulated ECP register set behind the in-memory port driver.
#include "Interfac/lpt/ecp.h"
#include "platform/MemoryPortDriver.h"
#include "platform/MessageHook.h"
#include "services/LxTime.h"
#include "services/lxexception.h"
#include "tests/Interfac/ecp/SimulatedEcpPort.h"
#include "tests/support/ExpectError.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;

using testsupport::thrownMessage;

// The manual clock in whole milliseconds: differences of seconds as floating-point numbers are
// not exact (5.08 - 0.08 < 5.0).
long long wholeMilliseconds(testsupport::ManualClock& ticks) {
    return std::llround(ticks.seconds() * 1000.0);
}

// Polls in real time, independent of a ManualClock. The condition is tested before the deadline,
// so it gets one more chance after the last sleep.
template <typename Predicate> bool waitUntil(Predicate&& done, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The fixed seed yields the same bytes on each run. Callers use different seeds so that data of
// one direction or block cannot pass for another.
std::vector<unsigned char> randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(generator());
    return bytes;
}

class EcpPort : public ::testing::Test {
protected:
    // The driver is installed globally by pointer and has to be taken out again in TearDown,
    // before the fixture member it points to is destroyed.
    void SetUp() override {
        driver.addDevice("ZORUZER0");
        plat::setPortDriver(&driver);
    }
    void TearDown() override { plat::setPortDriver(nullptr); }

    // Feeds the send FIFO as fast as it takes the bytes.
    static void send(CECP_Port& port, std::vector<unsigned char> bytes) {
        constexpr int kChunk = 4096;
        // Progress counts only when a chunk was taken whole; otherwise the same chunk is offered
        // again after a pause. This relies on WriteBlock taking a block completely or not at all,
        // since a partly taken one would be sent twice.
        for (std::size_t done = 0; done < bytes.size();) {
            const int count = static_cast<int>(std::min<std::size_t>(kChunk, bytes.size() - done));
            if (port.WriteBlock(bytes.data() + done, count, 0) == count)
                done += static_cast<std::size_t>(count);
            else
                std::this_thread::sleep_for(1ms);
        }
    }

    // Gives up after 20 seconds and returns what has arrived, so a stalled port shows up as a
    // short result instead of a hanging test.
    static std::vector<unsigned char> receive(CECP_Port& port, std::size_t count) {
        std::vector<unsigned char> bytes;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            unsigned char byte = 0;
            if (port.ReadBlock(&byte, 1, 0) == 1)
                bytes.push_back(byte);
            else
                std::this_thread::sleep_for(100us);
        }
        return bytes;
    }

    // The order matters: driver and simulation refer to the space, and the simulation, destroyed
    // first, still needs it to remove its hooks. The address 0x378 matches LPT_378 in the tests.
    plat::MemoryPortSpace space;
    plat::MemoryPortDriver driver{space};
    ecpsim::SimulatedEcpPort sim{space, 0x378};
};

TEST_F(EcpPort, Streams64KiBEachWayWithNothingLostOrReordered) {
    constexpr std::size_t kSize = 64 * 1024;
    const auto outgoing = randomBytes(kSize, 1);
    const auto incoming = randomBytes(kSize, 2);
    // Queued before the port starts, so data waits in both directions and the port has to keep
    // changing the FIFO's direction.
    sim.peerSend(incoming);

    CECP_Port port(CECP_Port::LPT_378, CECP_Port::PORT_ECP);
    ASSERT_TRUE(port.ECPCommunicationStart(0));
    EXPECT_TRUE(port.bGetRunning());
    // Sends from a second thread while this one reads, so that neither direction has to finish
    // before the other begins.
    std::thread sender([&] { send(port, outgoing); });
    const auto received = receive(port, kSize);
    sender.join();
    // The join only proves that the port accepted the last byte; it still has to pass through the
    // hardware FIFO to the peripheral.
    ASSERT_TRUE(waitUntil([&] { return sim.peerReceived().size() >= kSize; }));

    EXPECT_TRUE(received == incoming) << "received " << received.size() << " bytes";
    EXPECT_TRUE(sim.peerReceived() == outgoing) << "peer got " << sim.peerReceived().size() << " bytes";
    // Both counters at zero mean that the port checked the full and empty flags before each FIFO
    // access.
    EXPECT_EQ(sim.overflows(), 0u);
    EXPECT_EQ(sim.underflows(), 0u);
    EXPECT_EQ(port.GetReceiveFifo()->GetError(), 0);

    port.ECPCommunicationStop();
    EXPECT_FALSE(port.bGetRunning());
    EXPECT_FALSE(port.bIsActive());
    EXPECT_EQ(sim.mode(), 0x00) << "left in standard mode";
    EXPECT_EQ(sim.control() & 0x28, 0x08) << "select-in set, output direction";
}

TEST_F(EcpPort, InitialisationFindsThePortAndItsConfiguration) {
    for (bool sticks : {true, false}) {
        // Without sticking, the simulation drops bit 7 of a value written to configuration B, and
        // the port must report what it found.
        sim.setConfigBBit7Sticks(sticks);
        CECP_Port port(CECP_Port::LPT_378, CECP_Port::PORT_ECP);
        port.GetIOPort().OpenDriver(0, 0, WRT_DRIVER_STANDARD);
        port.Initialize();
        EXPECT_TRUE(port.IsValid());
        EXPECT_EQ(port.bConfigBBit7(), sticks);
        // Bits 4 to 6 must hold 0x10, as in the simulation's start value: 0x94 & 0x70 = 0x10.
        EXPECT_EQ(sim.configA() & 0x70, 0x10);
    }
    EXPECT_EQ(CECP_Port(CECP_Port::LPT_278, CECP_Port::PORT_ECP).iGetBaseAddress(), 0x278);
    // A base address outside the enumeration falls back to 0x378.
    EXPECT_EQ(CECP_Port(static_cast<CECP_Port::BASE_ADR>(7), CECP_Port::PORT_ECP).iGetBaseAddress(), 0x378);
}

TEST_F(EcpPort, StartFailsWithoutPortOrWithoutReadyDevice) {
    testsupport::ManualClock ticks;
    {
        sim.setPresent(false);
        CECP_Port port(CECP_Port::LPT_378, CECP_Port::PORT_ECP);
        EXPECT_EQ(thrownMessage([&] { port.ECPCommunicationStart(0); }, 0xe9027008),
                  "Kein ECP-Port vorhanden");
        EXPECT_FALSE(port.bGetRunning());
    }
    sim.setPresent(true);
    // The port is found now, but status bit 4 stays low. Start must wait at least 5000 ms on the
    // manual clock before it gives up.
    sim.setReady(false);
    CECP_Port port(CECP_Port::LPT_378, CECP_Port::PORT_ECP);
    const auto before = wholeMilliseconds(ticks);
    EXPECT_EQ(thrownMessage([&] { port.ECPCommunicationStart(0); }, 0xe9027008),
              "Geraet nicht bereit, kein ECP-Mode möglich");
    EXPECT_GE(wholeMilliseconds(ticks) - before, 5000);
    EXPECT_FALSE(port.bGetRunning());
    EXPECT_FALSE(port.bIsActive());

    // The peripheral is still not ready, yet the error is the one for loading the driver: with
    // number 4 the start fails before readiness is looked at.
    CECP_Port noDriver(CECP_Port::LPT_378, CECP_Port::PORT_ECP);
    EXPECT_EQ(thrownMessage([&] { noDriver.ECPCommunicationStart(4); }, 0xe9028004),
              "WintRT: Fehler beim Laden des Treibers");
}

TEST_F(EcpPort, ASecondOpenWhileTheThreadRunsIsRefused) {
    CECP_Port port(CECP_Port::LPT_378, CECP_Port::PORT_ECP);
    port.ECPCommunicationStart(0);
    // Close does not end the thread, so Open is refused until ECPCommunicationStop has run.
    port.Close();
    EXPECT_EQ(thrownMessage([&] { port.Open(); }, 0xe9027008), "ECP-Thread nicht gestartet");
    port.ECPCommunicationStop();
    port.Open();
    EXPECT_TRUE(port.bGetRunning()) << "after a stop the port opens again";
}

TEST_F(EcpPort, AStalledPeripheralDropsWhatWaitedAndTheNextBytesGoThrough) {
    // At 0 bytes per poll the peripheral takes nothing: 16 of the 100 bytes fill the hardware FIFO
    // and the rest waits in the port.
    sim.setBytesPerPoll(0);
    CECP_Port port(CECP_Port::LPT_378, CECP_Port::PORT_ECP);
    port.ECPCommunicationStart(0);
    send(port, randomBytes(100, 3));
    ASSERT_TRUE(waitUntil([&] { return sim.fifoResets() == 1; })) << "the stuck hardware FIFO is reset";
    EXPECT_TRUE(sim.peerReceived().empty());

    // The peripheral is revived only after the reset was seen; earlier it would have drained the
    // old bytes.
    sim.setBytesPerPoll(4);
    const std::vector<unsigned char> text{'a', 'b', 'c'};
    send(port, text);
    ASSERT_TRUE(waitUntil([&] { return sim.peerReceived().size() >= 3; }));
    // Leaves time for leftovers of the dropped block to arrive, which would show in the comparison
    // below.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sim.peerReceived(), text) << "the stalled block was dropped as a whole";
    EXPECT_EQ(sim.overflows(), 0u) << "never written into a full FIFO";
    port.ECPCommunicationStop();
}

TEST_F(EcpPort, AFailureInsideTheThreadIsShownAndEndsTheThread) {
    std::vector<std::string> shown;
    const auto previous =
        plat::setMessageHook([&](const std::string&, const std::string& text, plat::MessageButtons) {
            shown.push_back(text);
            return plat::MessageAnswer::Ok;
        });
    {
        CECP_Port port(CECP_Port::LPT_378, CECP_Port::PORT_ECP);
        port.ECPCommunicationStart(0);
        driver.failRequests(EIO);
        ASSERT_TRUE(waitUntil([&] { return !port.bGetRunning(); }));
        // Requests work again before the stop, so the shutdown itself causes no second message.
        // The value 5 in the expected text is EIO.
        driver.failRequests(0);
        port.ECPCommunicationStop();
    }
    plat::setMessageHook(previous);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("WinRT: Treiberfehler:  5"), std::string::npos) << shown[0];
    EXPECT_FALSE(lx::hasError());
}

TEST_F(EcpPort, DestroyingARunningPortStopsItsThread) {
    auto port = std::make_unique<CECP_Port>(CECP_Port::LPT_378, CECP_Port::PORT_ECP);
    port->ECPCommunicationStart(0);
    send(*port, randomBytes(1000, 4));
    // Destroys the port while bytes may still be waiting. The test passes if the destructor
    // returns.
    port.reset();
    SUCCEED();
}

TEST_F(EcpPort, SppTriggerOnTheStatusLines) {
    CECP_Port trigger(CECP_Port::LPT_378, CECP_Port::PORT_SPP_TRIGGER);
    // The result is an error flag: false means the trigger was set up, true that it was refused,
    // as for the ECP port below.
    EXPECT_FALSE(trigger.blInitSPPTrigger(0x5A, 0));
    EXPECT_EQ(sim.dataRegister(), 0x5A);
    EXPECT_EQ(sim.mode(), 0x00);

    // The signal is active low: status bit 6 set means no trigger.
    sim.setAcknowledge(true);
    EXPECT_FALSE(trigger.blGetSPPTriggerSignal());
    sim.setAcknowledge(false);
    EXPECT_TRUE(trigger.blGetSPPTriggerSignal());

    // The result packs five status lines: bit 0 is status bit 6, bit 1 the inverted bit 7, bit 2
    // bit 5, bit 3 bit 4 and bit 4 bit 3. For 0x28 with both flags set, all five give 1, hence
    // 0x1F.
    struct Case {
        bool ack, ready;
        std::uint8_t otherLines;
        unsigned char bits;
    };
    const Case cases[] = {
        {false, false, 0x80, 0x00}, // bit 7 is inverted: set reads as 0
        {false, false, 0x00, 0x02}, {true, false, 0x80, 0x01},  {false, false, 0xA0, 0x04},
        {false, true, 0x80, 0x08},  {false, false, 0x88, 0x10}, {true, true, 0x28, 0x1F},
    };
    for (const auto& c : cases) {
        sim.setAcknowledge(c.ack);
        sim.setReady(c.ready);
        sim.setStatusInputs(c.otherLines);
        EXPECT_EQ(trigger.ucReadSPPData(), c.bits) << int(c.otherLines) << c.ack << c.ready;
    }

    CECP_Port ecp(CECP_Port::LPT_378, CECP_Port::PORT_ECP);
    // With this level a trigger port would report a signal, so the false below comes from the
    // port's type. The data register also keeps the 0x5A of the first port.
    sim.setAcknowledge(false);
    EXPECT_TRUE(ecp.blInitSPPTrigger(0x11, 0)) << "not a trigger port";
    EXPECT_EQ(sim.dataRegister(), 0x5A);
    EXPECT_FALSE(ecp.blGetSPPTriggerSignal());
    EXPECT_EQ(ecp.ucReadSPPData(), 0);
}

} // namespace
