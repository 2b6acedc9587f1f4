/*
 * Checks the set of motor axes built from a set file and the axis files beside it: defaults, error
 * messages, the state left by a failed build, operations over the axes, and the lock around them.
 * The tests write small configuration files to a temporary folder, open the set, and move
 * simulated axes by advancing a manual clock. A build that fails part way keeps the axes made so
 * far and leaves the other entries null, so many tests look at the set after an error.
 */
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/MotorClass.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using testsupport::axisKeys;
using testsupport::ManualClock;
using testsupport::TempDir;
using testsupport::thrownCode;

// Each test gets its own folder, clock and empty set.
class MotorSetTest : public ::testing::Test {
protected:
    // The error record is not part of the fixture, so it is deleted here to keep it out of the
    // next test.
    void TearDown() override { lx::deleteError(); }

    // Opens the set from a set file of the given text in the temporary folder.
    void open(const std::string& text) {
        LxStdIniFile ini(dir.write("gonio.ini", text));
        set.openMotoren(ini);
    }
    // Gives the code of the error that open throws, or 0 when the set opens.
    unsigned long openFails(const std::string& text) {
        return thrownCode([&] { open(text); });
    }
    // The axis must exist; an entry left null by a failed build would crash here.
    std::string nameOf(int i) {
        std::string name;
        set.GetMotor(i)->vGetName(name);
        return name;
    }

    TempDir dir;
    ManualClock clock;
    TGonioMotorControl set;
};

// Axis 0 reads the MOTOR1- keys of theta.cfg and axis 1 the MOTOR2- keys of phi.cfg. A test has to
// write both files first, or leaves one out to make the build fail at that axis.
const char* kTwoAxes = "[Number]\nNumber=2\n"
                       "[Motor0]\nClass=TSimMotor\nIniFile=theta.cfg\nDevice=1\n"
                       "[Motor1]\nClass=TSimMotor\nIniFile=phi.cfg\nDevice=2\n";

TEST_F(MotorSetTest, AnAxisSectionWithoutEntriesIsASimulatedAxisFromMoSimBesideTheSetFile) {
    // The empty section names no class, file or identifier, so this relies on the defaults
    // TSimMotor, MoSim.ini and 1.
    dir.write("MoSim.ini", axisKeys(1, {{"NAME", "default"}}));
    open("[Number]\nNumber=1\n[Motor0]\n");
    ASSERT_EQ(set.iGetNumber(), 1);
    ASSERT_NE(set.GetMotor(0), nullptr);
    EXPECT_STREQ(set.GetMotor(0)->cpGetClassName(), "TSimMotor");
    EXPECT_EQ(nameOf(0), "default") << "identifier 1 selects the MOTOR1- keys";
}

TEST_F(MotorSetTest, AxisFilesAlwaysLieBesideTheSetFile) {
    dir.write("axis.ini", axisKeys(5, {{"NAME", "beside"}}));
    // The folder in IniFile does not exist here; the axis opens only because its folder is dropped
    // and the bare file name is looked up beside the set file.
    open("[Number]\nNumber=1\n[Motor0]\nIniFile=C:\\other\\axis.ini\nDevice=5\n");
    EXPECT_EQ(nameOf(0), "beside");

    // The folder comes from the set file and the name from the axis file, with either kind of
    // slash. A set file without a folder leaves just the name.
    EXPECT_EQ(TGonioMotorControl::sAxisFileBeside("D:\\cfg\\gonio.ini", "C:\\other\\axis.ini"),
              "D:\\cfg\\axis.ini");
    EXPECT_EQ(TGonioMotorControl::sAxisFileBeside("/etc/station/gonio.ini", "../x/theta.cfg"),
              "/etc/station/theta.cfg");
    EXPECT_EQ(TGonioMotorControl::sAxisFileBeside("gonio.ini", "/abs/phi.cfg"), "phi.cfg");
}

TEST_F(MotorSetTest, TheNumberOfAxesIsRequiredAndAtMostSix) {
    EXPECT_EQ(openFails("[Motor0]\nClass=TSimMotor\n"), lx::kErrConfig);
    EXPECT_EQ(lx::errorMessage(), "Inifile: Section 'Number' Entry 'Number': Motor number missing");
    // 7 is the first count beyond the six entries.
    EXPECT_EQ(openFails("[Number]\nNumber=7\n"), lx::kErrConfig);
    EXPECT_EQ(lx::errorMessage(), "Inifile: Section 'Number' Entry 'Number': Motor number too large");
    EXPECT_EQ(set.iGetNumber(), 0) << "nothing to walk past the six entries";
    EXPECT_EQ(lx::errorLocations().back().file, "GonioMotorControl");
    lx::deleteError();

    // Zero axes is a valid set. The null arrays below are allowed because there is no axis to read
    // or write, while index 0 is already out of range.
    open("[Number]\nNumber=0\n");
    EXPECT_EQ(set.iGetNumber(), 0);
    EXPECT_FALSE(set.bIsMotorOn());
    EXPECT_TRUE(set.bCheckMotorInit());
    double time = 0;
    set.vGetAllPositionsAndTime(nullptr, time);
    EXPECT_NEAR(time, TExactDateTime::CurrentDateTime(), 1e-9);
    set.vMoveAllPositions(nullptr);
    EXPECT_EQ(thrownCode([&] { set.GetMotor(0); }), lx::kErrConfig);
}

// Every unusable number of axes and identifier has its own error; only a missing number is
// "missing". None builds an axis.
TEST_F(MotorSetTest, BadNumbersAndIdentifiersNameTheirFault) {
    const std::string number = "Inifile: Section 'Number' Entry 'Number': ";
    const std::string device = "Inifile: Section 'Motor0' Entry 'Device': ";
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"[Number]\nNumber=-3\n", number + "Motor number '-3' is negative"},
        {"[Number]\nNumber=two\n", number + "Motor number 'two' is no number"},
        {"[Number]\nNumber=\n", number + "Motor number '' is no number"},
        {"[Number]\nNumber=99999999999999999999\n", number + "Motor number '99999999999999999999' too large"},
        {"[Number]\nNumber=-99999999999999999999\n",
         number + "Motor number '-99999999999999999999' is negative"},
        {"[Number]\nNumber=4294967297\n", number + "Motor number '4294967297' too large"},
        {"[Number]\nNumber=1\n[Motor0]\nDevice=99999999999\n",
         device + "identifier '99999999999' out of range (-2147483648 to 2147483647)"},
        {"[Number]\nNumber=1\n[Motor0]\nDevice=one\n", device + "identifier 'one' is no number"},
    };
    // These keys would let a number that wrapped to 32 bits pass unnoticed: 99999999999 would
    // become 1215752191 and 4294967297 would become 1, and both would find a valid axis here.
    dir.write("MoSim.ini", axisKeys(1) + axisKeys(1215752191));
    for (const auto& c : cases) {
        EXPECT_EQ(openFails(c.text), lx::kErrConfig) << c.text;
        EXPECT_EQ(lx::errorMessage(), c.message);
        // A refused count or identifier may leave entries to look at, but none of them may hold an
        // axis.
        for (int i = 0; i < set.iGetNumber(); ++i)
            EXPECT_EQ(set.GetMotor(i), nullptr) << c.text;
        lx::deleteError();
    }
}

// A set file without end or with a line no real file has fails at once, naming the file.
TEST_F(MotorSetTest, ASetFileBeyondTheBoundsOfATextFileIsNamed) {
    const std::string longLine =
        dir.write("long.ini", "[Number]\nNumber=1\n; " + std::string(70000, '#') + "\n");
    for (const std::string& file : {std::string("/dev/zero"), longLine}) {
        LxStdIniFile ini(file);
        EXPECT_EQ(thrownCode([&] { set.openMotoren(ini); }), lx::kErrConfig) << file;
        EXPECT_EQ(lx::errorMessage(), "Inifile '" + file + "': line " + (file == longLine ? "3" : "1") +
                                          " longer than 65536 bytes");
        EXPECT_EQ(set.iGetNumber(), 0);
        lx::deleteError();
    }
}

TEST_F(MotorSetTest, AnAxisLimitBeyondTheRangeOfItsNumberIsRefused) {
    // 1e400 is beyond the largest double, about 1.8e308; it must be refused rather than become
    // infinity.
    dir.write("theta.cfg", axisKeys(1, {{"MAXPOSITION", "1e400"}}));
    EXPECT_EQ(openFails("[Number]\nNumber=1\n[Motor0]\nIniFile=theta.cfg\n"), lx::kErrConfig);
    EXPECT_EQ(lx::errorMessage(), "Configurationfile '" + dir.file("theta.cfg") +
                                      "', entry 'MOTOR1-MAXPOSITION': invalid value '1e400' (out of range)");
    EXPECT_EQ(set.GetMotor(0), nullptr);
}

TEST_F(MotorSetTest, IndexErrors) {
    dir.write("theta.cfg", axisKeys(1));
    dir.write("phi.cfg", axisKeys(2, {{"NAME", "phi"}}));
    open(kTwoAxes);
    // 2 is the first index past the configured count. It fails although the set has room for six,
    // so the limit is the count and not the capacity.
    for (int i : {-1, 2, 6}) {
        EXPECT_EQ(thrownCode([&] { set.GetMotor(i); }), lx::kErrConfig) << i;
        EXPECT_EQ(lx::errorMessage(), "Index out of range");
        lx::deleteError();
    }
    EXPECT_EQ(nameOf(1), "phi");
}

TEST_F(MotorSetTest, AClassNameInAnotherCaseIsUnknownAndLeavesTheAxisNull) {
    dir.write("theta.cfg", axisKeys(1));
    dir.write("phi.cfg", axisKeys(2));
    // Axis 2 is described correctly, so its null entry shows that the build stops at the first
    // failure instead of skipping the bad axis.
    EXPECT_EQ(openFails("[Number]\nNumber=3\n[Motor0]\nIniFile=theta.cfg\n"
                        "[Motor1]\nClass=tsimmotor\nIniFile=phi.cfg\n[Motor2]\nIniFile=phi.cfg\nDevice=2\n"),
              lx::kErrConfig);
    EXPECT_EQ(lx::errorMessage(), "Unknown Motor class (tsimmotor)");
    EXPECT_EQ(set.iGetNumber(), 3) << "the configured count stays";
    EXPECT_NE(set.GetMotor(0), nullptr) << "axes created before the failure stay";
    EXPECT_EQ(set.GetMotor(1), nullptr);
    EXPECT_EQ(set.GetMotor(2), nullptr) << "axes after the failure stay null";
}

TEST_F(MotorSetTest, AKnownClassThatIsNotBuiltGivesAClearError) {
    std::string name;
    for (const char* known : {"TPaseMotor", "TIscIK220Motor", "TPaseIK220Motor", "TIselMotor",
                              "TPaseStrokeMotor", "TEcostepMotor", "TTrinamicMotor", "TNuboMotor"})
        if (name.empty() && !drovan::findMotorClass(known)->create)
            name = known;
    if (name.empty())
        GTEST_SKIP() << "every known motor class is built into this package";
    dir.write("theta.cfg", axisKeys(1));
    EXPECT_EQ(openFails("[Number]\nNumber=1\n[Motor0]\nClass=" + name + "\nIniFile=theta.cfg\n"),
              lx::kErrConfig);
    EXPECT_EQ(lx::errorMessage(), "Motor class (" + name + ") is not built into this package");
    EXPECT_EQ(set.GetMotor(0), nullptr);
}

TEST_F(MotorSetTest, AnAxisThatCannotBeConfiguredStaysNullAndTheErrorTravelsOn) {
    dir.write("theta.cfg", axisKeys(1));
    // phi.cfg was not written, so axis 0 is built and axis 1 fails.
    EXPECT_EQ(openFails(kTwoAxes), lx::kErrConfig);
    EXPECT_EQ(lx::errorMessage(), "Configurationfile '" + dir.file("phi.cfg") + "' not found");
    // Locations are added while the exception travels up: the front is where it arose, the back is
    // the set that passed it on last.
    const auto locations = lx::errorLocations();
    EXPECT_EQ(locations.front().file, "Motorsim");
    EXPECT_EQ(locations.back().file, "GonioMotorControl");
    EXPECT_NE(set.GetMotor(0), nullptr);
    EXPECT_EQ(set.GetMotor(1), nullptr);
}

TEST_F(MotorSetTest, NothingThatWalksTheSetFailsOnANullAxis) {
    dir.write("theta.cfg", axisKeys(1, {{"NORMPOSITION", "4"}}));
    // The result is not checked, because the test only needs entry 1 to be null, whatever the
    // reason; the assertion below makes sure of that.
    openFails("[Number]\nNumber=2\n[Motor0]\nIniFile=theta.cfg\n[Motor1]\nClass=TNuboMotor\n");
    lx::deleteError();
    ASSERT_EQ(set.GetMotor(1), nullptr);
    set.Init();
    // The set counts as moving while one axis moves: axis 0 is on its way to its norm position 4,
    // and the null entry is passed over.
    EXPECT_TRUE(set.bIsMotorOn());
    set.SetInitOk();
    EXPECT_TRUE(set.bCheckMotorInit());
    double positions[2] = {};
    double time = 0;
    set.vGetAllPositionsAndTime(positions, time);
    EXPECT_TRUE(std::isnan(positions[1])) << "an axis that is not there reads no number";
    const double targets[2] = {1, 2};
    // Lets the first move end before the next one starts, so that the final position 1 comes from
    // the target and not from a move cut short.
    clock.advance(10);
    set.vMoveAllPositions(targets);
    clock.advance(10);
    set.vGetAllPositionsAndTime(positions, time);
    EXPECT_EQ(positions[0], 1.0);
    set.freeMotoren();
    EXPECT_FALSE(set.bIsMotorOn()) << "all axes null";
    EXPECT_TRUE(set.bCheckMotorInit());
}

TEST_F(MotorSetTest, InitMovesAllAxesAndPositionsShareOneTimeStamp) {
    dir.write("theta.cfg", axisKeys(1, {{"NORMPOSITION", "10"}}));
    dir.write("phi.cfg", axisKeys(2, {{"NAME", "phi"}, {"NORMPOSITION", "-2"}}));
    open(kTwoAxes);
    EXPECT_FALSE(set.bCheckMotorInit());
    set.Init();
    EXPECT_TRUE(set.bCheckMotorInit());
    EXPECT_TRUE(set.bIsMotorOn());
    // Simulated axes move only with the manual clock; 7 seconds are enough for both to reach their
    // norm positions.
    clock.advance(7);
    EXPECT_FALSE(set.bIsMotorOn());

    double positions[2] = {};
    double time = 0;
    const double before = TExactDateTime::CurrentDateTime();
    set.vGetAllPositionsAndTime(positions, time);
    EXPECT_EQ(positions[0], 10.0);
    EXPECT_EQ(positions[1], -2.0);
    EXPECT_EQ(time, before) << "the time stamp is taken before the axes are read";

    // 1000 is refused by axis 1. The refusal raises no error and does not keep axis 0 from
    // starting towards 0.
    const double targets[2] = {0, 1000};
    set.vMoveAllPositions(targets);
    EXPECT_TRUE(set.GetMotor(0)->IsMotorOn());
    EXPECT_FALSE(set.GetMotor(1)->IsMotorOn()) << "a refused move is not evaluated";
}

TEST_F(MotorSetTest, FreeKeepsTheCountAndReopeningReplacesTheAxes) {
    dir.write("theta.cfg", axisKeys(1));
    dir.write("phi.cfg", axisKeys(2, {{"NAME", "phi"}}));
    open(kTwoAxes);
    set.freeMotoren();
    // Because the count stays, index 0 is still valid and gives null instead of an index error.
    EXPECT_EQ(set.iGetNumber(), 2);
    EXPECT_EQ(set.GetMotor(0), nullptr);
    open(kTwoAxes);
    EXPECT_EQ(nameOf(1), "phi");
    EXPECT_EQ(set.GetMotoren()[1], set.GetMotor(1));
}

TEST_F(MotorSetTest, EveryChangeOfTheAxisObjectsIsCounted) {
    dir.write("theta.cfg", axisKeys(1));
    dir.write("phi.cfg", axisKeys(2, {{"NAME", "phi"}}));
    // Only a rise of the count is checked, not its size, since one open may change the axes more
    // than once. Code that keeps axis pointers can compare counts to learn that they are out of
    // date.
    const unsigned long start = set.ulGetRebuildCount();
    open(kTwoAxes);
    const unsigned long opened = set.ulGetRebuildCount();
    EXPECT_GT(opened, start);
    set.bIsMotorOn();
    // The temporary vector lives to the end of the statement, so its data outlasts the call.
    set.vMoveAllPositions(std::vector<double>{1, 2}.data());
    EXPECT_EQ(set.ulGetRebuildCount(), opened) << "using the axes changes nothing";
    set.freeMotoren();
    EXPECT_GT(set.ulGetRebuildCount(), opened);
    const unsigned long freed = set.ulGetRebuildCount();
    EXPECT_NE(openFails("[Number]\nNumber=1\n[Motor0]\nClass=TNoSuchMotor\n"), 0u);
    EXPECT_GT(set.ulGetRebuildCount(), freed) << "a failed build changed the axes too";

    int form = 0;
    // The address of an int serves as a distinct pointer value; the test only compares it and
    // never reads through it.
    set.vSetMechanikForm(reinterpret_cast<TMechanikForm*>(&form));
    EXPECT_EQ(set.pGetMechanikForm(), reinterpret_cast<TMechanikForm*>(&form));
}

TEST_F(MotorSetTest, TheBusyFlagIsReleasedAfterAFailure) {
    // The build fails after the flag was taken, so the flag must also be released on the way out
    // through the exception.
    EXPECT_EQ(openFails("[Number]\nNumber=9\n"), lx::kErrConfig);
    EXPECT_FALSE(set.bIsMotorOn()) << "would wait for ever if the flag were still set";
}

TEST_F(MotorSetTest, TheBusyFlagAdmitsOneHolderAtATime) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                set.vLock();
                // fetch_add returns the value before the addition, so anything but 0 means another
                // thread is between vLock and vUnlock. Four threads with 20000 rounds each give an
                // overlap many chances to show.
                if (inside.fetch_add(1) != 0)
                    overlap = true;
                inside.fetch_sub(1);
                set.vUnlock();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlap);
}

TEST_F(MotorSetTest, ALockedOperationWaitsForTheHolder) {
    set.vLock();
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        // Runs on a set that was never opened; only the wait for the flag matters.
        set.bIsMotorOn();
        done = true;
    });
    // Gives the waiter time to reach the lock. A slow start cannot make the check fail, since done
    // is then still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done);
    // Must come before join, or the waiter would never finish and join would never return.
    set.vUnlock();
    waiter.join();
    EXPECT_TRUE(done);
}

} // namespace
