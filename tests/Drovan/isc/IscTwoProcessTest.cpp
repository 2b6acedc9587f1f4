// Two processes drive the two channels of one simulated controller through one shared line.
#include "Interfac/serial/CSerialPort.h"
#include "tests/Drovan/core/TestSupport.h"
#include "tests/Drovan/isc/IscTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(IscTwoProcesses, DriveTwoChannelsOfOneControllerOnOneSharedLineWithoutInterleavingTheirFrames) {
    testsupport::TempDir dir;
    iscsim::IscSimulatorConfig config;
    config.controllers[0].a.referenced = true;
    config.controllers[0].b.referenced = true;
    isctest::TSimLine line(config);
    const std::string device = line.sim().deviceName();
    // Short moves of 200 steps per degree at 5 degrees per second.
    const std::vector<std::vector<std::string>> targets = {{"0.5", "-0.25", "1", "0.75", "0.2"},
                                                           {"-0.5", "0.3", "-1", "0.6", "-0.4"}};
    // The children inherit this test process's lock namespace, so they share their locks with
    // each other and with nobody else.
    const std::vector<std::string> settings = {"LX_COM1=" + device, "LX_COM_SHARED=1"};
    // Each child is the axis program with its standard input and output on pipes.
    std::vector<std::unique_ptr<testsupport::PipedProcess>> children;
    for (int device : {1, 2}) {
        const std::string file = dir.write("axis" + std::to_string(device) + ".ini",
                                           isctest::axisKeys(device, {{"Device", std::to_string(device)}}) +
                                               isctest::driverKeys(device));
        std::vector<std::string> args = {LX_ISC_AXIS_PROCESS, file, std::to_string(device)};
        const auto& own = targets[static_cast<std::size_t>(device - 1)];
        args.insert(args.end(), own.begin(), own.end());
        // One after the other, so each finds the controller at rest when it starts.
        children.push_back(std::make_unique<testsupport::PipedProcess>(args, settings));
        ASSERT_EQ(children.back()->readLine(), "ready");
    }

    // While both hold the line shared, an exclusive open fails cleanly.
    {
        CSerialPort exclusive(device.c_str());
        EXPECT_FALSE(exclusive.IsValid());
        EXPECT_EQ(exclusive.GetLastError(), EBUSY);
    }
    line.sim().clearReceivedFrames();
    for (auto& child : children) {
        child->send("go\n");
        child->closeInput();
    }
    EXPECT_EQ(children[0]->readLine(), "A " + std::to_string(std::lround(0.2 * 200)));
    EXPECT_EQ(children[1]->readLine(), "B " + std::to_string(std::lround(-0.4 * 200)));
    for (auto& child : children)
        EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(line.sim().channelState(0, 'A').counter, 40);
    EXPECT_EQ(line.sim().channelState(0, 'B').counter, -80);

    // Every frame arrived whole and was accepted, and each move went out as one unbroken
    // sequence of its channel: current, motion record, start. (A status poll may follow a reply
    // that came late after a completion message; the protocol recovers from that by time, so
    // such a poll is not counted as interleaved.)
    const auto records = line.records();
    int starts[2] = {0, 0};
    for (std::size_t k = 0; k < records.size(); ++k) {
        const auto& r = records[k];
        EXPECT_TRUE(r.checkSumOk) << r.frame;
        EXPECT_NE(r.reply.substr(0, 1), "?") << r.frame << " -> " << r.reply;
        if (r.frame.rfind("DS", 0) != 0)
            continue;
        ASSERT_TRUE(k > 0 && k + 1 < records.size()) << "a motion record without its current or start";
        const auto& current = records[k - 1];
        const auto& start = records[k + 1];
        EXPECT_EQ(current.frame.substr(0, 1), "I") << "before " << r.frame << ": " << current.frame;
        EXPECT_EQ(start.frame.substr(0, 1), "G") << "after " << r.frame << ": " << start.frame;
        EXPECT_EQ(start.frame.substr(1, 1), current.frame.substr(1, 1)) << "one channel's record";
        EXPECT_FALSE(r.overlapped) << r.frame;
        EXPECT_FALSE(start.overlapped) << start.frame;
        if (start.frame.size() > 1)
            ++starts[start.frame[1] == 'B'];
    }
    EXPECT_EQ(starts[0], 5);
    EXPECT_EQ(starts[1], 5);
}

} // namespace
