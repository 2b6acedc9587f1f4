/*
 * Checks how a text description becomes simulated CAN nodes, first by parsing strings directly and
 * then end to end. For the second part the test program starts itself again with LX_PCAN_BUS set,
 * and the child reads objects through the ordinary driver and transfer classes. Parser faults come
 * back in an error string together with an empty node list, whereas in the child a faulty file
 * shows up as a failed test.
 */
#include "sim/pcan/BusDescription.h"
#include "Interfac/CAN/Peak/PCAN-Basic/TCanDriverPeak_PCANBasic.h"
#include "Interfac/CAN/TCANOpenTransfer.h"
#include "sim/pcan/SdoServerNode.h"
#include "tests/Interfac/can/CanTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Covers the syntax in one text: a comment, indentation, an empty line, node ids in decimal and
// hexadecimal, and text containing spaces. The child test relies on the values of node 3 as well.
const char* kDescription = "# simulated drive\n"
                           "node sdo 3\n"
                           "  delay_us 50\n"
                           "object 0x6041 0 u16 0x0237\n"
                           "object 0x1008 0 text Drive sim 1\n"
                           "object 0x2000 1 bytes 01 02 0a ff\n"
                           "\n"
                           "node sdo 0x10\n";

TEST(BusDescription, BuildsTheNodesItDescribes) {
    std::string error;
    auto nodes = pcansim::parseBusDescription(kDescription, "bus.txt", error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(nodes.size(), 2u);
    auto* drive = dynamic_cast<pcansim::SdoServerNode*>(nodes[0].get());
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->nodeId(), 3);
    EXPECT_EQ(drive->behaviour().answerDelay, std::chrono::microseconds(50));
    // Numbers are stored with the low byte first, as CANopen transfers them, so the u16 0x0237
    // becomes 37 02.
    EXPECT_EQ(drive->object(0x6041, 0), (std::vector<std::uint8_t>{0x37, 0x02}));
    const std::string text = "Drive sim 1";
    EXPECT_EQ(drive->object(0x1008, 0), std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(drive->object(0x2000, 1), (std::vector<std::uint8_t>{1, 2, 0x0a, 0xff}));
    EXPECT_EQ(dynamic_cast<pcansim::SdoServerNode*>(nodes[1].get())->nodeId(), 16);
}

TEST(BusDescription, FaultsNameFileAndLine) {
    // Each text holds one fault. The expected line number counts from 1 and names the faulty line,
    // not the node line it belongs to.
    const std::pair<const char*, const char*> cases[] = {
        {"delay_us 5\n", "bus.txt:1: setting 'delay_us' before the first 'node' line"},
        {"node sdo\n", "bus.txt:1: expected 'node <kind> <node id>'"},
        {"node sdo 128\n", "bus.txt:1: node id '128' is not a number from 1 to 127"},
        {"node stepper 4\n", "bus.txt:1: unknown node kind 'stepper'"},
        {"node sdo 4\nobject 0x6041 0 u8 300\n", "bus.txt:2: '300' is not a u8 value"},
        {"node sdo 4\nobject 0x6041 0 float 1\n",
         "bus.txt:2: unknown object type 'float' (u8, u16, u32, text, bytes)"},
        {"node sdo 4\nobject 0x6041 0 bytes 1g\n", "bus.txt:2: '1g' is not a hexadecimal byte"},
        {"node sdo 4\ncolour red\n", "bus.txt:2: unknown setting 'colour' of an sdo node"},
    };
    for (const auto& [text, expected] : cases) {
        std::string error;
        // No nodes are returned even when the node line before the fault was valid, so a caller
        // never gets half a bus.
        EXPECT_TRUE(pcansim::parseBusDescription(text, "bus.txt", error).empty());
        EXPECT_EQ(error, expected);
    }
    // A file that cannot be opened has no line to name, so the message carries only the path.
    std::string error;
    pcansim::readBusDescription("/nonexistent/bus.txt", error);
    EXPECT_EQ(error, "bus description '/nonexistent/bus.txt' cannot be read");
}

// Runs in a child process started with LX_PCAN_BUS set: the nodes of the file answer a client
// that knows nothing of the simulator.
TEST(BusDescription, ChildFindsTheDescribedNodes) {
    // In a normal run of the whole suite the variable is not set and there is no bus to talk to,
    // so the test skips itself.
    if (!std::getenv("LX_PCAN_BUS"))
        GTEST_SKIP() << "runs as the child of ProgramStartedWithTheSettingFindsTheNodes";
    TCanDriverPeak_PCANBasic driver;
    driver.Init(250, 0x51);
    TCANOpenTransfer sdo(driver);
    sdo.SetNodeId(3);
    EXPECT_EQ(sdo.ulGetObject(0x6041, 0), 0x0237ul);
    EXPECT_EQ(sdo.sGetObject(0x1008, 0), "Drive sim 1");
}

TEST(BusDescription, ProgramStartedWithTheSettingFindsTheNodes) {
    testsupport::TempDir dir;
    const std::string path = dir.write("bus.txt", kDescription);
    char self[PATH_MAX] = {};
    // readlink does not terminate the string. The zeroed buffer and the size reduced by one keep a
    // terminating zero at the end.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    // The filter limits the child to the one client test. Without it the child would run this test
    // too and start further children.
    const std::vector<std::string> child = {self,
                                            "--gtest_filter=BusDescription.ChildFindsTheDescribedNodes"};
    // The variable is handed to the child only, so the simulated bus of this process stays as it
    // is.
    const auto found = testsupport::runProcess(child, dir.path(), {"LX_PCAN_BUS=" + path});
    EXPECT_EQ(found.status, 0) << found.out << found.err;

    dir.write("bus.txt", "node sdo 3\nobject 1 2\n"); // a faulty file: the channel does not open
    const auto faulty = testsupport::runProcess(child, dir.path(), {"LX_PCAN_BUS=" + path});
    // Status 1 is what the test program returns for a failed test, so this also tells a reported
    // error from a crash.
    EXPECT_EQ(faulty.status, 1) << faulty.out << faulty.err;
}

} // namespace
