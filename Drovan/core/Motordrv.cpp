/*
 * Configures a motor controller's driver from its config section, connects it to a serial line or
 * CAN adapter, and runs the optional trigger output on a printer port pin. InitInstance opens the
 * log first, gives up channels of an earlier configuration, opens the one named by Interface, then
 * reads the trigger keys and creates the pin. Serial ports and CAN transfers sit in two
 * process-wide registries, so drivers naming the same channel use one object, set up by the first
 * of them. A driver holds plain pointers to its channel and hands them back through
 * vReleaseChannels, while it owns its trigger pin and error text itself. The step driver adds
 * logging and raw byte access to the serial line.
 */
#include "Drovan/core/Motordrv.h"

#include "Drovan/core/ChannelRegistry.h"
#include "Interfac/CAN/Peak/PCAN-Basic/TCanDriverPeak_PCANBasic.h"
#include "Interfac/CAN/Peak/PCAN-Light/TCanDriverPeak_PCANLight.h"
#include "Interfac/lpt/Lptstr.h"
#include "Interfac/serial/CSerialPort.h"
#include "services/CfgKeyReader.h"
#include "services/CfgParameter.h"
#include "services/TextFile.h"
#include "services/lxguard.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {
constexpr const char* kUnit = "Motordrv";
constexpr int kErrorTextSize = 256;
constexpr double kMsPerDay = 86400000.0;

// Channel handles of the PCAN-Basic interface: PCI bus 1 to 8, USB bus 1 to 8.
constexpr int kPciChannelBase = 0x40;
// The channel number is added to the base, so USB channel 3 becomes handle 0x53 and PCI channel 1
// becomes 0x41.
constexpr int kUsbChannelBase = 0x50;
constexpr int kMaxCanChannel = 8;

// Created at the first use and never destroyed: channels still held when the package unloads are
// not deleted, and a driver destroyed late still finds its registry.
TChannelRegistry<CSerialPort>& serialRegistry() {
    static auto* registry = new TChannelRegistry<CSerialPort>;
    return *registry;
}

TChannelRegistry<TCANTransfer>& canRegistry() {
    static auto* registry = new TChannelRegistry<TCANTransfer>;
    return *registry;
}

// Matching ignores case. An unknown name yields 0, the same value iTriggerLPTLibrary has when no
// library is configured.
int triggerLibraryId(const std::string& name) {
    if (lx::equalsNoCase(name, "INPOUT32"))
        return CLptControl::kLibInpout32;
    if (lx::equalsNoCase(name, "APCI2016"))
        return CLptControl::kLibAddiData;
    if (lx::equalsNoCase(name, "APCI2016-V2"))
        return CLptControl::kLibPci2016;
    return 0;
}

// Port number of an older trigger address setting.
int lptPortNumber(unsigned long address) {
    switch (address) {
    case 0x278:
        return 1;
    case 0x378:
        return 2;
    default:
        return 0;
    }
}

} // namespace

// Counts the drivers alive at the moment: the constructor raises it and the destructor lowers it.
int TMotorDriver::InstanceCounter = 0;
// Bound to the registries' own vectors, so the views follow each later add and release. The
// accessor functions create the registry on demand, which keeps these definitions independent of
// static initialisation order.
const std::vector<CSerialPort*>& TMotorDriver::SerialPorts = serialRegistry().channels();
const std::vector<int>& TMotorDriver::SerialPortNumbers = serialRegistry().keys();
const std::vector<int>& TMotorDriver::SerialPortUsageCounts = serialRegistry().usageCounts();
const std::vector<TCANTransfer*>& TMotorDriver::CANTransfers = canRegistry().channels();
const std::vector<int>& TMotorDriver::CANTransferUsageCounts = canRegistry().usageCounts();

TMotorDriver::TMotorDriver() : pErrorText(new char[kErrorTextSize]) {
    pErrorText[0] = '\0';
    ++InstanceCounter;
}

// The pin and the error text belong to this driver and are deleted; a channel may still serve
// other drivers, so it is only released to its registry.
TMotorDriver::~TMotorDriver() {
    delete[] pErrorText;
    --InstanceCounter;
    delete pTriggerPin;
    vReleaseChannels();
}

// Each pointer is cleared after its release, so a second call does nothing. Without that,
// reconfiguring and then destroying a driver would give back the same use twice and could take the
// channel from another driver.
void TMotorDriver::vReleaseChannels() {
    if (pSerialPort) {
        serialRegistry().release(pSerialPort);
        pSerialPort = nullptr;
    }
    if (pCANTransfer) {
        canRegistry().release(pCANTransfer);
        pCANTransfer = nullptr;
    }
}

// Runs before anything is logged, because the name and level set here decide what reaches the log.
// Flushing is changed only when DEBUGFLASH is present.
void TMotorDriver::vOpenLog(const char* cfgFile, int motorId) {
    const auto keys = lx::CfgKeyReader::motorDriver(cfgFile, motorId);
    int debugLevel = 0;
    keys.integer("DEBUGLEVEL", debugLevel);
    int debugFlash = 0;
    if (keys.integer("DEBUGFLASH", debugFlash))
        log.vFlushActivate(debugFlash > 0);
    log.vSetName("TMotorDriver" + std::to_string(motorId));
    // The level has to fit an unsigned char: 300 is stored as 255 and -1 as 0. Activation tests
    // the unclamped value, so 0 and negative levels leave the log off.
    log.vSetLogLevel(static_cast<unsigned char>(std::clamp(debugLevel, 0, 255)));
    log.vLogActivate(debugLevel >= 1);
}

void TMotorDriver::InitInstance(char* cfgFile, int motorId) {
    // The order matters: the old channels go before the new one is opened, and the trigger keys
    // are read before the pin is built from them. If a step throws, the driver can be left without
    // a channel, and the functions that use the serial line check for null.
    LX_GUARDED({
        lx::checkConfigFile(cfgFile, kUnit, __LINE__);
        iMotorId = motorId;
        vOpenLog(cfgFile, motorId);
        log.vWrite(1, "TMotorDriver%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId, cfgFile,
                   motorId);
        const auto keys = lx::CfgKeyReader::motorDriver(cfgFile, motorId);

        keys.decimal("TRANSLATION", dTranslation);
        log.vWrite(2, "Translation: %lf", dTranslation);
        std::string interfaceType = "COM";
        keys.text("Interface", interfaceType);
        log.vWrite(2, "InterfaceType: '%s'", interfaceType.c_str());

        // A repeated configuration gives up the channel of the previous one first.
        vReleaseChannels();
        if (lx::equalsNoCase(interfaceType, "COM"))
            vOpenSerialPort(keys);
        else if (lx::equalsNoCase(interfaceType, "CAN"))
            vOpenCANTransfer(keys);
        else
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid interface type ('%s')",
                            interfaceType.c_str());

        vReadTriggerKeys(keys);
        delete pTriggerPin;
        pTriggerPin = nullptr;
        if (iTriggerActive != 0) {
            // Built only for an active trigger. Otherwise the pointer stays null, which is what
            // bIsTriggerAvailable and the two trigger functions test.
            pTriggerPin = new CLptPin(static_cast<short>(iTriggerLptPortNr),
                                      static_cast<short>(iTriggerLptPin), 1, iTriggerLPTLibrary);
            // Puts the output at its inactive level straight away. The polarity must already be
            // known here, since with polarity 0 inactive means the pin is set.
            SetTriggerLow();
        }

        log.vWrite(2,
                   "iTriggerActive: %d, iTriggerLptPortNr: %d, iTriggerLptPin: %d, iTriggerPolarity: %d, "
                   "iTriggerLPTLibrary: %d",
                   iTriggerActive, iTriggerLptPortNr, iTriggerLptPin, iTriggerPolarity, iTriggerLPTLibrary);
        log.vWrite(2, "MotorId: %d, Error: %lu, Status: %lu, ReferenceOk: %lu", iMotorId, ulError, ulStatus,
                   ulReferenceOk);
        log.vWrite(1, "TMotorDriver%d::InitInstance() Ende", iMotorId);
    });
}

// Shares the port already registered under the COM number or opens and registers a new one.
// COMMNUMBER is required and has no default.
void TMotorDriver::vOpenSerialPort(const lx::CfgKeyReader& keys) {
    int commNumber = 0;
    if (!keys.integer("COMMNUMBER", commNumber))
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Variable '%s' missing",
                        keys.key("COMMNUMBER").c_str());
    if (commNumber < 1)
        keys.throwInvalid("COMMNUMBER", kUnit, __LINE__,
                          std::to_string(commNumber) + " (COM ports count from 1)");
    log.vWrite(2, "CommNumber: %d", commNumber);

    // A hit skips the whole setup below, so the line settings in this driver's section are not
    // read: the first driver to open a COM port decides its baud rate and framing.
    pSerialPort =
        serialRegistry().share([commNumber](CSerialPort*, int number) { return number == commNumber; });
    if (!pSerialPort) {
        // These values stand for missing keys.
        int baudRate = 9600;
        int dataBits = 8;
        int stopBits = 1;
        int parity = 0;
        keys.integer("COMMBOUD", baudRate);
        keys.integer("COMMBIT", dataBits);
        keys.integer("COMMSTARTSTOP", stopBits);
        keys.integer("COMMPARITY", parity);
        // COMMSTARTSTOP is a code from 0 to 2, not a number of bits; a value outside that range,
        // such as 3, becomes 0. Parity is treated alike: anything other than 1 or 2 becomes 0.
        if (stopBits < 0 || stopBits > 2)
            stopBits = 0;
        if (parity != 1 && parity != 2)
            parity = 0;

        // A line that does not open, or does not take its settings, fails the configuration here
        // with the device and where it came from, instead of every exchange timing out later.
        const std::string name = "COM" + std::to_string(commNumber);
        // Held by a unique_ptr until registration, so each throw below destroys the port and
        // leaves no registry entry; the next driver naming this number starts afresh.
        auto port = std::make_unique<CSerialPort>(name.c_str());
        // Path and origin are fetched before the checks because each of the error messages quotes
        // them.
        const std::string path = port->sGetDevicePath();
        const std::string origin = port->GetDeviceChoice().describe();
        if (!port->bIsOpen())
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "Serial port %s ('%s'): cannot be opened: %s (error %d); %s", name.c_str(),
                            path.c_str(), std::strerror(port->GetLastError()), port->GetLastError(),
                            origin.c_str());
        if (!port->SetBaudRate(baudRate))
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "Serial port %s ('%s'): baud rate %d not accepted by the device (error %d); %s",
                            name.c_str(), path.c_str(), baudRate, port->GetLastError(), origin.c_str());
        if (!port->SetParityDataStop(parity, dataBits, stopBits))
            throw lx::error(
                lx::kErrConfig, kUnit, __LINE__,
                "Serial port %s ('%s'): parity %d, %d data bits, stop bits code %d not accepted by "
                "the device (error %d); %s",
                name.c_str(), path.c_str(), parity, dataBits, stopBits, port->GetLastError(), origin.c_str());
        port->SetFlowControl(0, 100, 100, 0x11, 0x13);
        // A line reported as shared keeps its pending output; aborting it could cut off what
        // another user of the device is sending.
        if (!port->bIsShared())
            port->PurgeComm(kPurgeTxAbort);
        port->ResetError();
        // Ownership passes to the registry here, only after all settings were accepted.
        // pSerialPort is a borrowed pointer that has to go back through release.
        pSerialPort = serialRegistry().add(std::move(port), commNumber);
    }

    // The settings are read back from the port instead of logged from the keys, so the entry also
    // tells the truth for a shared port that another driver configured.
    COMMCONFIG config{};
    unsigned long size = sizeof(config);
    pSerialPort->GetCommConfig(&config, &size);
    log.vWrite(2,
               "SerialPort: %d UsageCounts: %d, BaudRate: %d, Parity y//n: %d, ParityFlag: %d, Bits: %d, "
               "StopBitsFlag: %d, DtrControlFlag: %d, RtsControlFlag: %d",
               commNumber, serialRegistry().usageCount(pSerialPort), static_cast<int>(config.dcb.BaudRate),
               static_cast<int>(config.dcb.fParity), static_cast<int>(config.dcb.Parity),
               static_cast<int>(config.dcb.ByteSize), static_cast<int>(config.dcb.StopBits),
               static_cast<int>(config.dcb.fDtrControl), static_cast<int>(config.dcb.fRtsControl));
    log.vWrite(2, "SerialDevice: %s", sDescribeSerialLine().c_str());
    if (config.dcb.StopBits == kOne5StopBits)
        log.vWrite(2, "StopBitsFlag 1: one and a half stop bits are sent as two stop bits on this system");
}

std::string TMotorDriver::sDescribeSerialLine() const {
    if (!pSerialPort)
        return {};
    const auto& choice = pSerialPort->GetDeviceChoice();
    return "COM" + std::to_string(choice.comNumber) + " ('" + choice.path + "'; " + choice.describe() + ")";
}

// Finds or creates the CAN transfer for the configured adapter. A missing BaudRateKBit stays 0 and
// is handed on as such; a missing InterfaceDriver is an error. The rate matters only to the driver
// that creates the transfer, because a shared one is not initialised again.
void TMotorDriver::vOpenCANTransfer(const lx::CfgKeyReader& keys) {
    int baudKBit = 0;
    keys.integer("BaudRateKBit", baudKBit);
    log.vWrite(2, "Baud: %d kBit", baudKBit);
    std::string driverName;
    if (!keys.text("InterfaceDriver", driverName))
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Variable InterfaceDriver missing");
    log.vWrite(2, "CAN - Interface Driver: '%s'", driverName.c_str());

    // A transfer whose initialisation fails is not kept: the next driver naming it tries anew.
    const auto initNew = [&](std::unique_ptr<TCANTransfer> transfer, int handle) {
        // Registered before Init, so the registry already owns the transfer when Init throws. The
        // handler must therefore release it, and clear the pointer so that the destructor does not
        // release it a second time.
        pCANTransfer = canRegistry().add(std::move(transfer), handle);
        try {
            pCANTransfer->Init(baudKBit, handle);
        } catch (...) {
            canRegistry().release(pCANTransfer);
            pCANTransfer = nullptr;
            throw;
        }
    };

    if (lx::equalsNoCase(driverName, "PEAK_PCI")) {
        // Matched by type alone: one transfer of this class serves all PEAK_PCI drivers,
        // registered under handle 0.
        pCANTransfer = canRegistry().share(
            [](TCANTransfer* t, int) { return dynamic_cast<TCanDriverPeak_PCANLight*>(t) != nullptr; });
        if (!pCANTransfer)
            initNew(std::make_unique<TCanDriverPeak_PCANLight>(), 0);
    } else if (lx::equalsNoCase(driverName, "PEAK")) {
        std::string adapterType;
        if (!keys.text("CAN-AdapterType", adapterType))
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Variable AdapterType (PCI/USB) missing");
        log.vWrite(2, "CAN - AdapterType: '%s'", adapterType.c_str());
        int channel = 0;
        keys.integer("CAN-Channel", channel);
        // A missing CAN-Channel leaves 0 and is rejected here too, so the handle stays within base
        // + 1 to base + 8.
        if (channel < 1 || channel > kMaxCanChannel)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid CAN channel number (%d)", channel);
        int handle = 0;
        if (lx::equalsNoCase(adapterType, "PCI"))
            handle = kPciChannelBase + channel;
        else if (lx::equalsNoCase(adapterType, "USB"))
            handle = kUsbChannelBase + channel;
        else
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "Invalid or unsupported AdapterType '%s' (USB or PCI)", adapterType.c_str());
        // The type is tested first, so the channel number is compared only among transfers of this
        // class.
        pCANTransfer = canRegistry().share([handle](TCANTransfer* t, int) {
            return dynamic_cast<TCanDriverPeak_PCANBasic*>(t) != nullptr && t->iGetChannel() == handle;
        });
        if (!pCANTransfer)
            initNew(std::make_unique<TCanDriverPeak_PCANBasic>(), handle);
    } else {
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Invalid Interface Driver ('%s')",
                        driverName.c_str());
    }
}

// An absent key leaves its field as it stands: the member's default at first, or the earlier value
// when the driver is configured again. The port number is the exception, as it is derived from the
// address whenever TRIGGER_LPT_PORT_NR is missing.
void TMotorDriver::vReadTriggerKeys(const lx::CfgKeyReader& keys) {
    // The older key of each setting counts only when the newer one is absent.
    if (!keys.integer("TRIGGER_ACTIVE", iTriggerActive)) {
        // The older key can only switch the trigger on; POSITIONMODE 0 changes nothing.
        int positionMode = 0;
        if (keys.integer("POSITIONMODE", positionMode) && positionMode != 0)
            iTriggerActive = 1;
    }
    if (!keys.integer("TRIGGER_LPT_PORT_NR", iTriggerLptPortNr)) {
        // With neither key given, this address maps to port number 0, whereas 0x378 gives 2.
        unsigned long address = 0x3BC;
        keys.hex("TRIGGEROUTLPTADDRESS", address);
        iTriggerLptPortNr = lptPortNumber(address);
    }
    if (!keys.integer("TRIGGER_LPT_PIN", iTriggerLptPin))
        keys.integer("TRIGGEROUT", iTriggerLptPin);
    if (!keys.integer("TRIGGER_POLARITY", iTriggerPolarity))
        keys.integer("TRIGGEROUTACTIVE", iTriggerPolarity);
    std::string library;
    if (keys.text("TRIGGER_LPT_LIBRARY", library))
        iTriggerLPTLibrary = triggerLibraryId(library);
    double offsetMs = 0;
    // Kept as a fraction of a day: 86.4 ms becomes 0.000001.
    if (keys.decimal("TRIGGER_TIMEOFFSET_MS", offsetMs))
        dTriggerTimeOffset = offsetMs / kMsPerDay;
}

// Controller drivers override this and GetErrorString. Where assertions are compiled out, the base
// versions just return 1.
int TMotorDriver::GetErrorCode(char*) {
    assert(!"TMotorDriver::GetErrorCode must be overridden");
    return 1;
}

unsigned long TMotorDriver::GetErrorString(unsigned long) {
    assert(!"TMotorDriver::GetErrorString must be overridden");
    return 1;
}

void TMotorDriver::vSetDevice(int device) {
    iDevice = device;
    log.vWrite(1, "TMotorDriver%d::vSetDevice(%d)", iMotorId, device);
}

// High means active, not a voltage level: with polarity 0 the pin is reset, with any other value
// it is set. SetTriggerLow mirrors this.
void TMotorDriver::SetTriggerHigh() {
    LX_GUARDED({
        if (!pTriggerPin) {
            // Without a pin the time is still recorded, so dGetTimeOfTrigger follows each call
            // even when no signal goes out.
            dTimeOfTrigger = TExactDateTime::CurrentDateTime();
            return;
        }
        if (iTriggerPolarity == 0)
            pTriggerPin->reset();
        else
            pTriggerPin->set();
        dTimeOfTrigger = pTriggerPin->dGetTimeOfSet();
    });
}

// Leaves dTimeOfTrigger alone, so the time of the last activation stays readable after the output
// drops.
void TMotorDriver::SetTriggerLow() {
    LX_GUARDED({
        if (!pTriggerPin)
            return;
        if (iTriggerPolarity == 0)
            pTriggerPin->set();
        else
            pTriggerPin->reset();
    });
}

// The base class opens the log once more with the same settings. The file name is checked first
// because vOpenLog already reads from it.
void TStepDriver::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        // The log is opened here already so that the entry line reaches it.
        lx::checkConfigFile(cfgFile, kUnit, __LINE__);
        vOpenLog(cfgFile, motorId);
        log.vWrite(1, "TStepDriver%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId, cfgFile,
                   motorId);
        TMotorDriver::InitInstance(cfgFile, motorId);
    });
}

void TStepDriver::Init() {
    LX_GUARDED({
        log.vWrite(1, "TStepDriver%d::Init()", iMotorId);
        TMotorDriver::Init();
    });
}

// Without a serial line (a CAN driver, or before InitInstance) nothing is read or written.
int TStepDriver::READ_COMM(char* buffer, int count) {
    if (!pSerialPort)
        return 0;
    return pSerialPort->ReadBlock(reinterpret_cast<unsigned char*>(buffer), count, 0);
}

int TStepDriver::WRITE_COMM(char* buffer, int count) {
    if (!pSerialPort)
        return 0;
    return pSerialPort->WriteBlock(reinterpret_cast<unsigned char*>(buffer), count, 0);
}

// Acts on the port itself, so it also affects other drivers sharing the line.
void TStepDriver::FLUSH_COMM() {
    if (!pSerialPort)
        return;
    pSerialPort->PurgeComm(kPurgeTxAbort);
    pSerialPort->ResetError();
}
