// Stand-in of the first driver interface of the APCI-2016 card (ADDIDATA.dll): one board with 16
// digital outputs behind one driver handle, every call recorded. addisim_* control the simulation.
#include "Interfac/lpt/LptLibraries.h"
#include "sim/portaccess/CallLog.h"

#include <cstdio>
#include <mutex>
#include <type_traits>

namespace {

// Simulates one card whose state sits in a single mutex-guarded Card. A caller opens the driver,
// gets the fixed handle and passes it to the output calls, which check it before acting. A refused
// output call stores its function number and error code in the card, where GetLastError fetches
// them for FormatErrorMessage to turn into text. The library calls log while they hold the card's
// mutex, so the record follows the order of the state changes. The addisim_* functions preset
// failures and read back the outputs.
constexpr lpt::CardHandle kDriverHandle = 0x2016;
constexpr int kChannels = 16;

// These numbers leave through GetLastError and come back through FormatErrorMessage, so a new
// value also needs a case in functionName().
enum Function : std::uint16_t { fnSetMemoryOn = 6, fnSetOn = 7, fnSetOff = 8 };
enum ErrorCode : std::int32_t { errHandle = 1, errChannel = 2, errMemory = 3 };

struct Card {
    std::mutex mutex;
    bool driverOpen = false;
    bool memoryOn = false;
    bool failMemoryOn = false;
    bool failFormat = false;
    std::int32_t openResult = 0;
    std::uint16_t outputs = 0;
    bool errorPending = false;
    std::uint16_t errorFunction = 0;
    std::int32_t errorCode = 0;
    std::uint8_t errorLevel = 0;

    // Call with the mutex held; it does not lock, because std::mutex is not recursive and the
    // callers already own it. A newer error overwrites the older one, so only the latest can be
    // fetched.
    void fail(std::uint16_t function, std::int32_t code) {
        errorPending = true;
        errorFunction = function;
        errorCode = code;
        errorLevel = 2;
    }
};

logsim::CallLog calls;
Card card;

const char* functionName(std::uint16_t function) {
    switch (function) {
    case fnSetMemoryOn:
        return "b_ADDIDATA_SetDigitalOutputMemoryOn";
    case fnSetOn:
        return "b_ADDIDATA_Set1DigitalOutputOn";
    case fnSetOff:
        return "b_ADDIDATA_Set1DigitalOutputOff";
    default:
        return "unknown";
    }
}

const char* errorText(std::int32_t code) {
    switch (code) {
    case errHandle:
        return "Invalid driver handle";
    case errChannel:
        return "Digital output channel out of range";
    case errMemory:
        return "Digital output memory could not be switched on";
    default:
        return "Unknown error";
    }
}

// Returns 1 for success and 0 for failure. The handle is checked before the channel, so a bad
// handle with channel 20 reports errHandle.
std::uint8_t switchOutput(lpt::CardHandle driver, std::uint16_t channel, bool on) {
    std::lock_guard lock(card.mutex);
    const std::uint16_t function = on ? fnSetOn : fnSetOff;
    std::uint8_t result = 0;
    if (!card.driverOpen || driver != kDriverHandle) {
        card.fail(function, errHandle);
    } else if (channel >= kChannels) {
        card.fail(function, errChannel);
    } else {
        // Channel 3 gives the bit 0x0008: with outputs at 0x0009, switching it off leaves 0x0001.
        // The range check above keeps the shift within the 16 bits.
        const auto bit = static_cast<std::uint16_t>(1u << channel);
        card.outputs = on ? (card.outputs | bit) : (card.outputs & ~bit);
        result = 1;
    }
    calls.add("%s(0x%x,%u)=%u", functionName(function), driver, channel, result);
    return result;
}

} // namespace

extern "C" {

std::int32_t i_ADDIDATA_OpenWin32Driver(lpt::CardHandle* driver) {
    std::lock_guard lock(card.mutex);
    // A preset result wins over the already-open check and leaves the driver state alone. The
    // handle is written only when the result is 0, so after "already open" the caller has to ask
    // GetCurrentDriverHandle for it.
    std::int32_t result = card.openResult;
    if (result == 0 && card.driverOpen)
        result = lpt::kAddiDataDriverAlreadyOpen;
    if (result == 0) {
        card.driverOpen = true;
        *driver = kDriverHandle;
    }
    calls.add("i_ADDIDATA_OpenWin32Driver()=%d", result);
    return result;
}

std::int32_t i_ADDIDATA_GetCurrentDriverHandle(lpt::CardHandle* driver) {
    std::lock_guard lock(card.mutex);
    // Success is 0 here, as in the open call, while the b_ functions return 1 for success. When
    // the driver is closed the output parameter stays untouched.
    const std::int32_t result = card.driverOpen ? 0 : -1;
    if (result == 0)
        *driver = kDriverHandle;
    calls.add("i_ADDIDATA_GetCurrentDriverHandle()=%d", result);
    return result;
}

std::uint8_t b_ADDIDATA_CloseWin32Driver(lpt::CardHandle driver) {
    std::lock_guard lock(card.mutex);
    // A second close returns 0 because the driver is no longer open. Outputs and a pending error
    // survive the close.
    const std::uint8_t result = card.driverOpen && driver == kDriverHandle ? 1 : 0;
    if (result)
        card.driverOpen = false;
    calls.add("b_ADDIDATA_CloseWin32Driver(0x%x)=%u", driver, result);
    return result;
}

std::int32_t i_ADDIDATA_GetLastError(lpt::CardHandle driver, std::uint16_t* functionNumber,
                                     std::int32_t* errorCode, std::uint8_t* errorLevel) {
    std::lock_guard lock(card.mutex);
    // Fetching does not clear the error, and neither does a later successful call; it stays until
    // another error replaces it or addisim_reset() runs. With nothing pending the output
    // parameters are not written.
    calls.add("i_ADDIDATA_GetLastError(0x%x)=%d", driver, card.errorPending ? 1 : 0);
    if (!card.errorPending)
        return 0;
    *functionNumber = card.errorFunction;
    *errorCode = card.errorCode;
    *errorLevel = card.errorLevel;
    return 1;
}

std::uint8_t b_ADDIDATA_FormatErrorMessage(lpt::CardHandle driver, std::int32_t errorCode, char* text,
                                           std::uint32_t textSize, std::uint16_t functionNumber, char* name,
                                           std::uint32_t nameSize) {
    std::lock_guard lock(card.mutex);
    calls.add("b_ADDIDATA_FormatErrorMessage(0x%x,%d,%u)=%u", driver, errorCode, functionNumber,
              card.failFormat ? 0 : 1);
    if (card.failFormat)
        return 0;
    // The texts depend only on the numbers passed in, not on the pending error. snprintf cuts them
    // to the given sizes and terminates them when the size is not 0.
    std::snprintf(text, textSize, "%s", errorText(errorCode));
    std::snprintf(name, nameSize, "%s", functionName(functionNumber));
    return 1;
}

std::uint8_t b_ADDIDATA_SetDigitalOutputMemoryOn(lpt::CardHandle driver) {
    std::lock_guard lock(card.mutex);
    std::uint8_t result = 0;
    if (!card.driverOpen || driver != kDriverHandle)
        card.fail(fnSetMemoryOn, errHandle);
    else if (card.failMemoryOn)
        card.fail(fnSetMemoryOn, errMemory);
    else
        result = 1;
    // Once on, the flag stays on: a later failed attempt does not clear it, only the reset does.
    card.memoryOn = card.memoryOn || result;
    calls.add("b_ADDIDATA_SetDigitalOutputMemoryOn(0x%x)=%u", driver, result);
    return result;
}

std::uint8_t b_ADDIDATA_Set1DigitalOutputOn(lpt::CardHandle driver, std::uint16_t channel) {
    return switchOutput(driver, channel, true);
}

std::uint8_t b_ADDIDATA_Set1DigitalOutputOff(lpt::CardHandle driver, std::uint16_t channel) {
    return switchOutput(driver, channel, false);
}

// Control of the simulation.
const char* addisim_calls() {
    return calls.text();
}

void addisim_reset() {
    std::lock_guard lock(card.mutex);
    calls.clear();
    // The stored error fields can keep their old values, since they are read only while
    // errorPending is set and fail() fills them all first.
    card.driverOpen = card.memoryOn = card.failMemoryOn = card.failFormat = card.errorPending = false;
    card.openResult = 0;
    card.outputs = 0;
}

// Result of the next opens (0: normal behaviour).
void addisim_set_open_result(std::int32_t result) {
    std::lock_guard lock(card.mutex);
    card.openResult = result;
}

void addisim_fail_memory_on(int fail) {
    std::lock_guard lock(card.mutex);
    card.failMemoryOn = fail != 0;
}

void addisim_fail_format(int fail) {
    std::lock_guard lock(card.mutex);
    card.failFormat = fail != 0;
}

int addisim_output(int channel) {
    std::lock_guard lock(card.mutex);
    // Tells an invalid channel, -1, from an output that is off, 0. With outputs at 0x0008, channel
    // 3 gives 1.
    return channel >= 0 && channel < kChannels ? (card.outputs >> channel) & 1 : -1;
}

int addisim_driver_open() {
    std::lock_guard lock(card.mutex);
    return card.driverOpen ? 1 : 0;
}

} // extern "C"

// Checks the exported signatures at build time, since lookup by name would not catch a changed
// parameter or result type.
static_assert(std::is_same_v<decltype(&i_ADDIDATA_OpenWin32Driver), lpt::AddiOpenWin32DriverFn>);
static_assert(
    std::is_same_v<decltype(&i_ADDIDATA_GetCurrentDriverHandle), lpt::AddiGetCurrentDriverHandleFn>);
static_assert(std::is_same_v<decltype(&b_ADDIDATA_CloseWin32Driver), lpt::AddiCloseWin32DriverFn>);
static_assert(std::is_same_v<decltype(&i_ADDIDATA_GetLastError), lpt::AddiGetLastErrorFn>);
static_assert(std::is_same_v<decltype(&b_ADDIDATA_FormatErrorMessage), lpt::AddiFormatErrorMessageFn>);
static_assert(
    std::is_same_v<decltype(&b_ADDIDATA_SetDigitalOutputMemoryOn), lpt::AddiSetDigitalOutputMemoryOnFn>);
static_assert(std::is_same_v<decltype(&b_ADDIDATA_Set1DigitalOutputOn), lpt::AddiSet1DigitalOutputFn>);
static_assert(std::is_same_v<decltype(&b_ADDIDATA_Set1DigitalOutputOff), lpt::AddiSet1DigitalOutputFn>);
