/*
 * Declares one control class that holds the state for three interchangeable back ends, each with
 * its library object and a group of typed function pointers, plus a thin subclass that fixes the
 * pin. The library id given at construction is kept in iLibraryId, and the pointers, handles and
 * open flags start out null, 0 and false. CLptPin adds no output logic of its own: its calls pass
 * sPin on to the base class.
 */
#pragma once
// Digital output lines: a pin of a PC parallel port (through the port-access library) or an output
// of an APCI-2016 card (through one of its two driver interfaces), addressed by connector pin.
#include "Interfac/lpt/LptLibraries.h"
#include "platform/Loader.h"

#include <string>

class CLptControl {
public:
    // Library ids.
    static constexpr int kLibInpout32 = 1;
    static constexpr int kLibAddiData = 2;
    static constexpr int kLibPci2016 = 3;

    CLptControl(int portNr, int libraryId);
    CLptControl();
    // Virtual, so a CLptPin may be deleted through a CLptControl pointer.
    virtual ~CLptControl();
    // Not copyable, because the object holds driver handles and open flags that two copies would
    // otherwise share.
    CLptControl(const CLptControl&) = delete;
    CLptControl& operator=(const CLptControl&) = delete;

    void setLpt(int portNr);
    void set(int pin);
    void reset(int pin);
    int invert(int pin);
    int get(int pin);
    double dGetTimeOfSet() const { return dTimeOfSet; }
    short _inport(short port);
    void _outport(short port, short value);
    void _Init();
    int isError() const { return iError; }
    void APCI2016_getLastErrorMsg(std::string& text);

    int iGetBaseAddress() const { return iBaseAddress; }
    int iGetLibraryId() const { return iLibraryId; }

private:
    struct PinEntry {
        int offset;
        unsigned char mask;
        bool inverted;
    };
    // Static, so pin data is the same for every object and doesn't depend on the chosen library.
    static const PinEntry& pinEntry(int pin);
    void switchCardOutput(int pin, bool on);
    void switchPortPin(int pin, bool high);
    void initInpout32();
    void initAddiData();
    void initPci2016();

    int iBaseAddress = 0;
    int iError = 0;
    double dTimeOfSet = 0;
    bool bInitialised = false;
    // 0 matches none of the library ids above.
    int iLibraryId = 0;

    plat::Library inpout32;
    // Function pointers like this one are usable only while their library stays loaded, so calls
    // through them must come before the plat::Library member is released.
    lpt::Inp32Fn Inp32 = nullptr;
    lpt::Out32Fn Out32 = nullptr;

    plat::Library addiData;
    lpt::AddiOpenWin32DriverFn i_ADDIDATA_OpenWin32Driver = nullptr;
    lpt::AddiGetCurrentDriverHandleFn i_ADDIDATA_GetCurrentDriverHandle = nullptr;
    lpt::AddiCloseWin32DriverFn b_ADDIDATA_CloseWin32Driver = nullptr;
    lpt::AddiGetLastErrorFn i_ADDIDATA_GetLastError = nullptr;
    lpt::AddiFormatErrorMessageFn b_ADDIDATA_FormatErrorMessage = nullptr;
    lpt::AddiSetDigitalOutputMemoryOnFn b_ADDIDATA_SetDigitalOutputMemoryOn = nullptr;
    lpt::AddiSet1DigitalOutputFn b_ADDIDATA_Set1DigitalOutputOn = nullptr;
    // Has the same type as the On pointer, so swapping the two would compile without complaint.
    lpt::AddiSet1DigitalOutputFn b_ADDIDATA_Set1DigitalOutputOff = nullptr;

    plat::Library pci2016;
    lpt::Pci2016GetNumberOfBoardsFn i_PCI2016_GetNumberOfBoards = nullptr;
    lpt::Pci2016OpenBoardViaIndexFn i_PCI2016_OpenBoardViaIndex = nullptr;
    lpt::Pci2016CloseBoardFn i_PCI2016_CloseBoard = nullptr;
    lpt::Pci2016GetLastErrorFn pc_PCI2016_GetLastError = nullptr;
    lpt::Pci2016SetDigitalOutputMemoryOnFn i_PCI2016_SetDigitalOutputMemoryOn = nullptr;
    lpt::Pci2016Set1DigitalOutputFn i_PCI2016_Set1DigitalOutputOn = nullptr;
    lpt::Pci2016Set1DigitalOutputFn i_PCI2016_Set1DigitalOutputOff = nullptr;

    lpt::CardHandle addiDataDriver = 0;
    bool bAddiDataDriverOpen = false;
    lpt::CardHandle pci2016Board = 0;
    bool bPci2016BoardOpen = false;
};

// A CLptControl bound to one connector pin.
class CLptPin : public CLptControl {
public:
    CLptPin(short portNr, short pin, short value, int libraryId);
    CLptPin();

    // Hides CLptControl::set(int): on a CLptPin, another pin can be addressed only by naming the
    // base class explicitly. The same goes for reset, invert and get.
    void set() { CLptControl::set(sPin); }
    void reset() { CLptControl::reset(sPin); }
    int invert() { return CLptControl::invert(sPin); }
    int get() { return CLptControl::get(sPin); }
    short sGetPin() const { return sPin; }
    short sGetValue() const { return sValue; }

private:
    short sValue = 0; // stored for the caller, not used here
    short sPin = 0;
};
