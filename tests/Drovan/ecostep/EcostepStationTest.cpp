// The virtual Ecostep station: one axis on the serial drive, one on a drive named in the bus
// description file of the example; and the drive's settings in a bus description.
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/Motordrv.h"
#include "services/LxIniFile.h"
#include "sim/pcan/BusDescription.h"
#include "sim/pcan/SimBus.h"
#include "tests/Drovan/ecostep/EcostepTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string kStation = std::string(LX_EXAMPLES_DIR) + "/virtual-ecostep-station";

using ecosteptest::EcostepSerialTest;

TEST_F(EcostepSerialTest, TheVirtualStationInitialisesMovesReadsAndFreesItsMotorSet) {
    // Only the first axis runs on the serial line of the fixture; the second finds its drive on
    // the CAN bus set up below.
    config.drives[0].referenceSwitch = -2000;
    line();
    std::string error;
    auto nodes = pcansim::readBusDescription(kStation + "/bus.txt", error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(nodes.size(), 1u);
    // The bus is one object for the whole process, so nodes left by earlier tests are removed
    // before the example's drive goes on.
    pcansim::Bus::instance().reset();
    pcansim::Bus::instance().attach(nodes[0]);
    {
        // The set lives in its own block, so it is gone before the drive's control word is checked
        // after the block.
        TGonioMotorControl set;
        LxStdIniFile ini(kStation + "/motors.ini");
        set.openMotoren(ini);
        ASSERT_EQ(set.iGetNumber(), 2);
        set.Init();
        EXPECT_TRUE(set.bCheckMotorInit());
        const double targets[2] = {45.0, 200.0};
        set.vMoveAllPositions(targets);
        // vMoveAllPositions starts the moves without waiting for them, so the positions are read
        // after both axes have stopped.
        while (set.bIsMotorOn())
            SleepMS(20);
        double positions[2] = {0, 0};
        double time = 0;
        set.vGetAllPositionsAndTime(positions, time);
        EXPECT_NEAR(positions[0], 45.0, 0.05);
        EXPECT_NEAR(positions[1], 200.0, 0.05);
        set.freeMotoren();
        // The ports and CAN transfers are kept in static tables of TMotorDriver, shared between
        // drivers. Entries left here would outlive the set and reach later tests.
        EXPECT_TRUE(TMotorDriver::SerialPorts.empty());
        EXPECT_TRUE(TMotorDriver::CANTransfers.empty());
    }
    EXPECT_EQ(line().drive().state().controlWord, 0x06) << "switched off with the set";
    // Takes the drive off the shared bus again for the tests that follow.
    pcansim::Bus::instance().reset();
}

} // namespace

namespace ecosteptest {
namespace {

// The station program loads the stand-in adapter library by file name; the library puts the
// drive of the example's bus description on the bus.
TEST(EcostepStationProgram, FindsTheCanDriveOfTheBusDescription) {
    testsupport::TempDir dir;
    // The motor set written below names theta.ini without a directory, so a copy has to lie beside
    // it in the folder the program runs in.
    std::filesystem::copy_file(kStation + "/theta.ini", dir.file("theta.ini"));
    const std::string set = dir.write(
        "motors.ini", "[Number]\nNumber=1\n[Motor0]\nClass=TEcostepMotor\nIniFile=theta.ini\nDevice=1\n");
    // The child process inherits the variable, so it has to be set before the start. The 1
    // replaces a value that is already there.
    setenv("LX_PCAN_BUS", (kStation + "/bus.txt").c_str(), 1);
    const testsupport::ProcessOutcome outcome = testsupport::runProcess(
        {LX_LXSTATION_PROGRAM, "--set", set, "referenced", "moveall", "10", "positions"}, dir.path());
    // Removed before the checks, so the setting does not reach programs started by later tests.
    unsetenv("LX_PCAN_BUS");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("theta"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("10.0"), std::string::npos) << outcome.out;
}

TEST(EcostepBusDescription, DriveSettingsAndTheirErrors) {
    std::string error;
    // The lines after "node" set up that node. The checks below find resolution in object 0x608F,
    // start in 0x6063 and referenced as bit 0x8000 of the status word.
    auto nodes = pcansim::parseBusDescription("node ecostep 7\nresolution 1000\nreferenced\nstart 250\n",
                                              "bus.txt", error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(nodes.size(), 1u);
    auto* node = dynamic_cast<ecostepsim::EcostepCanNode*>(nodes[0].get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->drive().nodeId(), 7);
    EXPECT_EQ(node->drive().object(0x608F, 1), 1000u);
    EXPECT_EQ(node->drive().object(0x6063, 0), 250u);
    EXPECT_TRUE(node->drive().state().statusWord & 0x8000);

    // The node line is valid in each text and the fault sits in the second line, which is why the
    // messages begin with bus.txt:2.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"node ecostep 7\nresolution x\n",
         "bus.txt:2: unknown setting 'resolution' or value 'x' of an ecostep node"},
        {"node ecostep 7\nspeed 5\n",
         "bus.txt:2: unknown setting 'speed' or value '5' out of range (ecostep node)"},
        {"node ecostep 7\ncommutation_ms -1\n",
         "bus.txt:2: unknown setting 'commutation_ms' or value '-1' out of range (ecostep node)"},
    };
    for (const auto& b : bad) {
        // The string is reused between the cases, so it is cleared to keep an earlier message from
        // passing for the present one.
        error.clear();
        // One bad setting discards the whole description, including the node already begun in the
        // first line.
        EXPECT_TRUE(pcansim::parseBusDescription(b.text, "bus.txt", error).empty());
        EXPECT_EQ(error, b.error);
    }
}

} // namespace
} // namespace ecosteptest
