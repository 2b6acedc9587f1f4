// Digital outputs of the APCI-2016 card through both driver interfaces (the ADDIDATA.dll and
// PCI2016.dll stand-ins), and the errors of incomplete libraries.
#include "Interfac/lpt/Lptstr.h"
#include "services/LxTime.h"
#include "tests/Interfac/lpt/LptTestSupport.h"
#include "tests/support/ManualClock.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using lpttest::control;
using lpttest::lines;
using testsupport::thrownMessage;
using Calls = std::vector<std::string>;

class AddiDataCard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.open("ADDIDATA.dll")) << library.lastErrorText();
        control<void (*)()>(library, "addisim_reset")();
        calls = control<const char* (*)()>(library, "addisim_calls");
        output = control<int (*)(int)>(library, "addisim_output");
        driverOpen = control<int (*)()>(library, "addisim_driver_open");
        setOpenResult = control<void (*)(std::int32_t)>(library, "addisim_set_open_result");
        failMemoryOn = control<void (*)(int)>(library, "addisim_fail_memory_on");
        failFormat = control<void (*)(int)>(library, "addisim_fail_format");
    }
    void TearDown() override { control<void (*)()>(library, "addisim_reset")(); }

    plat::Library library;
    const char* (*calls)() = nullptr;
    int (*output)(int) = nullptr;
    int (*driverOpen)() = nullptr;
    void (*setOpenResult)(std::int32_t) = nullptr;
    void (*failMemoryOn)(int) = nullptr;
    void (*failFormat)(int) = nullptr;
};

TEST_F(AddiDataCard, OutputsSwitchInCallOrderAndTheDriverClosesWithItsUser) {
    {
        testsupport::ManualClock ticks;
        // The constructor does not touch the card; the driver is opened by the first set or reset.
        CLptPin pin(2, 5, 1, CLptControl::kLibAddiData);
        ticks.advance(3);
        pin.set();
        EXPECT_EQ(output(5), 1);
        // set() stores the time of switching from the replaced clock, so the comparison can be
        // exact.
        EXPECT_DOUBLE_EQ(pin.dGetTimeOfSet(), ticks.days());
        pin.reset();
        EXPECT_EQ(output(5), 0);
        EXPECT_EQ(driverOpen(), 1);
    }
    // The pin's destructor closed the driver.
    EXPECT_EQ(driverOpen(), 0);
    // The record shows that the driver is opened and the output memory switched on once, before
    // the first output, and that the later reset repeats neither.
    EXPECT_EQ(
        lines(calls()),
        (Calls{"i_ADDIDATA_OpenWin32Driver()=0", "b_ADDIDATA_SetDigitalOutputMemoryOn(0x2016)=1",
               "b_ADDIDATA_Set1DigitalOutputOn(0x2016,5)=1", "b_ADDIDATA_Set1DigitalOutputOff(0x2016,5)=1",
               "b_ADDIDATA_CloseWin32Driver(0x2016)=1"}));
}

TEST_F(AddiDataCard, ASecondUserTakesTheOpenDriver) {
    CLptPin first(2, 1, 1, CLptControl::kLibAddiData);
    // Each pin has a control of its own, so the second one tries to open the driver although the
    // first still holds it.
    CLptPin second(2, 2, 1, CLptControl::kLibAddiData);
    first.set();
    second.set();
    EXPECT_EQ(output(1), 1);
    EXPECT_EQ(output(2), 1);
    const auto record = lines(calls());
    // Stops here if the record is too short, since the next lines index into it. The first pin
    // accounts for entries 0 to 2: open, memory on, output on.
    ASSERT_GE(record.size(), 5u);
    // The library answers the second open with -111, already open; the control does not treat this
    // as an error but asks for the current handle.
    EXPECT_EQ(record[3], "i_ADDIDATA_OpenWin32Driver()=-111");
    EXPECT_EQ(record[4], "i_ADDIDATA_GetCurrentDriverHandle()=0");
}

TEST_F(AddiDataCard, OpenFailuresNameTheCall) {
    setOpenResult(-5);
    CLptPin pin(2, 1, 1, CLptControl::kLibAddiData);
    EXPECT_EQ(thrownMessage([&] { pin.set(); }, lx::kErrConfig), "Error: i_ADDIDATA_OpenWin32Driver()=-5");

    // Reported as already open, but no driver to take.
    setOpenResult(lpt::kAddiDataDriverAlreadyOpen);
    EXPECT_EQ(thrownMessage([&] { pin.set(); }, lx::kErrConfig),
              "Error: FAPCI2016_i_ADDIDATA_GetCurrentDriverHandle()=-1");

    // The same pin is used again, so a failed open must not be remembered as done.
    setOpenResult(0);
    pin.set();
    EXPECT_EQ(output(1), 1) << "a failed initialisation is tried again";
}

TEST_F(AddiDataCard, CardErrorsCarryTheCardsText) {
    // Channel 20 does not exist on the card. The driver opens normally and only the switching
    // fails, so the text comes from the card.
    CLptPin pin(2, 20, 1, CLptControl::kLibAddiData);
    EXPECT_EQ(thrownMessage([&] { pin.set(); }, lx::kErrConfig),
              "Function: b_ADDIDATA_Set1DigitalOutputOn, Error: Digital output channel out of range, Error "
              "Level: 2");
    // If the library cannot turn its error into text, the message falls back to the bare numbers
    // of function, error and level.
    failFormat(1);
    EXPECT_EQ(thrownMessage([&] { pin.reset(); }, lx::kErrConfig),
              "Function Number: 8, Error code: 2, Error Level: 2");

    std::string text;
    // This control has not switched anything and so has no library loaded; asking it for the last
    // error must still give a text.
    CLptControl fresh(2, CLptControl::kLibAddiData);
    fresh.APCI2016_getLastErrorMsg(text);
    EXPECT_EQ(text, "Unknown Error") << "nothing loaded, nothing to ask";
}

TEST_F(AddiDataCard, OutputMemoryFailureIsReportedAndRetried) {
    // Fails the second step of the initialisation, when the driver is already open.
    failMemoryOn(1);
    CLptPin pin(2, 3, 1, CLptControl::kLibAddiData);
    EXPECT_EQ(
        thrownMessage([&] { pin.set(); }, lx::kErrConfig),
        "Function: b_ADDIDATA_SetDigitalOutputMemoryOn, Error: Digital output memory could not be switched "
        "on, Error Level: 2");
    // The retry resumes at the failed step. Opening again would get the answer that the driver is
    // already open, and the record would not show a single successful open.
    failMemoryOn(0);
    pin.set();
    EXPECT_EQ(output(3), 1);
    const auto record = lines(calls());
    EXPECT_EQ(std::count(record.begin(), record.end(), "i_ADDIDATA_OpenWin32Driver()=0"), 1)
        << "the open driver is kept for the retry";
}

TEST_F(AddiDataCard, TheCardHasNoInputs) {
    CLptPin pin(2, 3, 1, CLptControl::kLibAddiData);
    EXPECT_EQ(thrownMessage([&] { pin.get(); }, lx::kErrOutputOnly), "Input not supported by APCI2016 card");
    // invert() is refused with the same error as get(), so a pin on this card can only be set or
    // reset.
    EXPECT_EQ(thrownMessage([&] { pin.invert(); }, lx::kErrOutputOnly),
              "Input not supported by APCI2016 card");
}

TEST_F(AddiDataCard, CardCallsOfManyThreadsAllArrive) {
    constexpr int kThreads = 4;
    constexpr int kSwitches = 200;
    std::vector<std::unique_ptr<CLptPin>> pins;
    // Each thread gets its own pin and output, but all pins share the one driver, and their first
    // calls compete to open it.
    for (int i = 0; i < kThreads; ++i)
        pins.push_back(std::make_unique<CLptPin>(2, static_cast<short>(i), 1, CLptControl::kLibAddiData));
    std::vector<std::thread> threads;
    for (auto& pin : pins)
        threads.emplace_back([&pin] {
            for (int n = 0; n < kSwitches; ++n) {
                pin->set();
                pin->reset();
            }
            // Each thread ends with its output on, so a lost last call, or one that reached the
            // wrong channel, leaves an output at 0.
            pin->set();
        });
    // The outputs are final only after all threads have ended.
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(output(i), 1);
}

// The same arrangement for the second driver interface, PCI2016.dll, which opens a board by its
// index instead of one driver. The control functions and the pins work on one library state, reset
// around each test.
class Pci2016Card : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.open("PCI2016.dll")) << library.lastErrorText();
        control<void (*)()>(library, "pci2016sim_reset")();
        calls = control<const char* (*)()>(library, "pci2016sim_calls");
        output = control<int (*)(int)>(library, "pci2016sim_output");
        setBoards = control<void (*)(int)>(library, "pci2016sim_set_boards");
        failCount = control<void (*)(int)>(library, "pci2016sim_fail_count");
        failMemoryOn = control<void (*)(int)>(library, "pci2016sim_fail_memory_on");
        boardOpen = control<int (*)()>(library, "pci2016sim_board_open");
    }
    void TearDown() override { control<void (*)()>(library, "pci2016sim_reset")(); }

    plat::Library library;
    const char* (*calls)() = nullptr;
    int (*output)(int) = nullptr;
    void (*setBoards)(int) = nullptr;
    void (*failCount)(int) = nullptr;
    void (*failMemoryOn)(int) = nullptr;
    int (*boardOpen)() = nullptr;
};

TEST_F(Pci2016Card, OutputsSwitchInCallOrderAndTheBoardClosesWithItsUser) {
    {
        CLptPin pin(2, 15, 1, CLptControl::kLibPci2016);
        pin.set();
        EXPECT_EQ(output(15), 1);
        pin.reset();
        EXPECT_EQ(output(15), 0);
        EXPECT_EQ(boardOpen(), 1);
    }
    // The board is released with the pin that opened it.
    EXPECT_EQ(boardOpen(), 0);
    // Boards are counted first, then the one at index 0 is opened and its output memory switched
    // on; the handle 0x16 from the open goes into the later calls.
    EXPECT_EQ(lines(calls()),
              (Calls{"i_PCI2016_GetNumberOfBoards()=0", "i_PCI2016_OpenBoardViaIndex(0)=0",
                     "i_PCI2016_SetDigitalOutputMemoryOn(0x16)=0", "i_PCI2016_Set1DigitalOutputOn(0x16,15)=0",
                     "i_PCI2016_Set1DigitalOutputOff(0x16,15)=0", "i_PCI2016_CloseBoard(0x16)=0"}));
}

TEST_F(Pci2016Card, WithoutABoardTheFirstSetFailsAndTheNextTriesAgain) {
    setBoards(0);
    CLptPin pin(2, 4, 1, CLptControl::kLibPci2016);
    EXPECT_EQ(thrownMessage([&] { pin.set(); }, lx::kErrConfig), "No AddiData APCI-2016 boards available");
    // The second attempt looks for boards again and fails with the same text, so neither success
    // nor failure is stored.
    EXPECT_EQ(thrownMessage([&] { pin.set(); }, lx::kErrConfig), "No AddiData APCI-2016 boards available");
    setBoards(1);
    pin.set();
    EXPECT_EQ(output(4), 1);
}

TEST_F(Pci2016Card, CardErrorsCarryTheCallAndTheCardsText) {
    // Outputs end at 15, so 16 is the first channel the card refuses.
    CLptPin pin(2, 16, 1, CLptControl::kLibPci2016);
    EXPECT_EQ(thrownMessage([&] { pin.set(); }, lx::kErrConfig),
              "i_PCI2016_Set1DigitalOutputOn(): Digital output channel 16 out of range");
    EXPECT_EQ(thrownMessage([&] { pin.reset(); }, lx::kErrConfig),
              "i_PCI2016_Set1DigitalOutputOff(): Digital output channel 16 out of range");
    std::string text;
    // This gives the card's text alone; the name of the call in front of it is added only to the
    // thrown message.
    pin.APCI2016_getLastErrorMsg(text);
    EXPECT_EQ(text, "Digital output channel 16 out of range");

    // 260 is 256 + 4 and would become channel 4 in eight bits. It is refused before the card is
    // asked to switch, and output 4 stays off.
    CLptPin wide(2, 260, 1, CLptControl::kLibPci2016);
    EXPECT_EQ(thrownMessage([&] { wide.set(); }, lx::kErrConfig), "LPT pin 260 not supported")
        << "not cut to channel 4";
    EXPECT_EQ(output(4), 0);

    failCount(1);
    // A new pin is needed, because the first one already has its board and would not count the
    // boards again.
    CLptPin other(2, 1, 1, CLptControl::kLibPci2016);
    EXPECT_EQ(thrownMessage([&] { other.set(); }, lx::kErrConfig),
              "i_PCI2016_GetNumberOfBoards(): Kernel driver not installed");
    // With the count working again, the same pin gets further and fails at the next forced step,
    // the output memory.
    failCount(0);
    failMemoryOn(1);
    EXPECT_EQ(thrownMessage([&] { other.set(); }, lx::kErrConfig),
              "i_PCI2016_SetDigitalOutputMemoryOn(): Digital output memory could not be switched on");
}

TEST_F(Pci2016Card, TheCardHasNoInputs) {
    CLptPin pin(2, 3, 1, CLptControl::kLibPci2016);
    EXPECT_EQ(thrownMessage([&] { pin.get(); }, lx::kErrOutputOnly), "Input not supported by APCI2016 card");
    // The direct port read is refused in the same way, whatever address it is given.
    EXPECT_EQ(thrownMessage([&] { pin._inport(0x378); }, lx::kErrOutputOnly),
              "Input not supported by APCI2016 card");
}

// Points the loader at the folder of incomplete libraries for one test.
class IncompleteLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("LX_LIBRARY_PATH");
        saved = path ? path : "";
        // The last argument replaces a value that is already set; the old one was saved above for
        // TearDown.
        setenv("LX_LIBRARY_PATH", LX_INCOMPLETE_LIBRARY_DIR, 1);
    }
    void TearDown() override { setenv("LX_LIBRARY_PATH", saved.c_str(), 1); }
    std::string saved;
};

// Each of these libraries has its first entry point only, so the lookup stops at the second name,
// and the message gives the library and that name. The code is kErrFormConfig, which separates a
// broken library from the card errors with kErrConfig.
TEST_F(IncompleteLibraries, AMissingEntryPointIsNamedWithItsLibrary) {
    CLptPin addiData(2, 1, 1, CLptControl::kLibAddiData);
    EXPECT_EQ(thrownMessage([&] { addiData.set(); }, lx::kErrFormConfig),
              "ADDIDATA.dll:i_ADDIDATA_GetCurrentDriverHandle()");
    CLptPin pci2016(2, 1, 1, CLptControl::kLibPci2016);
    EXPECT_EQ(thrownMessage([&] { pci2016.set(); }, lx::kErrFormConfig),
              "PCI2016.dll:i_PCI2016_OpenBoardViaIndex()");
}

} // namespace
