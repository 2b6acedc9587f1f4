// The bridge device against the stand-in library: opening, DMA, mailboxes, doorbells, and the
// doorbell thread starting, signalling, failing and stopping.
#include "Interfac/pci/TPLX_Device.h"
#include "services/LxTime.h"
#include "services/TLanguage.h"
#include "tests/Interfac/pci/PciTestSupport.h"
#include "tests/support/ManualClock.h"

#include <cstring>
#include <functional>
#include <optional>

namespace {

using namespace std::chrono_literals;
using pcitest::eventually;
using pcitest::thrownMessage;

// Works on the bridge device directly, without the port and its communication thread; the second
// thread in these tests is the device's own doorbell thread.
class PlxDevice : public pcitest::PciTest {
protected:
    // Rings the board-to-host doorbell and waits until the doorbell thread has taken it.
    void ringAndWait(std::uint32_t value) {
        board.ringDoorbell(value);
        // A cleared register shows that the thread has taken the doorbell, not that it has already
        // signalled. Tests therefore give the wait that follows a time limit, or poll.
        ASSERT_TRUE(eventually([&] { return board.registerValue(100) == 0; }));
    }

    // Looks at the device, its thread and the board, since each could be left behind without the
    // others.
    bool closedCleanly(TPLX_Device& device) {
        return !device.bIsOpen() && !device.bIsDoorbellThreadRunning() && board.isOpen() == 0;
    }
};

TEST_F(PlxDevice, OpenSetsTheLocalBusAndArbitrationBitsAndCloseClearsMailbox1) {
    struct Case {
        std::uint32_t descriptor, expected;
    };
    // Of the old descriptor just bit 0x200000 survives: 0xFFFFFFFF becomes 0x20F101 and
    // 0xFFDFFFFF, which lacks that bit, becomes 0xF101. The lower bits are set to 0xF101 whatever
    // they were.
    for (const Case& c : {Case{0x00200000, 0x20F101}, Case{0, 0xF101}, Case{0xFFFFFFFF, 0x20F101},
                          Case{0xFFDFFFFF, 0xF101}}) {
        SCOPED_TRACE(c.descriptor);
        board.setRegister(0x08, c.descriptor);
        board.setRegister(0xF8, 0x12);
        TPLX_Device device;
        device.vOpenDriver();
        EXPECT_TRUE(device.bIsOpen());
        EXPECT_TRUE(device.bIsDoorbellThreadRunning());
        EXPECT_EQ(board.registerValue(0x08), c.expected);
        // In this register a bit is added and the rest is kept: 0x12 with 0x100 gives 0x112.
        EXPECT_EQ(board.registerValue(0xF8), 0x112u);
        board.setMailbox(1, 5);
        device.vCloseDevice();
        EXPECT_EQ(board.mailbox(1), 0u);
        EXPECT_TRUE(closedCleanly(device));
        device.vCloseDevice(); // closing again does nothing
    }
}

TEST_F(PlxDevice, FailedOpenLeavesNothingOpen) {
    struct Case {
        std::function<void(pcitest::Board&)> arrange;
        unsigned long code;
        const char* german;
        const char* english;
    };
    // Each case breaks another step of opening, and each has to undo whatever had succeeded before
    // it. The failures are armed for one call, except for the absent board.
    const Case cases[] = {
        {[](auto& b) { b.setPresent(0); }, 0xe9028005, "kein PLX-Device gefunden", "no PLX-Device found"},
        {[](auto& b) { b.fail("LX_PlxRegisterWrite", 0x08, 1, 0); }, 0xe9028006,
         "DMA_ARBIT konnte nicht geschrieben werden", "failed to write DMA_ARBIT"},
        {[](auto& b) { b.fail("LX_PlxRegisterWrite", 0xF8, 1, 0); }, 0xe9028006,
         "DMA_ARBIT konnte nicht geschrieben werden", "failed to write DMA_ARBIT"},
        {[](auto& b) { b.fail("LX_PlxIntrEnable", -1, 1, 0); }, 0xe902800b, "Doorbell-Zugriff",
         "Doorbell-Access"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.german);
        for (bool english : {false, true}) {
            board.reset();
            c.arrange(board);
            // The language is chosen before the failing open, as the message is registered during
            // it.
            english ? TLanguage::setEnglisch() : TLanguage::setDeutsch();
            TPLX_Device device;
            EXPECT_EQ(thrownMessage([&] { device.vOpenDriver(); }, c.code), english ? c.english : c.german);
            EXPECT_TRUE(closedCleanly(device));
        }
    }
    // The language is a global setting, and other tests here compare German texts.
    TLanguage::setDeutsch();
    // The failure was one call: the next open works.
    TPLX_Device device;
    device.vOpenDriver();
    device.vCloseDevice();
}

TEST_F(PlxDevice, MissingLibraryIsReportedWithItsName) {
    const std::string message = thrownMessage([] { plx::loadApi("lx_plx_absent.dll"); }, 0xe9028005);
    EXPECT_NE(message.find("lx_plx_absent.dll"), std::string::npos) << message;
    // The library is asked for by its Windows name, and the loader maps that to the name of a
    // shared object.
    EXPECT_EQ(plat::mapLibraryName(plx::kPlxLibraryName), "liblx_plx_sdk.so");
}

TEST_F(PlxDevice, ClosedDeviceRefusesEveryOperation) {
    TPLX_Device device;
    unsigned char buffer[4];
    const std::function<void()> calls[] = {
        [&] { device.vTargetToUserSglDMATransfer(buffer, 0, 4, 0); },
        [&] { device.vUserToTargetBlockDMATransfer(0, 4, 0); },
        [&] { device.WaitForGrabEvent(0); },
        [&] { device.ulGetMailBoxValue(0); },
        [&] { device.vSetPciToIopDoorbell(1); },
        [&] { device.vpGetMemoryRegion(); },
        [&] { device.vpGetDMABufferAddress(); },
        [&] { device.bWaitForDoorBellEvent(0); },
        [&] { device.vPCIReset(); },
    };
    // The device was never opened, so every call has to throw before it reaches the board; the
    // empty message tells this apart from a failed access.
    for (const auto& call : calls)
        EXPECT_EQ(thrownMessage(call, 0xe9028005), "");
    // The last length and the bus type are kept in the object and can be read without an open
    // device.
    EXPECT_EQ(device.ulGetLastLength(), 0u);
    EXPECT_EQ(device.GetLocalBusType(), 2);
    EXPECT_EQ(TPLX_Device(1).GetLocalBusType(), 1);
}

TEST_F(PlxDevice, ScatterGatherMovesBytesAndAFailedTransferIsAbortedBeforeTheChannelCloses) {
    TPLX_Device device;
    device.vOpenDriver();
    std::vector<unsigned char> out(1000), in(1000);
    // Multiplying by 7 gives 256 different values before the pattern repeats, so shifted or
    // swapped bytes would not compare equal.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(i * 7);
    device.vUserToTargetSglDMATransfer(out.data(), 0x1000, 1000, 0);
    device.vTargetToUserSglDMATransfer(in.data(), 0x1000, 1000, 0);
    EXPECT_EQ(in, out);

    // Logging starts after the good transfers, so the lines searched below come from the failing
    // one.
    board.setLogging(1);
    board.fail("LX_PlxDmaSglTransfer", -1, 1, 518);
    EXPECT_EQ(
        thrownMessage([&] { device.vTargetToUserSglDMATransfer(in.data(), 0x1000, 1000, 0); }, 0xe9028007),
        "Fehler beim DMA-Transfer");
    EXPECT_FALSE(device.bIsDMABusy());
    const auto lines = board.callLines();
    const auto abort = std::find(lines.begin(), lines.end(), "LX_PlxDmaControl(3,3)=512");
    const auto close = std::find(lines.begin(), lines.end(), "LX_PlxDmaSglChannelClose(3)=512");
    ASSERT_NE(abort, lines.end()) << board.calls();
    // The transfer still pending on channel 3 has to be aborted before the channel is closed, so
    // the order of the two log lines counts.
    EXPECT_LT(abort, close) << board.calls();
    // The channel was closed: the next transfer opens it again.
    device.vTargetToUserSglDMATransfer(in.data(), 0x1000, 1000, 0);
    // Beyond the local space the board refuses.
    EXPECT_EQ(
        thrownMessage([&] { device.vTargetToUserSglDMATransfer(in.data(), 0x1FFFF00, 1000, 0); }, 0xe9028007),
        "Fehler beim DMA-Transfer");
    device.vCloseDevice();
}

TEST_F(PlxDevice, BlockTransferTriesTheChannelFiveTimesOneMillisecondApart) {
    // The tries run on a manual clock; the rest of the test on the real one.
    std::optional<testsupport::ManualClock> ticks(std::in_place);
    TPLX_Device device;
    device.vOpenDriver();
    auto* common = static_cast<unsigned char*>(device.vpGetDMABufferAddress());
    for (int i = 0; i < 64; ++i)
        common[i] = static_cast<unsigned char>(0x40 + i);
    // None busy succeeds at once, four busy tries leave the fifth to succeed, and five use up
    // every try.
    for (int busy : {0, 4, 5}) {
        SCOPED_TRACE(busy);
        board.fail("LX_PlxDmaBlockChannelOpen", 0, busy, plx::kPlxStatusBusy);
        const double before = ticks->seconds();
        if (busy < 5) {
            device.vUserToTargetBlockDMATransfer(0x2000, 64, 0);
            std::uint8_t local[64];
            board.readLocal(0x2000, local, 64);
            EXPECT_EQ(std::memcmp(local, common, 64), 0);
        } else {
            EXPECT_EQ(thrownMessage([&] { device.vUserToTargetBlockDMATransfer(0x2000, 64, 0); }, 0xe9028007),
                      "Fehler beim DMA-Transfer");
        }
        // There is a pause between tries and none after the last: four busy tries cost 4 ms, and
        // five cost 4 ms too, hence the limit of 4.
        EXPECT_NEAR(ticks->seconds() - before, std::min(busy, 4) * 0.001, 1e-6);
    }
    // The buffer is wiped so that the bytes read back must come from the local memory written in
    // the rounds before.
    std::memset(common, 0, 64);
    device.vTargetToUserBlockDMATransfer(0x2000, 64, 0);
    EXPECT_EQ(common[63], 0x40 + 63);
    // 0x10001 is 65537 bytes, one more than 64 KB, and is refused for the buffer before any
    // transfer.
    EXPECT_EQ(thrownMessage([&] { device.vTargetToUserBlockDMATransfer(0, 0x10001, 0); }, 0xe9028007),
              "Fehler beim Zugriff auf den CommonDMABuffer");
    device.vCloseDevice();
    ticks.reset();

    // Without a common buffer the device still opens; the lack shows when the buffer is first
    // needed.
    board.setCommonBuffer(0);
    device.vOpenDriver();
    EXPECT_EQ(thrownMessage([&] { device.vpGetDMABufferAddress(); }, 0xe9028007),
              "Fehler beim Zugriff auf den CommonDMABuffer");
    EXPECT_EQ(thrownMessage([&] { device.vUserToTargetBlockDMATransfer(0, 16, 0); }, 0xe9028007),
              "Fehler beim Zugriff auf den CommonDMABuffer");
    device.vCloseDevice();
}

TEST_F(PlxDevice, RegisterAccessFailuresCarryTheirCodes) {
    TPLX_Device device;
    device.vOpenDriver();
    struct Case {
        const char* entryPoint;
        std::function<void()> call;
        unsigned long code;
        const char* message;
    };
    const Case cases[] = {
        {"LX_PlxRegisterMailboxRead", [&] { device.ulGetMailBoxValue(6); }, 0xe9028008, "MailBox-Zugriff"},
        {"LX_PlxRegisterMailboxWrite", [&] { device.vSetMailBoxValue(6, 1); }, 0xe9028009, "MailBox-Zugriff"},
        {"LX_PlxRegisterMailboxWrite", [&] { device.vActivateIDISKTarget(true); }, 0xe9028005,
         "MailBox-Zugriff"},
        {"LX_PlxRegisterDoorbellSet", [&] { device.vSetPciToIopDoorbell(1); }, 0xe902800b,
         "Doorbell-Zugriff"},
        {"LX_PlxRegisterWrite", [&] { device.vClearIopToPciDoorbell(); }, 0xe902800b, "Doorbell-Zugriff"},
        {"LX_PlxRegisterDoorbellRead", [&] { device.ulReadIopToPciDoorbell(); }, 0xe902800c,
         "Doorbell-Zugriff"},
        {"LX_PlxRegisterRead", [&] { device.ulGetPciToIopDoorbell(); }, 0xe902800c, "Doorbell-Zugriff"},
        {"LX_PlxPciBaseAddressesGet", [&] { device.vpGetMemoryRegion(); }, 0xe902800a,
         "Fehler beim Zugriff auf den virtuellen Adressraum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entryPoint);
        // The failure is armed for one call with any argument, so every case starts from a board
        // that works again.
        board.fail(c.entryPoint, -1, 1, 0);
        EXPECT_EQ(thrownMessage(c.call, c.code), c.message);
    }
    // Here just writes to mailbox 4 fail, the one that the activation uses. The second location
    // has to name the activation, as the message alone speaks of a mailbox.
    board.fail("LX_PlxRegisterMailboxWrite", 4, 1, 0);
    thrownMessage([&] { device.vActivateIDISKTarget(false); }, 0xe9028005);
    const auto locations = lx::errorLocations();
    ASSERT_GE(locations.size(), 2u);
    EXPECT_EQ(locations[1].text, "Target Aktivierung");

    device.vActivateIDISKTarget(true);
    EXPECT_EQ(board.mailbox(4), 1u);
    device.vSetMailBoxValue(6, 77);
    EXPECT_EQ(device.ulGetMailBoxValue(6), 77u);
    device.vSetPciToIopDoorbell(0x10);
    // The firmware takes a doorbell whenever it comes round to it: set, or already taken.
    const unsigned long doorbell = device.ulGetPciToIopDoorbell();
    EXPECT_TRUE(doorbell == 0x10u || doorbell == 0u) << doorbell;
    const std::uint32_t word = 0x12345678;
    // The word is written at local address 0x2000040 and read at offset 0x40 of the mapped region,
    // so the region has to begin at local address 0x2000000. Copying with memcpy avoids reading
    // through a pointer of the wrong type.
    board.writeLocal(0x2000000 + 0x40, reinterpret_cast<const std::uint8_t*>(&word), 4);
    std::uint32_t mapped;
    std::memcpy(&mapped, static_cast<unsigned char*>(device.vpGetMemoryRegion()) + 0x40, 4);
    EXPECT_EQ(mapped, word);
    device.vPCIReset();
    // Mailbox 6 held 77 before, so the zero comes from the reset.
    EXPECT_EQ(board.mailbox(6), 0u);
    device.vCloseDevice();
}

TEST_F(PlxDevice, DoorbellThreadTakesTheLengthFromMailbox2) {
    TPLX_Device device;
    device.vOpenDriver();
    EXPECT_FALSE(device.WaitForGrabEvent(0));
    // The length has to be in the mailbox before the doorbell rings, because the thread reads it
    // when the interrupt arrives.
    board.setMailbox(2, 42);
    ringAndWait(1);
    EXPECT_TRUE(device.WaitForGrabEvent(5000));
    EXPECT_EQ(board.mailbox(2), 0u);
    // Reading the length leaves it in place, taking it clears it: 42, 42, then 0.
    EXPECT_EQ(device.ulGetLastLength(), 42u);
    EXPECT_EQ(device.ulTakeLastLength(), 42u);
    EXPECT_EQ(device.ulTakeLastLength(), 0u);
    EXPECT_FALSE(device.WaitForPCIEvent(0)) << "a length is no cycle";
    // Signals that were not waited for are dropped by the resets.
    board.setMailbox(2, 9);
    ringAndWait(1);
    // The test waits for the length to arrive; a reset that came before the thread's signal would
    // drop nothing.
    ASSERT_TRUE(eventually([&] { return device.ulGetLastLength() == 9; }));
    device.vResetGrabEvent();
    EXPECT_FALSE(device.WaitForGrabEvent(0));
    EXPECT_FALSE(device.WaitForImageEvent(0));
    device.vCloseDevice();
}

TEST_F(PlxDevice, DoorbellsSignalWhileNoCycleCountIsKept) {
    TPLX_Device device;
    device.vOpenDriver();
    ringAndWait(5);
    EXPECT_TRUE(device.WaitForPCIEvent(5000));
    ringAndWait(6); // a count is kept: this one clears it
    EXPECT_FALSE(device.WaitForPCIEvent(50));
    // Doorbell 6 found 5 still kept and cleared it, so neither count is left to read.
    EXPECT_EQ(device.ulGetLastCycleCount(), 0u);
    ringAndWait(7);
    EXPECT_TRUE(device.WaitForPCIEvent(5000));
    EXPECT_EQ(device.ulGetLastCycleCount(), 7u);
    EXPECT_EQ(device.ulGetLastCycleCount(), 0u) << "cleared when read";
    ringAndWait(8); // read before: signalled again
    EXPECT_TRUE(device.WaitForPCIEvent(5000));
    board.ringDoorbell(3);
    EXPECT_TRUE(eventually([&] { return device.ulReadIopToPciDoorbell() == 0; }));
    device.vResetPciEvent();
    EXPECT_FALSE(device.WaitForPCIEvent(0));
    device.vCloseDevice();
}

TEST_F(PlxDevice, CloseThatFailsOnMailbox1StillStopsTheThreadAndClosesTheDevice) {
    TPLX_Device device;
    device.vOpenDriver();
    // The failure hits the first step of closing once. The error is reported, but the thread and
    // the device still have to go, and the open that follows shows that nothing was left held.
    board.fail("LX_PlxRegisterMailboxWrite", 1, 1, 0);
    EXPECT_EQ(thrownMessage([&] { device.vCloseDevice(); }, 0xe9028009),
              "Device kann nicht geschlossen werden");
    EXPECT_TRUE(closedCleanly(device));
    device.vOpenDriver();
    device.vCloseDevice();
}

TEST_F(PlxDevice, DoorbellThreadEndsByItselfWhenTheBoardFails) {
    TPLX_Device device;
    device.vOpenDriver();
    // The interrupt cannot be enabled again after the doorbell, and the thread cannot go on
    // without it. It ends, while the device stays open until its owner closes it.
    board.fail("LX_PlxIntrEnable", -1, -1, 0);
    board.ringDoorbell(1);
    ASSERT_TRUE(eventually([&] { return !device.bIsDoorbellThreadRunning(); }));
    EXPECT_TRUE(device.bIsOpen());
    EXPECT_FALSE(device.WaitForPCIEvent(10));
    const auto start = std::chrono::steady_clock::now();
    device.vCloseDevice();
    // With the thread already gone, closing has nothing to wait for and must not use up the stop
    // time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(closedCleanly(device));
}

TEST_F(PlxDevice, CloseGivesUpOnADoorbellThreadThatDoesNotEnd) {
    TPLX_Device device;
    device.vOpenDriver();
    board.delay("LX_PlxRegisterMailboxRead", 3500);
    board.ringDoorbell(1); // the thread now hangs in the mailbox read
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    thrownMessage([&] { device.vCloseDevice(); }, 0xe9028009);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the thread was given its time to end, less 100 ms of slack. The
    // upper bound of 3 s lies below the 3500 ms of the hanging read, so closing did not wait for
    // that.
    EXPECT_GE(took, std::chrono::milliseconds(TPLX_Device::kThreadStopMs - 100));
    EXPECT_LT(took, 3s);
    const auto locations = lx::errorLocations();
    ASSERT_GE(locations.size(), 2u);
    EXPECT_EQ(locations[1].text, "Doorbell-Thread endet nicht");
    // The device is closed even though its thread still hangs, unlike the port, which keeps the
    // device open for its own thread.
    EXPECT_FALSE(device.bIsOpen());
    EXPECT_EQ(board.isOpen(), 0u);
    // Lifting the delay helps later reads, while the hanging one runs to its end. The pause that
    // follows keeps the device object alive until the thread has come back from it.
    board.delay("LX_PlxRegisterMailboxRead", 0);
    // The thread that was let go finds the device closed and ends on its own.
    std::this_thread::sleep_for(2s);
}

} // namespace
