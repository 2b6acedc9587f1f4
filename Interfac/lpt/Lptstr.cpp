/*
 * Switches and reads the pins of a parallel port, or switches the outputs of an APCI-2016 card,
 * through the library that iLibraryId selects. The library is loaded and bound by _Init on first
 * use, not in the constructor. Port pins go through a table of register offset, bit mask and
 * inversion, and are changed by reading the register, altering one bit and writing it back. Cards
 * take the pin number as channel, cannot be read, and are switched under one process-wide lock.
 * Both set and reset record the switching time in dTimeOfSet.
 */
#include "Interfac/lpt/Lptstr.h"

#include "Interfac/lpt/PortIO.h"
#include "services/LxTime.h"
#include "services/lxguard.h"

#include <cstdio>
#include <limits>
#include <mutex>

namespace {
constexpr const char* kUnit = "Lptstr";

constexpr const char* kInpout32Name = "inpout32.dll";
constexpr const char* kAddiDataName = "ADDIDATA.dll";
constexpr const char* kPci2016Name = "PCI2016.dll";

// The registers follow each other from the base address: data at 0, status at 1, control at 2.
constexpr int kControlOffset = 2;
constexpr int kMaxPin = 17;

// Serialises the card calls of all instances; never destroyed, like the process it serves.
std::mutex& cardLock() {
    // The initialisation of a local static is thread-safe, so simultaneous first callers get the
    // same lock.
    static auto* lock = new std::mutex;
    return *lock;
}

// A library that is already open is kept, so that repeating an initialisation after a failure does
// not load it again.
void openLibrary(plat::Library& library, const char* name) {
    if (!library.isOpen() && !library.open(name))
        throw lx::error(lx::kErrFormConfig, kUnit, __LINE__, "Cannot open library %s", name);
}

// F is deduced from the member that receives the address. The type of that member thus fixes the
// call signature, and a mismatch with the library would go unnoticed here; only a missing name is
// reported.
template <typename F>
void bindEntry(plat::Library& library, const char* libraryName, F& entry, const char* name) {
    entry = library.function<F>(name);
    if (!entry)
        throw lx::error(lx::kErrFormConfig, kUnit, __LINE__, "%s:%s()", libraryName, name);
}

// Building a std::string from a null pointer is undefined, so a null text becomes an empty one.
std::string cardText(const char* text) {
    return text ? text : "";
}

} // namespace

CLptControl::CLptControl(int portNr, int libraryId) : iLibraryId(libraryId) {
    // Called only to create the shared lock early; nothing is locked here.
    cardLock();
    setLpt(portNr);
}

CLptControl::CLptControl() {
    cardLock();
}

// This body runs before the members are destroyed, so the close functions are called while their
// libraries are still loaded.
CLptControl::~CLptControl() {
    // Close results are of no use here; the libraries are freed by their members.
    if (bAddiDataDriverOpen && b_ADDIDATA_CloseWin32Driver)
        b_ADDIDATA_CloseWin32Driver(addiDataDriver);
    if (bPci2016BoardOpen && i_PCI2016_CloseBoard)
        i_PCI2016_CloseBoard(pci2016Board);
}

// Only chooses the base address and touches no hardware. Numbers other than 1, 2 and 100 are not
// refused but select 0x3BC.
void CLptControl::setLpt(int portNr) {
    switch (portNr) {
    case 1:
        iBaseAddress = 0x278;
        break;
    case 2:
        iBaseAddress = 0x378;
        break;
    case 100:
        iBaseAddress = 0x24A0;
        break;
    default:
        iBaseAddress = 0x3BC;
        break;
    }
}

// Pin 14, for example, is bit 0x02 of the control register and inverted. Pin 0 has an empty mask:
// switching it writes the register back unchanged, and get returns 0 for it.
const CLptControl::PinEntry& CLptControl::pinEntry(int pin) {
    // Index = connector pin; offset from the base address, register mask, line inverted by the port.
    static const PinEntry kPins[kMaxPin + 1] = {
        {0, 0x00, false}, {2, 0x01, true},  {0, 0x01, false}, {0, 0x02, false}, {0, 0x04, false},
        {0, 0x08, false}, {0, 0x10, false}, {0, 0x20, false}, {0, 0x40, false}, {0, 0x80, false},
        {1, 0x40, false}, {1, 0x80, true},  {1, 0x20, false}, {1, 0x10, false}, {2, 0x02, true},
        {1, 0x08, false}, {2, 0x04, false}, {2, 0x08, true},
    };
    // The check has to precede the access, as the pin number is used directly as array index.
    if (pin < 0 || pin > kMaxPin)
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "LPT pin %d not supported", pin);
    return kPins[pin];
}

// bInitialised is set only after the selected init function has returned. A failure therefore
// throws on this call and the next call tries again, so the init functions must cope with what an
// earlier attempt left open.
void CLptControl::_Init() {
    LX_GUARDED({
        if (bInitialised)
            return;
        switch (iLibraryId) {
        case kLibInpout32:
            initInpout32();
            break;
        case kLibAddiData:
            initAddiData();
            break;
        case kLibPci2016:
            initPci2016();
            break;
        default:
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Not supported library ID %d", iLibraryId);
        }
        bInitialised = true;
    });
}

void CLptControl::initInpout32() {
    openLibrary(inpout32, kInpout32Name);
    bindEntry(inpout32, kInpout32Name, Inp32, "Inp32");
    bindEntry(inpout32, kInpout32Name, Out32, "Out32");
}

// Binds every entry point before the first driver call, because the failure path already needs the
// error functions.
void CLptControl::initAddiData() {
    openLibrary(addiData, kAddiDataName);
    bindEntry(addiData, kAddiDataName, i_ADDIDATA_OpenWin32Driver, "i_ADDIDATA_OpenWin32Driver");
    bindEntry(addiData, kAddiDataName, i_ADDIDATA_GetCurrentDriverHandle,
              "i_ADDIDATA_GetCurrentDriverHandle");
    bindEntry(addiData, kAddiDataName, b_ADDIDATA_CloseWin32Driver, "b_ADDIDATA_CloseWin32Driver");
    bindEntry(addiData, kAddiDataName, i_ADDIDATA_GetLastError, "i_ADDIDATA_GetLastError");
    bindEntry(addiData, kAddiDataName, b_ADDIDATA_FormatErrorMessage, "b_ADDIDATA_FormatErrorMessage");
    bindEntry(addiData, kAddiDataName, b_ADDIDATA_SetDigitalOutputMemoryOn,
              "b_ADDIDATA_SetDigitalOutputMemoryOn");
    bindEntry(addiData, kAddiDataName, b_ADDIDATA_Set1DigitalOutputOn, "b_ADDIDATA_Set1DigitalOutputOn");
    bindEntry(addiData, kAddiDataName, b_ADDIDATA_Set1DigitalOutputOff, "b_ADDIDATA_Set1DigitalOutputOff");

    // A retry keeps the driver that an earlier attempt opened and repeats only the call that
    // follows this block.
    if (!bAddiDataDriverOpen) {
        lpt::CardHandle driver = 0;
        const std::int32_t opened = i_ADDIDATA_OpenWin32Driver(&driver);
        // A driver that is already open is no failure: its current handle is fetched and used
        // instead.
        if (opened == lpt::kAddiDataDriverAlreadyOpen) {
            const std::int32_t current = i_ADDIDATA_GetCurrentDriverHandle(&driver);
            if (current != 0)
                throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                                "Error: FAPCI2016_i_ADDIDATA_GetCurrentDriverHandle()=%d", current);
        } else if (opened != 0) {
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Error: i_ADDIDATA_OpenWin32Driver()=%d",
                            opened);
        }
        // Handle and flag are set only after success, so the destructor does not close a handle
        // that was never obtained.
        addiDataDriver = driver;
        bAddiDataDriverOpen = true;
    }
    // Zero means failure for this byte result, the opposite of the int results above.
    if (b_ADDIDATA_SetDigitalOutputMemoryOn(addiDataDriver) == 0) {
        std::string text;
        APCI2016_getLastErrorMsg(text);
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "%s", text.c_str());
    }
}

void CLptControl::initPci2016() {
    // Missing entry points are reported against this file, not against the first interface.
    openLibrary(pci2016, kPci2016Name);
    bindEntry(pci2016, kPci2016Name, i_PCI2016_GetNumberOfBoards, "i_PCI2016_GetNumberOfBoards");
    bindEntry(pci2016, kPci2016Name, i_PCI2016_OpenBoardViaIndex, "i_PCI2016_OpenBoardViaIndex");
    bindEntry(pci2016, kPci2016Name, i_PCI2016_CloseBoard, "i_PCI2016_CloseBoard");
    bindEntry(pci2016, kPci2016Name, pc_PCI2016_GetLastError, "pc_PCI2016_GetLastError");
    bindEntry(pci2016, kPci2016Name, i_PCI2016_SetDigitalOutputMemoryOn,
              "i_PCI2016_SetDigitalOutputMemoryOn");
    bindEntry(pci2016, kPci2016Name, i_PCI2016_Set1DigitalOutputOn, "i_PCI2016_Set1DigitalOutputOn");
    bindEntry(pci2016, kPci2016Name, i_PCI2016_Set1DigitalOutputOff, "i_PCI2016_Set1DigitalOutputOff");

    if (!bPci2016BoardOpen) {
        std::uint8_t boards = 0;
        // The error query gets 0 because no board handle exists yet.
        if (i_PCI2016_GetNumberOfBoards(&boards) != 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "i_PCI2016_GetNumberOfBoards(): %s",
                            cardText(pc_PCI2016_GetLastError(0)).c_str());
        if (boards == 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No AddiData APCI-2016 boards available");
        lpt::CardHandle board = 0;
        // Takes the first board, index 0, however many were counted.
        if (i_PCI2016_OpenBoardViaIndex(0, &board) != 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "i_PCI2016_OpenBoardViaIndex(): %s",
                            cardText(pc_PCI2016_GetLastError(board)).c_str());
        pci2016Board = board;
        bPci2016BoardOpen = true;
    }
    // Outside the block above, so it also runs when the board is still open from an attempt that
    // failed here.
    if (i_PCI2016_SetDigitalOutputMemoryOn(pci2016Board) != 0)
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "i_PCI2016_SetDigitalOutputMemoryOn(): %s",
                        cardText(pc_PCI2016_GetLastError(pci2016Board)).c_str());
}

// The cards refuse input, so get and invert, which read through this method, throw for them.
short CLptControl::_inport(short port) {
    LX_GUARDED({
        _Init();
        switch (iLibraryId) {
        case kLibInpout32:
            return static_cast<short>(Inp32(port));
        case kLibAddiData:
        case kLibPci2016:
            throw lx::error(lx::kErrOutputOnly, kUnit, __LINE__, "Input not supported by APCI2016 card");
        default:
            return static_cast<short>(inportb(static_cast<unsigned short>(port)));
        }
    });
}

// _Init comes first because Out32 is bound there.
void CLptControl::_outport(short port, short value) {
    LX_GUARDED({
        _Init();
        if (iLibraryId == kLibInpout32)
            Out32(port, value);
        else
            outportb(static_cast<unsigned short>(port), static_cast<unsigned char>(value & 0xff));
    });
}

// Expects _Init to have run, since the entry points are called unchecked. The lock is held until
// the error text has been fetched, so that a switching call from another instance cannot replace
// the last error in between.
void CLptControl::switchCardOutput(int pin, bool on) {
    std::lock_guard lock(cardLock());
    if (iLibraryId == kLibAddiData) {
        if (pin < 0 || pin > std::numeric_limits<std::uint16_t>::max())
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "LPT pin %d not supported", pin);
        const auto channel = static_cast<std::uint16_t>(pin);
        const std::uint8_t done = on ? b_ADDIDATA_Set1DigitalOutputOn(addiDataDriver, channel)
                                     : b_ADDIDATA_Set1DigitalOutputOff(addiDataDriver, channel);
        dTimeOfSet = TExactDateTime::CurrentDateTime();
        if (done == 0) {
            std::string text;
            APCI2016_getLastErrorMsg(text);
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "%s", text.c_str());
        }
    } else {
        // The channel is one byte wide on this interface. Without the check, pin 256 would be cut
        // to channel 0 and switch the wrong output.
        if (pin < 0 || pin > std::numeric_limits<std::uint8_t>::max())
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "LPT pin %d not supported", pin);
        const auto channel = static_cast<std::uint8_t>(pin);
        const std::int32_t result = on ? i_PCI2016_Set1DigitalOutputOn(pci2016Board, channel)
                                       : i_PCI2016_Set1DigitalOutputOff(pci2016Board, channel);
        // Taken directly after the call and before the result is tested, so a failed attempt also
        // updates the time.
        dTimeOfSet = TExactDateTime::CurrentDateTime();
        if (result != 0)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            on ? "i_PCI2016_Set1DigitalOutputOn(): %s"
                               : "i_PCI2016_Set1DigitalOutputOff(): %s",
                            cardText(pc_PCI2016_GetLastError(pci2016Board)).c_str());
    }
}

// Setting pin 14 high clears its bit because the line is inverted: a control register of 0x0E is
// written back as 0x0C. The other bits are written as they were read, which keeps the neighbouring
// lines at their level.
void CLptControl::switchPortPin(int pin, bool high) {
    const PinEntry& entry = pinEntry(pin);
    const auto reg = static_cast<short>(iBaseAddress + entry.offset);
    const short value = _inport(reg);
    // Taken after the read and just before the write, so the duration of the read is not included.
    dTimeOfSet = TExactDateTime::CurrentDateTime();
    // An inverted line is high at the connector when its register bit is clear.
    const bool bitSet = high != entry.inverted;
    _outport(reg, static_cast<short>(bitSet ? (value | entry.mask) : (value & ~entry.mask)));
}

// _Init must precede the branch, as switchCardOutput does not initialise anything itself.
void CLptControl::set(int pin) {
    LX_GUARDED({
        _Init();
        if (iLibraryId == kLibAddiData || iLibraryId == kLibPci2016)
            switchCardOutput(pin, true);
        else
            switchPortPin(pin, true);
    });
}

// Low refers to the connector: for the inverted pin 1 the register bit 0x01 is set, for pin 2 the
// bit 0x01 is cleared.
void CLptControl::reset(int pin) {
    LX_GUARDED({
        _Init();
        if (iLibraryId == kLibAddiData || iLibraryId == kLibPci2016)
            switchCardOutput(pin, false);
        else
            switchPortPin(pin, false);
    });
}

// Flipping the register bit flips the line whether or not it is inverted, so the table's inversion
// flag is not needed. dTimeOfSet stays unchanged.
int CLptControl::invert(int pin) {
    LX_GUARDED({
        const PinEntry& entry = pinEntry(pin);
        const auto reg = static_cast<short>(iBaseAddress + entry.offset);
        const short value = _inport(reg);
        _outport(reg, static_cast<short>(value ^ entry.mask));
        return 0;
    });
}

// Returns the level at the connector: pin 11 is inverted, so a status register with 0x80 set gives
// 0. For the control pins 1, 14, 16 and 17 the call also writes, and leaves the bit of that pin
// set.
int CLptControl::get(int pin) {
    LX_GUARDED({
        const PinEntry& entry = pinEntry(pin);
        const auto reg = static_cast<short>(iBaseAddress + entry.offset);
        short value = _inport(reg);
        if (entry.offset == kControlOffset) {
            // Control lines are open-collector: release the line before reading it back.
            _outport(reg, static_cast<short>(value | entry.mask));
            value = _inport(reg);
        }
        const bool bitSet = (value & entry.mask) != 0;
        return entry.mask != 0 && bitSet != entry.inverted ? 1 : 0;
    });
}

// The text ends up empty for the port library, which has no error query here.
void CLptControl::APCI2016_getLastErrorMsg(std::string& text) {
    text.clear();
    if (iLibraryId == kLibAddiData) {
        text = "Unknown Error";
        if (!i_ADDIDATA_GetLastError)
            return;
        std::uint16_t functionNumber = 0;
        std::int32_t errorCode = 0;
        std::uint8_t errorLevel = 0;
        // Only 1 reports a pending error; otherwise the preset text stands.
        if (i_ADDIDATA_GetLastError(addiDataDriver, &functionNumber, &errorCode, &errorLevel) != 1)
            return;
        char errorText[lpt::kAddiDataErrorTextSize] = {};
        char functionName[lpt::kAddiDataFunctionNameSize] = {};
        // Large enough for the longest message: 49 characters of function name, 499 of error text
        // and 37 for the fixed words and the level make 585, plus the terminator.
        char buffer[700];
        if (b_ADDIDATA_FormatErrorMessage(addiDataDriver, errorCode, errorText, sizeof errorText,
                                          functionNumber, functionName, sizeof functionName) != 0) {
            // Terminates both texts even if the library filled the arrays to the last byte.
            errorText[sizeof errorText - 1] = '\0';
            functionName[sizeof functionName - 1] = '\0';
            std::snprintf(buffer, sizeof buffer, "Function: %s, Error: %s, Error Level: %d", functionName,
                          errorText, errorLevel);
        } else {
            // When the library cannot format the error, the raw numbers are reported instead.
            std::snprintf(buffer, sizeof buffer, "Function Number: %d, Error code: %d, Error Level: %d",
                          functionNumber, errorCode, errorLevel);
        }
        text = buffer;
    } else if (iLibraryId == kLibPci2016 && pc_PCI2016_GetLastError) {
        text = cardText(pc_PCI2016_GetLastError(pci2016Board));
    }
}

// Stores the pin and its value without switching anything; the hardware is first reached by a
// later call.
CLptPin::CLptPin(short portNr, short pin, short value, int libraryId)
    : CLptControl(portNr, libraryId), sValue(value), sPin(pin) {}

CLptPin::CLptPin() = default;
