// Stand-in of the second driver interface of the APCI-2016 card (PCI2016.dll): a configurable
// number of boards with 16 digital outputs each, every call recorded. pci2016sim_* control it.
#include "Interfac/lpt/LptLibraries.h"
#include "sim/portaccess/CallLog.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <type_traits>

namespace {

// Simulates boards that are opened by index, with one open handle, one output word and one error
// text in the mutex-guarded Boards. Opening stores the handle that validBoard() later compares, so
// the output calls and the close work only after an open. A failing call puts a message in
// lastError, which pc_PCI2016_GetLastError hands out. The pci2016sim_* functions choose the number
// of boards and the failures, and read the outputs back.
constexpr lpt::CardHandle kFirstBoardHandle = 0x16;
constexpr int kChannels = 16;

// The initial values are the ones pci2016sim_reset() restores, so change both together.
struct Boards {
    std::mutex mutex;
    int count = 1;
    bool countFails = false;
    bool failMemoryOn = false;
    bool open = false;
    lpt::CardHandle handle = 0;
    std::uint16_t outputs = 0;
    std::string lastError;
};

logsim::CallLog calls;
Boards boards;

// Call with the mutex held. The open flag is needed besides the handle because closing leaves the
// old handle in place.
bool validBoard(lpt::CardHandle board) {
    return boards.open && board == boards.handle;
}

// Returns 0 for success and -1 for failure, as the other i_PCI2016 calls do.
std::int32_t switchOutput(lpt::CardHandle board, std::uint8_t channel, bool on) {
    std::lock_guard lock(boards.mutex);
    std::int32_t result = -1;
    if (!validBoard(board)) {
        boards.lastError = "Invalid board handle";
    } else if (channel >= kChannels) {
        boards.lastError = "Digital output channel " + std::to_string(channel) + " out of range";
    } else {
        // Channel 15 gives 0x8000, the highest bit of the output word; channel 16 has already been
        // refused above.
        const auto bit = static_cast<std::uint16_t>(1u << channel);
        boards.outputs = on ? (boards.outputs | bit) : (boards.outputs & ~bit);
        result = 0;
    }
    calls.add("%s(0x%x,%u)=%d", on ? "i_PCI2016_Set1DigitalOutputOn" : "i_PCI2016_Set1DigitalOutputOff",
              board, channel, result);
    return result;
}

} // namespace

extern "C" {

std::int32_t i_PCI2016_GetNumberOfBoards(std::uint8_t* count) {
    std::lock_guard lock(boards.mutex);
    std::int32_t result = 0;
    // A failed count leaves the caller's variable untouched, so it must look at the result first.
    if (boards.countFails) {
        boards.lastError = "Kernel driver not installed";
        result = -1;
    } else {
        *count = static_cast<std::uint8_t>(boards.count);
    }
    calls.add("i_PCI2016_GetNumberOfBoards()=%d", result);
    return result;
}

std::int32_t i_PCI2016_OpenBoardViaIndex(std::uint8_t index, lpt::CardHandle* board) {
    std::lock_guard lock(boards.mutex);
    std::int32_t result = -1;
    // With a count of 1 only index 0 opens; with a count of 0 none does.
    if (index >= boards.count) {
        boards.lastError = "No board with index " + std::to_string(index);
    } else {
        boards.open = true;
        // The handle encodes the index: index 2 gives 0x18. It replaces the handle of an earlier
        // open, which is then no longer valid.
        boards.handle = kFirstBoardHandle + index;
        *board = boards.handle;
        result = 0;
    }
    calls.add("i_PCI2016_OpenBoardViaIndex(%u)=%d", index, result);
    return result;
}

std::int32_t i_PCI2016_CloseBoard(lpt::CardHandle board) {
    std::lock_guard lock(boards.mutex);
    // Closing needs the current handle, so a second close returns -1. It leaves lastError and the
    // outputs as they were.
    const std::int32_t result = validBoard(board) ? 0 : -1;
    if (result == 0)
        boards.open = false;
    calls.add("i_PCI2016_CloseBoard(0x%x)=%d", board, result);
    return result;
}

const char* pc_PCI2016_GetLastError(lpt::CardHandle board) {
    std::lock_guard lock(boards.mutex);
    calls.add("pc_PCI2016_GetLastError(0x%x)", board);
    // The pointer leads into the shared string, so read or copy it before another call changes the
    // message. Successful calls do not clear it: the text is that of the latest failure that set
    // one.
    return boards.lastError.c_str();
}

std::int32_t i_PCI2016_SetDigitalOutputMemoryOn(lpt::CardHandle board) {
    std::lock_guard lock(boards.mutex);
    std::int32_t result = -1;
    // The handle is checked first, so a preset memory failure shows only on an open board.
    if (!validBoard(board))
        boards.lastError = "Invalid board handle";
    else if (boards.failMemoryOn)
        boards.lastError = "Digital output memory could not be switched on";
    else
        result = 0;
    calls.add("i_PCI2016_SetDigitalOutputMemoryOn(0x%x)=%d", board, result);
    return result;
}

std::int32_t i_PCI2016_Set1DigitalOutputOn(lpt::CardHandle board, std::uint8_t channel) {
    return switchOutput(board, channel, true);
}

std::int32_t i_PCI2016_Set1DigitalOutputOff(lpt::CardHandle board, std::uint8_t channel) {
    return switchOutput(board, channel, false);
}

// Control of the simulation.
const char* pci2016sim_calls() {
    return calls.text();
}

void pci2016sim_reset() {
    std::lock_guard lock(boards.mutex);
    // Cleared under the same lock the library calls hold while logging, so no call can fall
    // between clearing the record and resetting the state.
    calls.clear();
    boards.count = 1;
    boards.countFails = boards.failMemoryOn = boards.open = false;
    boards.handle = 0;
    boards.outputs = 0;
    boards.lastError.clear();
}

void pci2016sim_set_boards(int count) {
    std::lock_guard lock(boards.mutex);
    // Keep it within 0 to 255, because the count is handed out as a uint8_t. A board that is
    // already open stays open.
    boards.count = count;
}

void pci2016sim_fail_count(int fail) {
    std::lock_guard lock(boards.mutex);
    boards.countFails = fail != 0;
}

void pci2016sim_fail_memory_on(int fail) {
    std::lock_guard lock(boards.mutex);
    boards.failMemoryOn = fail != 0;
}

int pci2016sim_output(int channel) {
    std::lock_guard lock(boards.mutex);
    // An invalid channel gives -1, distinct from the 0 of an output that is off. The outputs can
    // still be read after the board is closed.
    return channel >= 0 && channel < kChannels ? (boards.outputs >> channel) & 1 : -1;
}

int pci2016sim_board_open() {
    std::lock_guard lock(boards.mutex);
    return boards.open ? 1 : 0;
}

} // extern "C"

// The channel is a uint8_t in these function types, and the checks stop the build if a definition
// departs from them.
static_assert(std::is_same_v<decltype(&i_PCI2016_GetNumberOfBoards), lpt::Pci2016GetNumberOfBoardsFn>);
static_assert(std::is_same_v<decltype(&i_PCI2016_OpenBoardViaIndex), lpt::Pci2016OpenBoardViaIndexFn>);
static_assert(std::is_same_v<decltype(&i_PCI2016_CloseBoard), lpt::Pci2016CloseBoardFn>);
static_assert(std::is_same_v<decltype(&pc_PCI2016_GetLastError), lpt::Pci2016GetLastErrorFn>);
static_assert(
    std::is_same_v<decltype(&i_PCI2016_SetDigitalOutputMemoryOn), lpt::Pci2016SetDigitalOutputMemoryOnFn>);
static_assert(std::is_same_v<decltype(&i_PCI2016_Set1DigitalOutputOn), lpt::Pci2016Set1DigitalOutputFn>);
static_assert(std::is_same_v<decltype(&i_PCI2016_Set1DigitalOutputOff), lpt::Pci2016Set1DigitalOutputFn>);
