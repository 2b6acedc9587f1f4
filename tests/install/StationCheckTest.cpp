// lxstation check on real files, a real pseudo-terminal and the stand-in libraries loaded by file
// name: each case spoils one thing of a sound set and expects the one finding that names it.
#include "tools/station/StationCheck.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using station::checkMotorSet;
using station::findingLine;
using testsupport::TempDir;

// The sound baseline that the tests spoil by text replacement. Its values agree with each other
// (speed 0.1 to 30 with norm 20, acceleration 5 to 60 with norm 40, position -95 to 95 with norm
// 0), and the expected messages quote them, so changing a number here means changing the cases
// too. Every key ends with a newline, which lets further keys be appended directly.
const std::string kSimAxis =
    "MOTOR1-NAME=theta\nMOTOR1-Dimension=deg\nMOTOR1-MINSPEED=0.1\nMOTOR1-MAXSPEED=30\n"
    "MOTOR1-NORMSPEED=20\nMOTOR1-MINACCELERATION=5\nMOTOR1-MAXACCELERATION=60\n"
    "MOTOR1-NORMACCELERATION=40\nMOTOR1-MINPOSITION=-95\nMOTOR1-MAXPOSITION=95\n"
    "MOTOR1-NORMPOSITION=0\nMOTOR1-TOLERANZ=0.005\n";

// Builds a set with one axis. The key file is given by bare name, so a test has to write that file
// into the same folder as the set.
std::string setFile(const std::string& className, const std::string& iniFile = "axis.ini") {
    return "[Number]\nNumber=1\n[Motor0]\nClass=" + className + "\nIniFile=" + iniFile + "\nDevice=1\n";
}

// Swaps the first occurrence only, so the searched text must be long enough to hit the intended
// key: "Interface=CAN" finds the interface key and passes over "InterfaceDriver=PEAK".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    // A case whose text no longer occurs in the baseline fails here instead of quietly checking an
    // unspoiled file. ASSERT_NE cannot be used, as it needs a function that returns void.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> lines(const std::string& set) {
    std::vector<std::string> result;
    for (const auto& finding : checkMotorSet(set))
        result.push_back(findingLine(finding));
    return result;
}

// Ends every finding with a newline, so an empty result means no finding, and comparing the whole
// text checks number, order and wording at once.
std::string joined(const std::vector<std::string>& all) {
    std::string text;
    for (const auto& line : all)
        text += line + "\n";
    return text;
}

// Restores an environment setting when the test ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid after the variable changes.
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // An empty old value counts as no old value: in both cases the variable is removed.
        if (old_.empty())
            unsetenv(name_);
        else
            setenv(name_, old_.c_str(), 1);
    }

private:
    // Borrowed, not copied: the name must outlive this object, which the string literals used here
    // do.
    const char* name_;
    std::string old_;
};

TEST(StationCheck, SoundSimulatedSetHasNoFinding) {
    TempDir dir;
    dir.write("axis.ini", kSimAxis);
    EXPECT_EQ(joined(lines(dir.write("motors.ini", setFile("TSimMotor")))), "");
}

TEST(StationCheck, EachSpoiledKeyGivesOneFindingNamingFileAndKey) {
    struct Case {
        const char* from;
        const char* to;
        const char* expected; // after "<file>: "
    };
    // Each change is meant to break a single rule. The equal limits therefore move all three
    // position keys to 10, so that the norm position does not fall outside as well. With
    // INITPOSITION=-96 the norm position 0 lies 0 - (-96) = 96 from the reference, one more than
    // the maximum of 95.
    const Case cases[] = {
        {"MOTOR1-NAME=theta\n", "", "MOTOR1-NAME: missing"},
        {"MOTOR1-TOLERANZ=0.005", "MOTOR1-TOLERANZ=0", "MOTOR1-TOLERANZ: must be greater than 0"},
        {"MOTOR1-MAXSPEED=30", "MOTOR1-MAXSPEED=30 deg/s",
         "MOTOR1-MAXSPEED: '30 deg/s' is not a finite number"},
        {"MOTOR1-MAXSPEED=30", "MOTOR1-MAXSPEED=inf", "MOTOR1-MAXSPEED: 'inf' is not a finite number"},
        {"MOTOR1-MINSPEED=0.1", "MOTOR1-MINSPEED=-1", "MOTOR1-MINSPEED: must be greater than 0"},
        {"MOTOR1-NORMSPEED=20", "MOTOR1-NORMSPEED=40", "MOTOR1-NORMSPEED: speed: 40 lies above MAXSPEED 30"},
        {"MOTOR1-NORMACCELERATION=40", "MOTOR1-NORMACCELERATION=1",
         "MOTOR1-NORMACCELERATION: acceleration: 1 lies below MINACCELERATION 5"},
        {"MOTOR1-MINPOSITION=-95\nMOTOR1-MAXPOSITION=95\nMOTOR1-NORMPOSITION=0",
         "MOTOR1-MINPOSITION=10\nMOTOR1-MAXPOSITION=10\nMOTOR1-NORMPOSITION=10",
         "MOTOR1-MINPOSITION: position: MINPOSITION 10 is not below MAXPOSITION 10"},
        {"MOTOR1-NORMPOSITION=0", "MOTOR1-NORMPOSITION=100", "MOTOR1-NORMPOSITION: position: 100 lies above"},
        {"MOTOR1-NORMPOSITION=0", "MOTOR1-NORMPOSITION=0\nMOTOR1-INITPOSITION=-96",
         "MOTOR1-NORMPOSITION: position: 0 (96 from the reference) lies above MAXPOSITION 95"},
        {"MOTOR1-NORMPOSITION=0", "MOTOR1-NORMPOSITION=0\nMOTOR1-INITDIRECTION=0",
         "MOTOR1-INITDIRECTION: must be 1 or -1"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string axis = dir.write("axis.ini", replaced(kSimAxis, c.from, c.to));
        const auto found = lines(dir.write("motors.ini", setFile("TSimMotor")));
        // Stops the test before found[0] is read from an empty list, and also rejects a change
        // that sets off a second finding.
        ASSERT_EQ(found.size(), 1u) << c.to << "\n" << joined(found);
        // rfind with start position 0 matches at the beginning only, so this is a prefix test: an
        // expected text may stop early, as "100 lies above" does.
        EXPECT_EQ(found[0].rfind(axis + ": " + c.expected, 0), 0u) << found[0];
    }
}

TEST(StationCheck, SetFileFindings) {
    TempDir dir;
    dir.write("axis.ini", kSimAxis);
    EXPECT_EQ(joined(lines(dir.file("none.ini"))),
              dir.file("none.ini") + ": file '" + dir.file("none.ini") + "' not found\n");
    const std::string noNumber = dir.write("nonumber.ini", "[Motor0]\nClass=TSimMotor\n");
    EXPECT_EQ(joined(lines(noNumber)),
              noNumber + ": [Number] Number: missing (the number of axes, 0 to 6)\n");
    // One above the upper limit of 6.
    const std::string seven = dir.write("seven.ini", "[Number]\nNumber=7\n");
    EXPECT_NE(joined(lines(seven)).find("'7' is not a number of axes from 0 to 6"), std::string::npos);
    // The class name differs from the known one in case alone, which shows that the comparison is
    // case-sensitive.
    const std::string unknown = dir.write("unknown.ini", setFile("tsimmotor"));
    EXPECT_EQ(joined(lines(unknown)), unknown + ": [Motor0] Class: unknown motor class 'tsimmotor'\n");
    // The key file lies beside the set file whatever folder the entry names.
    const std::string elsewhere = dir.write("elsewhere.ini", setFile("TSimMotor", "C:\\other\\axis.ini"));
    EXPECT_EQ(joined(lines(elsewhere)), "");
    // The finding is reported against the set file and its IniFile entry, as that is where the
    // absent file is named.
    const std::string missing = dir.write("missing.ini", setFile("TSimMotor", "gone.ini"));
    EXPECT_EQ(joined(lines(missing)),
              missing + ": [Motor0] IniFile: file '" + dir.file("gone.ini") + "' not found\n");
    if (geteuid() != 0) { // root reads every file
        // The content is sound, so the missing read permission is the one thing left to report.
        const std::string locked = dir.write("locked.ini", kSimAxis);
        chmod(locked.c_str(), 0);
        const std::string set = dir.write("lockedset.ini", setFile("TSimMotor", "locked.ini"));
        EXPECT_EQ(joined(lines(set)), set + ": [Motor0] IniFile: no read access to '" + locked + "'\n");
    }
}

// Adds a non-zero translation, as 0 is itself a finding. Callers pass whole lines that end in a
// newline.
std::string iscAxis(const std::string& driverKeys) {
    return kSimAxis + "MOTORDRIVER1-TRANSLATION=100\n" + driverKeys;
}

TEST(StationCheck, SerialLineNamesAnExistingTerminal) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    // Gives a real terminal device whose path can stand behind a COM number. Both ends stay open
    // until the end of the test so that the path remains usable.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    TempDir dir;
    // The set is written once; the steps below rewrite axis.ini under the same name and check the
    // set again.
    const std::string set = dir.write("motors.ini", setFile("TIscMotor"));
    {
        ScopedEnv com("LX_COM7", name);
        dir.write("axis.ini", iscAxis("MOTORDRIVER1-COMMNUMBER=7\n"));
        EXPECT_EQ(joined(lines(set)), "");
        const std::string axis = dir.write(
            "axis.ini", replaced(iscAxis("MOTORDRIVER1-COMMNUMBER=7\n"), "TRANSLATION=100", "TRANSLATION=0"));
        EXPECT_EQ(joined(lines(set)), axis + ": MOTORDRIVER1-TRANSLATION: must not be 0\n");
    }
    {
        ScopedEnv com("LX_COM7", dir.file("no-such-device"));
        const std::string axis = dir.write("axis.ini", iscAxis("MOTORDRIVER1-COMMNUMBER=7\n"));
        EXPECT_EQ(joined(lines(set)), axis + ": MOTORDRIVER1-COMMNUMBER: COM7: device '" +
                                          dir.file("no-such-device") +
                                          "' (from LX_COM7) does not exist; name the device with LX_COM7\n");
        // Shadows the setting above within the same block. Destruction runs in reverse order, so
        // the missing device comes back first and then the value from before the block. The path
        // now exists but is a regular file.
        ScopedEnv file("LX_COM7", dir.file("axis.ini"));
        EXPECT_NE(joined(lines(set)).find("is no terminal device"), std::string::npos);
    }
    const std::string noPort = dir.write("axis.ini", iscAxis(""));
    EXPECT_EQ(joined(lines(set)),
              noPort + ": MOTORDRIVER1-COMMNUMBER: missing (the COM port number of the serial line)\n");
    // The port number is absent here too, yet the wrong interface is the sole finding expected.
    const std::string can = dir.write("axis.ini", iscAxis("MOTORDRIVER1-Interface=CAN\n"));
    EXPECT_EQ(joined(lines(set)),
              can + ": MOTORDRIVER1-Interface: 'CAN': this class runs on a serial line only (COM)\n");
    close(master);
    close(slave);
}

// Sound adapter settings, to be appended to the axis baseline; the cases below spoil them one at a
// time.
const std::string kCanKeys = "MOTORDRIVER1-Interface=CAN\nMOTORDRIVER1-InterfaceDriver=PEAK\n"
                             "MOTORDRIVER1-CAN-AdapterType=USB\nMOTORDRIVER1-CAN-Channel=1\n"
                             "MOTORDRIVER1-BaudRateKBit=500\nMOTORDRIVER1-CAN-NodeId=1\n";

TEST(StationCheck, CanAxisNeedsAdapterSettingsAndTheStandInsBusDescription) {
    TempDir dir;
    const std::string set = dir.write("motors.ini", setFile("TTrinamicMotor"));
    // An empty file is enough: the sound set passes with it.
    const std::string bus = dir.write("bus.txt", "");
    const std::string axis = dir.write("axis.ini", kSimAxis + kCanKeys);
    {
        ScopedEnv description("LX_PCAN_BUS", bus);
        EXPECT_EQ(joined(lines(set)), "");
    }
    // Leaving the block restores whatever the environment held before, so the variable has to be
    // removed explicitly to test its absence.
    unsetenv("LX_PCAN_BUS");
    EXPECT_EQ(joined(lines(set)),
              axis + ": MOTORDRIVER1-InterfaceDriver: PCANBasic.dll is the simulators' stand-in: "
                     "name its bus description file with LX_PCAN_BUS\n");
    // Set again for the remaining cases, which would otherwise report the missing bus description
    // as well as their own fault.
    ScopedEnv description("LX_PCAN_BUS", bus);
    struct Case {
        const char* from;
        const char* to;
        const char* expected;
    };
    // The numeric cases sit just past their limits: channel 9 after 8, node id 128 after 127.
    const Case cases[] = {
        {"MOTORDRIVER1-CAN-Channel=1\n", "",
         "MOTORDRIVER1-CAN-Channel: missing (the adapter channel, 1 to 8)"},
        {"CAN-Channel=1", "CAN-Channel=9", "MOTORDRIVER1-CAN-Channel: '9' is no adapter channel from 1 to 8"},
        {"CAN-AdapterType=USB", "CAN-AdapterType=ISA",
         "MOTORDRIVER1-CAN-AdapterType: 'ISA' is neither PCI nor USB"},
        {"MOTORDRIVER1-InterfaceDriver=PEAK\n", "", "MOTORDRIVER1-InterfaceDriver: missing"},
        {"BaudRateKBit=500", "BaudRateKBit=333", "MOTORDRIVER1-BaudRateKBit: '333' is no bit rate"},
        {"CAN-NodeId=1", "CAN-NodeId=128", "MOTORDRIVER1-CAN-NodeId: '128' is no node id from 1 to 127"},
        {"Interface=CAN", "Interface=COM",
         "MOTORDRIVER1-Interface: 'COM': this class runs on the CAN bus only"},
    };
    for (const auto& c : cases) {
        // Starts from the sound text every time, so overwriting axis.ini also undoes the previous
        // case.
        const std::string spoiled = dir.write("axis.ini", replaced(kSimAxis + kCanKeys, c.from, c.to));
        const auto found = lines(set);
        ASSERT_EQ(found.size(), 1u) << c.to << "\n" << joined(found);
        EXPECT_EQ(found[0].rfind(spoiled + ": " + c.expected, 0), 0u) << found[0];
    }
}

TEST(StationCheck, VendorLibraryLoadsAndExportsTheEntriesTheAxesCall) {
    TempDir dir;
    dir.write("axis.ini", iscAxis("MOTORDRIVER1-COMMNUMBER=7\nMOTOR1-ENCODER-DEVICE=0\n"));
    const std::string set = dir.write("motors.ini", setFile("TIscIK220Motor"));
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // The serial line has to be sound as well, otherwise its finding would mix with those about
    // the library.
    ScopedEnv com("LX_COM7", name);
    EXPECT_EQ(joined(lines(set)), ""); // the stand-in from the build's library folder
    {
        // Points the library search at a folder whose library lacks one entry. The macro must be a
        // string literal, as the expected text below joins it to its neighbours at compile time.
        ScopedEnv incomplete("LX_LIBRARY_PATH", LX_IK220_INCOMPLETE_DIR);
        EXPECT_EQ(joined(lines(set)), set + ": [Motor0] Class: IK220DLL.DLL (" LX_IK220_INCOMPLETE_DIR
                                            "/libik220.so) does not export IK220Get48\n");
    }
    const std::string api = dir.write("api.ini", setFile("TNuboMotor"));
    {
        // The temporary folder holds no library, so loading fails. The message is compared up to
        // "does not load: " and the reason after it is left open.
        ScopedEnv nowhere("LX_LIBRARY_PATH", dir.path());
        const std::string found = joined(lines(api));
        EXPECT_EQ(
            found.rfind(api + ": [Motor0] Class: NuboHalvexAPI.dll (libnubohalvexapi.so) does not load: ", 0),
            0u)
            << found;
    }
    close(master);
    close(slave);
}

} // namespace
