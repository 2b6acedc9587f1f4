/*
 * Checks a motor set file and what its axes depend on, without moving a motor: key files, number
 * ranges, serial devices, CAN settings and vendor libraries. runCheck calls checkMotorSet, whose
 * Checker reads the set file and follows each axis to its key file, its line and its libraries.
 * Problems are collected as findings in the order they are met, so one run can report several. A
 * check returns early where the later steps would rest on a value that failed. The rule table
 * decides which checks a motor class gets.
 */
#include "tools/station/StationCheck.h"

#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/MotorClass.h"
#include "Interfac/CAN/Peak/PeakBitRate.h"
#include "platform/Loader.h"
#include "platform/SerialDevice.h"
#include "services/CfgKeyReader.h"
#include "services/FileName.h"
#include "services/LxIniFile.h"
#include "services/TextFile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace station {
namespace {

// The messages for the number of axes and for the CAN node id spell out their limits in words, so
// a change here has to be made there too.
constexpr int kMaxAxes = 6;
constexpr int kMaxCanNodeId = 127;
// pcansim::Bus::instance(), exported by the simulated CAN bus of the adapter stand-ins.
constexpr const char* kSimulatedBusEntry = "_ZN7pcansim3Bus8instanceEv";

// What each motor class reads besides its key file, in the order of the class table.
enum class Link { None, Com, Can, ComOrCan };
// One row per motor class this checker knows. The flags choose the branches in axis() and line(),
// so a new class needs a row here to get more than the test of its key file.
struct ClassRule {
    const char* name;
    bool axisKeys; // the keys of the axis base (MOTOR<id>-NAME, limits, speeds, tolerance)
    Link link;     // the driver's line (MOTORDRIVER<id>-Interface)
    bool ik220;    // reads its position from an IK 220 card axis
    bool api;      // moves through the goniometer API library
    bool canNode;  // a module on the CAN bus with MOTORDRIVER<id>-CAN-NodeId
};
// clang-format off
constexpr ClassRule kClassRules[] = {
    {"TSimMotor",        true,  Link::None,     false, false, false},
    {"TPaseMotor",       true,  Link::Com,      false, false, false},
    {"TIscMotor",        true,  Link::Com,      false, false, false},
    {"TIscIK220Motor",   true,  Link::Com,      true,  false, false},
    {"TPaseIK220Motor",  true,  Link::Com,      true,  false, false},
    {"TIselMotor",       true,  Link::Com,      false, false, false},
    {"TPaseStrokeMotor", true,  Link::Com,      false, false, false},
    {"TEcostepMotor",    true,  Link::ComOrCan, false, false, false},
    {"TTrinamicMotor",   true,  Link::Can,      false, false, true},
    {"TNuboMotor",       false, Link::None,     false, true,  false},
};
// clang-format on

// The vendor libraries and the entry points their bindings call.
struct VendorLibrary {
    // The name is the Windows one; plat::Library maps it when loading, and messages show both
    // forms. An entry the library lacks gives a finding of its own.
    const char* name;
    std::vector<const char*> entries;
};
const VendorLibrary kIk220{"IK220DLL.DLL",
                           {"IK220Find", "IK220Init", "IK220Version", "IK220WritePar", "IK220Start",
                            "IK220ResetRef", "IK220Reset", "IK220Latch", "IK220WaitLatch", "IK220Get48"}};
const VendorLibrary kNuboApi{"NuboHalvexAPI.dll", {"_ulNuboHalvexAPIInitialize@8"}};
const VendorLibrary kPcanBasic{"PCANBasic.dll",
                               {"CAN_Initialize", "CAN_Uninitialize", "CAN_Read", "CAN_Write",
                                "CAN_FilterMessages", "CAN_GetValue", "CAN_SetValue", "CAN_GetErrorText"}};
const VendorLibrary kPcanLight{"Pcan_pci.dll",
                               {"CAN_Init", "CAN_Close", "CAN_Write", "CAN_Read", "CAN_ResetClient"}};
const VendorLibrary kInpout{"inpout32.dll", {"Inp32", "Out32"}};
const VendorLibrary kAddiData{"ADDIDATA.dll",
                              {"i_ADDIDATA_OpenWin32Driver", "i_ADDIDATA_GetCurrentDriverHandle",
                               "b_ADDIDATA_CloseWin32Driver", "i_ADDIDATA_GetLastError",
                               "b_ADDIDATA_FormatErrorMessage", "b_ADDIDATA_SetDigitalOutputMemoryOn",
                               "b_ADDIDATA_Set1DigitalOutputOn"}};
// With no entries listed, the check is limited to whether the library loads.
const VendorLibrary kPci2016{"PCI2016.dll", {}};

// Compares with exact case, unlike the interface and driver names in the key files. The pointer
// refers to the constant table and stays valid for the whole run; nullptr means there is no rule.
const ClassRule* findRule(const std::string& name) {
    for (const auto& rule : kClassRules)
        if (name == rule.name)
            return &rule;
    return nullptr;
}

// Strips blanks, tabs and the carriage return that files with CR LF line ends leave behind. For "
// \tCAN\r" the first kept index is 2 and the last 4, so 4 - 2 + 1 = 3 characters remain. Text of
// nothing but such characters becomes empty.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Holds the findings of one set file. The checks append through add() and mostly return nothing;
// where a return value exists, it tells the caller whether to go on or what was found.
class Checker {
public:
    std::vector<Finding> findings;

    void add(const std::string& file, const std::string& key, const std::string& problem) {
        findings.push_back({file, key, problem});
    }

    // A configuration file that is there and may be read.
    bool readableFile(const std::string& file, const std::string& from, const std::string& key) {
        // The keyword struct is needed because the function stat hides the type of the same name.
        struct stat info {};
        if (stat(file.c_str(), &info) != 0) {
            add(from, key, "file '" + file + "' not found");
            return false;
        }
        // Tested before the access rights, since a folder can grant read access as well and would
        // pass the next test.
        if (S_ISDIR(info.st_mode)) {
            add(from, key, "'" + file + "' is a folder, not a file");
            return false;
        }
        if (access(file.c_str(), R_OK) != 0) {
            add(from, key, "no read access to '" + file + "'");
            return false;
        }
        return true;
    }

    // Entry point of a check. Without a valid axis count there is no telling which Motor sections
    // to read, so those cases end here; after that an axis with problems does not keep the next
    // one from being checked.
    void set(const std::string& setFile) {
        // The set file stands for its own origin here, and the empty key makes findingLine leave
        // out the key part.
        if (!readableFile(setFile, setFile, ""))
            return;
        LxStdIniFile ini(setFile);
        int number = -1;
        std::string numberText;
        if (!ReadIniString(ini, "Number", "Number", numberText)) {
            add(setFile, "[Number] Number", "missing (the number of axes, 0 to 6)");
            return;
        }
        // integerText comes first, as number holds the parsed value only after it succeeds. "0" is
        // accepted and gives no axes to check, "7" is refused.
        if (!integerText(numberText, number) || number < 0 || number > kMaxAxes) {
            add(setFile, "[Number] Number", "'" + numberText + "' is not a number of axes from 0 to 6");
            return;
        }
        for (int i = 0; i < number; ++i) {
            const std::string section = "Motor" + std::to_string(i);
            std::string className = "TSimMotor";
            std::string iniFile = "MoSim.ini";
            // Sections count from 0, devices from 1: Motor0 defaults to device 1.
            int device = i + 1;
            ReadIniString(ini, section, "Class", className);
            ReadIniString(ini, section, "IniFile", iniFile);
            std::string deviceText;
            // integerText writes its result only on success, so after a faulty text device is
            // still i + 1 and the axis is checked with that number.
            if (ReadIniString(ini, section, "Device", deviceText) && !integerText(deviceText, device))
                add(setFile, "[" + section + "] Device", "'" + deviceText + "' is not a whole number");
            const std::string keyFile = lx::nativePath(TGonioMotorControl::sAxisFileBeside(setFile, iniFile));
            axis(setFile, section, className, keyFile, device);
        }
    }

private:
    // Accepts a whole decimal number with blanks around it and leaves value untouched otherwise.
    // "12a" fails because parsing stops at the a, and "0x10" because base 10 stops at the x.
    static bool integerText(const std::string& text, int& value) {
        const std::string t = trimmed(text);
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise refuse a good number.
        errno = 0;
        char* end = nullptr;
        const long parsed = std::strtol(t.c_str(), &end, 10);
        // Empty text needs its own test: strtol returns 0 for it with end at the terminating zero.
        // The explicit range matters where long has 64 bits, since 3000000000 parses there without
        // ERANGE but does not fit an int.
        if (t.empty() || *end != '\0' || errno == ERANGE || parsed < -2147483647L || parsed > 2147483647L)
            return false;
        value = static_cast<int>(parsed);
        return true;
    }

    // Unlike integerText this writes value even when it returns false, so the caller has to look
    // at the result first. strtod also reads "inf" and "nan"; isfinite turns those away.
    static bool numberText(const std::string& text, double& value) {
        const std::string t = trimmed(text);
        errno = 0;
        char* end = nullptr;
        value = std::strtod(t.c_str(), &end);
        return !t.empty() && *end == '\0' && errno != ERANGE && std::isfinite(value);
    }

    // Runs from the class to its key file and then to the checks of its rule, stopping where the
    // next step has nothing to work on. Class problems are reported against the set file, wrong
    // keys against the key file.
    void axis(const std::string& setFile, const std::string& section, const std::string& className,
              const std::string& keyFile, int device) {
        const std::string classKey = "[" + section + "] Class";
        const drovan::MotorClass* known = drovan::findMotorClass(className);
        if (!known) {
            add(setFile, classKey, "unknown motor class '" + className + "'");
            return;
        }
        // A class can be listed without a create function; it gets a message of its own, so that
        // it is not taken for a misspelt name.
        if (!known->create) {
            add(setFile, classKey, "motor class '" + className + "' is not built into this package");
            return;
        }
        if (!readableFile(keyFile, setFile, "[" + section + "] IniFile"))
            return;
        const ClassRule* rule = findRule(className);
        if (!rule)
            return; // a class of the package this checker has no rules for: its key file is there
        // Two views of the same key file for the same device: one for the keys of the axis, one
        // for those of its driver.
        const auto motor = lx::CfgKeyReader::motor(keyFile, device);
        const auto driver = lx::CfgKeyReader::motorDriver(keyFile, device);
        if (rule->axisKeys)
            axisKeys(motor, rule->ik220);
        if (rule->api) {
            // A wrong device number does not end the check, as whether the library loads is
            // independent of it.
            if (device < 1)
                add(setFile, "[" + section + "] Device",
                    std::to_string(device) + " is no axis of the goniometer API (axes count from 1)");
            library(kNuboApi, setFile, classKey);
        }
        if (rule->ik220)
            library(kIk220, setFile, classKey);
        if (rule->link != Link::None)
            line(*rule, driver);
    }

    // A mandatory number, or an optional one when present; nullopt when missing or wrong.
    std::optional<double> number(const lx::CfgKeyReader& keys, const char* name, bool mandatory) {
        std::string text;
        if (!keys.text(name, text)) {
            if (mandatory)
                add(keys.file(), keys.key(name), "missing");
            return std::nullopt;
        }
        double value = 0;
        if (!numberText(text, value)) {
            add(keys.file(), keys.key(name), "'" + text + "' is not a finite number");
            return std::nullopt;
        }
        return value;
    }

    // Zero is refused along with the negative values; a missing value passes, since number() has
    // dealt with it.
    void positive(const lx::CfgKeyReader& keys, const char* name, const std::optional<double>& value) {
        if (value && !(*value > 0))
            add(keys.file(), keys.key(name), "must be greater than 0 (is " + trimmedNumber(*value) + ")");
    }

    // %g keeps six significant digits and drops trailing zeros: 2.50 is shown as 2.5, and 1234567
    // as 1.23457e+06. Messages can therefore show a rounded value, while the comparisons use the
    // full one.
    static std::string trimmedNumber(double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }

    // MIN <= NORM <= MAX of one quantity, each where present (MIN < MAX where strict); offset
    // takes NORM to the coordinates of the limits.
    void ordered(const lx::CfgKeyReader& keys, const char* what, bool strict, const char* minName,
                 const std::optional<double>& min, const char* normName, std::optional<double> norm,
                 const char* maxName, const std::optional<double>& max, double offset = 0) {
        // Equal limits are a finding in strict mode only: 10 and 10 fail as positions but pass as
        // speeds, where they fix a single value.
        if (min && max && (strict ? !(*min < *max) : *min > *max))
            add(keys.file(), keys.key(minName),
                std::string(what) + ": " + minName + " " + trimmedNumber(*min) + " is " +
                    (strict ? "not below " : "above ") + maxName + " " + trimmedNumber(*max));
        // norm is a copy, so the shift stays inside this call. With a NORMPOSITION of 95 and an
        // offset of 5, 90 is compared with the limits; above a MAXPOSITION of 80 the message reads
        // "95 (90 from the reference) lies above MAXPOSITION 80".
        if (norm)
            *norm -= offset;
        const std::string normText =
            norm ? trimmedNumber(*norm + offset) +
                       (offset != 0 ? " (" + trimmedNumber(*norm) + " from the reference)" : "")
                 : "";
        if (norm && min && *norm < *min)
            add(keys.file(), keys.key(normName),
                std::string(what) + ": " + normText + " lies below " + minName + " " + trimmedNumber(*min));
        if (norm && max && *norm > *max)
            add(keys.file(), keys.key(normName),
                std::string(what) + ": " + normText + " lies above " + maxName + " " + trimmedNumber(*max));
    }

    // Checks the keys shared by the classes with an axis base. withEncoder is set for the classes
    // that read an IK 220 card and takes NORMPOSITION out of the comparison with the limits.
    void axisKeys(const lx::CfgKeyReader& keys, bool withEncoder) {
        for (const char* name : {"NAME", "Dimension"}) {
            std::string text;
            if (!keys.text(name, text))
                add(keys.file(), keys.key(name), "missing");
            else if (trimmed(text).empty())
                add(keys.file(), keys.key(name), "empty");
        }
        const auto minSpeed = number(keys, "MINSPEED", true);
        const auto maxSpeed = number(keys, "MAXSPEED", true);
        const auto normSpeed = number(keys, "NORMSPEED", true);
        positive(keys, "MINSPEED", minSpeed);
        positive(keys, "MAXSPEED", maxSpeed);
        positive(keys, "NORMSPEED", normSpeed);
        ordered(keys, "speed", false, "MINSPEED", minSpeed, "NORMSPEED", normSpeed, "MAXSPEED", maxSpeed);

        // Accelerations are optional, unlike the speeds above: a file without them passes, and a
        // file with some of them is compared as far as the values go.
        const auto minAcc = number(keys, "MINACCELERATION", false);
        const auto maxAcc = number(keys, "MAXACCELERATION", false);
        const auto normAcc = number(keys, "NORMACCELERATION", false);
        positive(keys, "MINACCELERATION", minAcc);
        positive(keys, "MAXACCELERATION", maxAcc);
        positive(keys, "NORMACCELERATION", normAcc);
        ordered(keys, "acceleration", false, "MINACCELERATION", minAcc, "NORMACCELERATION", normAcc,
                "MAXACCELERATION", maxAcc);

        // The limits count from the reference, the other positions are the user's: without an
        // encoder the user position is the raw one plus INITPOSITION.
        const auto minPos = number(keys, "MINPOSITION", true);
        const auto maxPos = number(keys, "MAXPOSITION", true);
        const auto normPos = number(keys, "NORMPOSITION", true);
        const auto initPos = number(keys, "INITPOSITION", false);
        // With an encoder nullopt replaces NORMPOSITION, which leaves just MINPOSITION <
        // MAXPOSITION to be tested. A missing INITPOSITION counts as an offset of 0.
        ordered(keys, "position", true, "MINPOSITION", minPos, "NORMPOSITION",
                withEncoder ? std::nullopt : normPos, "MAXPOSITION", maxPos, initPos.value_or(0));

        positive(keys, "TOLERANZ", number(keys, "TOLERANZ", true));
        // The value is not used; the call is there for the finding it adds when the text is not a
        // number.
        number(keys, "SWINGOUTTIME", false);
        // The fraction is cut off before the comparison, so 1.5 passes as 1 and 0.9 is reported
        // because it becomes 0.
        if (const auto direction = number(keys, "INITDIRECTION", false);
            direction && std::trunc(*direction) != 1 && std::trunc(*direction) != -1)
            add(keys.file(), keys.key("INITDIRECTION"),
                "must be 1 or -1 (is " + trimmedNumber(*direction) + ")");
    }

    // Checks the driver's line: first whether the interface suits the class, then the keys of that
    // interface. A wrong interface ends the check, since it would be unclear which set of keys
    // applies.
    void line(const ClassRule& rule, const lx::CfgKeyReader& keys) {
        if (const auto translation = number(keys, "TRANSLATION", false); translation && *translation == 0)
            add(keys.file(), keys.key("TRANSLATION"), "must not be 0");
        // A class that can use a serial line starts from COM. One that needs the CAN bus starts
        // from empty text, which fails the test below, and given then chooses between the wording
        // for a missing and for a wrong key.
        std::string interfaceType = rule.link == Link::Can ? "" : "COM";
        const bool given = keys.text("Interface", interfaceType);
        interfaceType = trimmed(interfaceType);
        const bool com = lx::equalsNoCase(interfaceType, "COM");
        const bool can = lx::equalsNoCase(interfaceType, "CAN");
        if (rule.link == Link::Can && !can) {
            add(keys.file(), keys.key("Interface"),
                given ? "'" + interfaceType + "': this class runs on the CAN bus only (CAN)"
                      : "missing (CAN: this class runs on the CAN bus)");
            return;
        }
        if (rule.link == Link::Com && !com) {
            add(keys.file(), keys.key("Interface"),
                "'" + interfaceType + "': this class runs on a serial line only (COM)");
            return;
        }
        // Only a class that allows both interfaces can get here with neither; the two tests above
        // have returned for the others.
        if (!com && !can) {
            add(keys.file(), keys.key("Interface"), "'" + interfaceType + "' is neither COM nor CAN");
            return;
        }
        if (com)
            serial(keys);
        else
            canBus(keys, rule.canNode);
        // The trigger keys belong to the driver, not to the line, so they are checked after either
        // branch.
        trigger(keys);
    }

    // Goes from the key to the device step by step and stops at the first failure, which gives at
    // most one finding per axis line. The port is not opened; existence, type and access rights
    // are looked up from outside.
    void serial(const lx::CfgKeyReader& keys) {
        std::string text;
        int port = 0;
        if (!keys.text("COMMNUMBER", text)) {
            add(keys.file(), keys.key("COMMNUMBER"), "missing (the COM port number of the serial line)");
            return;
        }
        if (!integerText(text, port) || port < 1) {
            add(keys.file(), keys.key("COMMNUMBER"), "'" + text + "' is not a COM port number from 1");
            return;
        }
        const std::string name = "COM" + std::to_string(port);
        const std::string path = plat::serialDevicePath(name);
        const std::string setting = "LX_COM" + std::to_string(port);
        // Tells the user where the path came from: for port 3 the variable is LX_COM3, and if it
        // is set the message names it beside the device.
        const std::string source = std::getenv(setting.c_str()) ? " (from " + setting + ")" : "";
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) {
            add(keys.file(), keys.key("COMMNUMBER"),
                name + ": device '" + path + "'" + source + " does not exist; name the device with " +
                    setting);
            return;
        }
        // stat follows symbolic links, so a link to a serial device passes. Pseudo-terminals are
        // character devices as well, which lets a simulated line through.
        if (!S_ISCHR(info.st_mode)) {
            add(keys.file(), keys.key("COMMNUMBER"),
                name + ": '" + path + "'" + source + " is no terminal device");
            return;
        }
        if (access(path.c_str(), R_OK | W_OK) != 0) {
            // getgrgid returns null for an id without an entry in the group database; the number
            // then stands in for the name. Its result lies in storage that later calls may
            // overwrite, so the name is copied at once.
            const group* owner = getgrgid(info.st_gid);
            const std::string groupName = owner ? owner->gr_name : std::to_string(info.st_gid);
            add(keys.file(), keys.key("COMMNUMBER"),
                name + ": no read and write access to '" + path + "'" + source + "; join the group '" +
                    groupName + "' (for example: sudo adduser $USER " + groupName + ", then log in again)");
        }
    }

    // Collects more than one finding: a wrong bit rate, node id or channel does not stop the rest.
    // Only a missing or unknown adapter driver does, because it decides which library and further
    // keys count.
    void canBus(const lx::CfgKeyReader& keys, bool canNode) {
        int rate = 0;
        // The bit rate is optional and is checked when present; iBitRateCode gives a negative
        // result for a rate it has no code for.
        if (std::string text;
            keys.text("BaudRateKBit", text) && (!integerText(text, rate) || peak::iBitRateCode(rate) < 0))
            add(keys.file(), keys.key("BaudRateKBit"),
                "'" + text + "' is no bit rate of the CAN adapters (kbit/s)");
        std::string driverName;
        if (!keys.text("InterfaceDriver", driverName)) {
            add(keys.file(), keys.key("InterfaceDriver"), "missing (the CAN adapter: PEAK or PEAK_PCI)");
            return;
        }
        driverName = trimmed(driverName);
        // Done ahead of the choice of adapter, so that the node id is checked for both drivers.
        if (canNode) {
            std::string text;
            int node = 0;
            if (!keys.text("CAN-NodeId", text))
                add(keys.file(), keys.key("CAN-NodeId"), "missing (the module's node id, 1 to 127)");
            else if (!integerText(text, node) || node < 1 || node > kMaxCanNodeId)
                add(keys.file(), keys.key("CAN-NodeId"), "'" + text + "' is no node id from 1 to 127");
        }
        // This driver returns before the adapter type and channel, which are asked for with PEAK
        // alone.
        if (lx::equalsNoCase(driverName, "PEAK_PCI")) {
            canLibrary(kPcanLight, keys, "InterfaceDriver");
            return;
        }
        if (!lx::equalsNoCase(driverName, "PEAK")) {
            add(keys.file(), keys.key("InterfaceDriver"),
                "'" + driverName + "' is neither PEAK nor PEAK_PCI");
            return;
        }
        std::string adapter;
        if (!keys.text("CAN-AdapterType", adapter))
            add(keys.file(), keys.key("CAN-AdapterType"), "missing (PCI or USB)");
        else if (!lx::equalsNoCase(trimmed(adapter), "PCI") && !lx::equalsNoCase(trimmed(adapter), "USB"))
            add(keys.file(), keys.key("CAN-AdapterType"), "'" + adapter + "' is neither PCI nor USB");
        std::string channelText;
        int channel = 0;
        if (!keys.text("CAN-Channel", channelText))
            add(keys.file(), keys.key("CAN-Channel"), "missing (the adapter channel, 1 to 8)");
        else if (!integerText(channelText, channel) || channel < 1 || channel > 8)
            add(keys.file(), keys.key("CAN-Channel"),
                "'" + channelText + "' is no adapter channel from 1 to 8");
        canLibrary(kPcanBasic, keys, "InterfaceDriver");
    }

    // The adapter library; the stand-in of the simulators also needs its bus description.
    void canLibrary(const VendorLibrary& vendor, const lx::CfgKeyReader& keys, const char* name) {
        // False covers both a library that did not load, already reported, and one without the
        // simulated bus; neither needs a bus description.
        const bool standIn = library(vendor, keys.file(), keys.key(name));
        if (!standIn)
            return;
        // A variable that is set but empty is treated like one that is not set.
        const char* bus = std::getenv("LX_PCAN_BUS");
        if (!bus || !*bus)
            add(keys.file(), keys.key(name),
                std::string(vendor.name) +
                    " is the simulators' stand-in: name its bus description file with LX_PCAN_BUS");
        else
            readableFile(bus, keys.file(), keys.key(name) + " (LX_PCAN_BUS)");
    }

    // TRIGGER_ACTIVE decides if it can be read, and a POSITIONMODE other than 0 switches the
    // trigger on only in its absence. With TRIGGER_ACTIVE 0 and POSITIONMODE 2 the trigger stays
    // off and no library is looked for.
    void trigger(const lx::CfgKeyReader& keys) {
        int active = 0;
        if (!keys.integer("TRIGGER_ACTIVE", active)) {
            int positionMode = 0;
            if (keys.integer("POSITIONMODE", positionMode) && positionMode != 0)
                active = 1;
        }
        std::string libraryName;
        // An active trigger without a library name gives no finding, and names other than the
        // three below are passed over.
        if (active == 0 || !keys.text("TRIGGER_LPT_LIBRARY", libraryName))
            return;
        libraryName = trimmed(libraryName);
        if (lx::equalsNoCase(libraryName, "INPOUT32"))
            library(kInpout, keys.file(), keys.key("TRIGGER_LPT_LIBRARY"));
        else if (lx::equalsNoCase(libraryName, "APCI2016"))
            library(kAddiData, keys.file(), keys.key("TRIGGER_LPT_LIBRARY"));
        else if (lx::equalsNoCase(libraryName, "APCI2016-V2"))
            library(kPci2016, keys.file(), keys.key("TRIGGER_LPT_LIBRARY"));
    }

    // Loads a vendor library as its binding does and looks up the entries it calls; true when it
    // is the stand-in of the simulators (it brings the simulated CAN bus along).
    bool library(const VendorLibrary& vendor, const std::string& file, const std::string& key) {
        plat::Library lib;
        if (!lib.open(vendor.name)) {
            add(file, key,
                std::string(vendor.name) + " (" + plat::mapLibraryName(vendor.name) + ") does not load: " +
                    lib.lastErrorText() + " (searched: LX_LIBRARY_PATH, then the system loader's path)");
            return false;
        }
        // Goes through the whole list, so a library of the wrong version shows its missing entries
        // in one run. They do not affect the return value, which depends on the simulated bus
        // alone.
        for (const char* entry : vendor.entries)
            if (!lib.symbol(entry))
                add(file, key,
                    std::string(vendor.name) + " (" + lib.path() + ") does not export " +
                        plat::mapExportName(entry));
        // The stand-ins link the simulated bus: its entry is found through the library.
        return lib.symbol(kSimulatedBusEntry) != nullptr;
    }
};

} // namespace

// Starts with a fresh Checker, so findings of an earlier call do not carry over. An empty result
// means that the checks made found nothing to report.
std::vector<Finding> checkMotorSet(const std::string& setFile) {
    Checker checker;
    checker.set(lx::nativePath(setFile));
    return checker.findings;
}

// Gives "file: key: problem", or "file: problem" when the key is empty, as for a set file that
// cannot be read.
std::string findingLine(const Finding& finding) {
    return finding.file + ": " + (finding.key.empty() ? "" : finding.key + ": ") + finding.problem;
}

// Exit status 0 means no findings, 1 at least one and 2 a wrong call. Findings go to out and the
// usage text to err, so the two can be told apart in a script.
int runCheck(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    // The test for an empty argument comes before the look at its first character. A leading dash
    // is taken for an option, and this command has none.
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::fputs("lxstation: usage: lxstation check SETFILE\nTry 'lxstation --help'.\n", err);
        return 2;
    }
    const std::vector<Finding> findings = checkMotorSet(args[0]);
    for (const auto& finding : findings)
        std::fprintf(out, "%s\n", findingLine(finding).c_str());
    if (findings.empty())
        std::fprintf(out, "%s: no findings\n", args[0].c_str());
    return findings.empty() ? 0 : 1;
}

} // namespace station
