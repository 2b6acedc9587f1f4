/*
 * Runs the ISC simulator behind a pseudo-terminal and talks to it as a driver would, comparing
 * replies, counters and motion with values worked out by hand. Motion follows a manual clock, so a
 * test sends a command, advances the time and then reads what has become due; waiting for bytes on
 * the line still uses real time. Completion messages arrive unasked on the same line as replies
 * and have to be read before the next exchange. Later tests add faulty replies, networks of
 * controllers, frame recording, concurrent processes and reconnection.
 */
#include "sim/isc/IscSimulator.h"
#include "services/LxTime.h"
#include "sim/isc/IscCheckSum.h"
#include "sim/isc/IscPrintable.h"
#include "tests/sim/isc/IscLineClient.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so that the child processes inherit this environment.
extern char** environ;

namespace {

using namespace iscsim;
using iscsim::printable;
using iscsim_test::TIscLineClient;

IscSimulatorConfig networkOf(std::initializer_list<std::pair<int, char>> addresses) {
    IscSimulatorConfig config;
    // Drops the controllers a default configuration comes with. The order of the list becomes the
    // controller index used by channelState and controllerAddress.
    config.controllers.clear();
    for (const auto& [address, group] : addresses) {
        IscControllerConfig c;
        c.address = address;
        c.group = group;
        config.controllers.push_back(c);
    }
    return config;
}

class IscSimulatorTest : public ::testing::Test {
protected:
    // Set before start, so the simulator sees manual time from its first frame on.
    void SetUp() override { lx::setTickSource(&clock); }
    void TearDown() override {
        // The order matters: the client lets go of the line, then the simulator goes, and only
        // then is the tick source withdrawn. The clock is a member of this fixture and must not be
        // used after it.
        client.reset();
        sim.reset();
        lx::setTickSource(nullptr);
    }
    void start(IscSimulatorConfig config = {}) {
        sim = std::make_unique<IscSimulator>(std::move(config));
        sim->start();
        // The device name is asked for after start, and again after each restart.
        client = std::make_unique<TIscLineClient>(sim->deviceName());
        ASSERT_TRUE(client->isOpen()) << sim->deviceName();
    }
    void advance(double seconds) {
        clock.advance(seconds);
        // Moving the clock alone does not tell the simulator; wake makes it act on what has become
        // due, such as ends of moves and late bytes.
        sim->wake();
    }
    // The reply text of one exchange (check sum and carriage return checked and dropped).
    std::string sAsk(const std::string& text) {
        // Takes the first line that arrives. A completion message still pending would be mistaken
        // for the reply, so tests read it first.
        const std::string line = client->sExchange(text);
        EXPECT_TRUE(line.size() >= 2 && line.back() == '\r') << text << " -> " << printable(line);
        // Too short to hold a check sum and a return; the subtractions below would wrap around for
        // an empty line.
        if (line.size() < 2)
            return line;
        EXPECT_TRUE(checkSumMatches(line.substr(0, line.size() - 1))) << printable(line);
        return line.substr(0, line.size() - 2);
    }
    // Speed 1000 steps/s from standstill, 1000 steps/s^2: a move of d >= 1000 steps takes d/1000 + 1 s.
    void vLoad(long distance) { ASSERT_EQ(sAsk("DS0,0,10,100," + std::to_string(distance)), "YDS0"); }

    lx::ManualTickSource clock;
    std::unique_ptr<IscSimulator> sim;
    std::unique_ptr<TIscLineClient> client;
};

TEST_F(IscSimulatorTest, AnswersTheFramingExamplesByteForByte) {
    start();
    client->write(std::string("\x21\x21\x0D"));
    EXPECT_EQ(printable(client->sReadLine()), printable("00\r")); // status 0, check sum '0'
    client->write(std::string("\x21\x46\x67\x0D"));
    // The second comma is the check sum, not a separator: 0x30 + 0x2C + 0x30 = 0x8C, which leaves
    // 0x0C and with bit 0x20 gives 0x2C.
    EXPECT_EQ(printable(client->sReadLine()), printable("0,0,\r"));
    client->write(std::string("FA100\x38\x0D"));
    EXPECT_EQ(printable(client->sReadLine()), printable("YFA`\r"));
    EXPECT_EQ(printable(client->sExchange("!F")), printable(iscFrame("100,0")));
    EXPECT_EQ(sim->channelState(0, 'A').counter, 100);
}

// An addressed frame comes back twice over: first its own bytes as an echo, then the reply, which
// begins with address and group. Status 0 of controller 3 in group B therefore reads 3B0.
TEST_F(IscSimulatorTest, EchoesAddressedFramesAndAddsTheAddressPart) {
    start(networkOf({{3, 'B'}}));
    client->write("$3!x\r");
    EXPECT_EQ(printable(client->sReadBytes(5)), printable("$3!x\r"));
    EXPECT_EQ(printable(client->sReadLine()), printable(iscFrame("3B0")));
    const std::string frame = iscFrame("$3FA100");
    client->write(frame);
    EXPECT_EQ(printable(client->sReadBytes(frame.size())), printable(frame));
    EXPECT_EQ(printable(client->sReadLine()), printable(iscFrame("3BYFA")));
    // Error replies start with "?" without the address part.
    client->write(iscFrame("$3IA99"));
    EXPECT_EQ(printable(client->sReadQuiet()), printable(iscFrame("$3IA99") + iscFrame("?3")));
}

TEST_F(IscSimulatorTest, AnswersEachErrorWithItsNumber) {
    start();
    struct Case {
        std::string frame;
        const char* reply;
    };
    // The cases share one simulator and depend on their order. MA0 fails with ?8 because nothing
    // has been stored yet. DS1 then stores a record of distance 0, so HA1 fails for its missing
    // travel, and GA1 and GB1 fail for the missing reference rather than a missing record. In the
    // two-digit channel errors the tens stand for the channel: 1 for A, 2 for B.
    const Case cases[] = {
        {"FA1009\r", "?1"}, // check sum wrong
        {iscFrame("XY"), "?2"},
        {iscFrame("FC1"), "?2"},
        {iscFrame("K1"), "?2"},
        {iscFrame(""), "?2"},
        {iscFrame("IA16"), "?3"},
        {iscFrame("IA-1"), "?3"},
        {iscFrame("IA"), "?3"},
        {iscFrame("FA"), "?3"},
        {iscFrame("FA2147483648"), "?3"},
        {iscFrame("MA0"), "?8"}, // no record yet
        {iscFrame("MA255"), "?3"},
        {iscFrame("DS0,1,2,3"), "?8"},
        {iscFrame("DS0,0,10,100,x"), "?8"},
        {iscFrame("DS255,0,10,100,100"), "?3"},
        {iscFrame("DS0,0,10,0,100"), "?3"},    // speed 0
        {iscFrame("DS0,0,0,100,100"), "?3"},   // acceleration 0
        {iscFrame("DS0,0,10,4001,100"), "?3"}, // 40010 steps/s
        {iscFrame("DS0,-1,10,100,100"), "?3"},
        {iscFrame("DS1,0,10,100,0"), "YDS1"},
        {iscFrame("HA1"), "?3"}, // a reference run without travel
        {iscFrame("GA1"), "?13"},
        {iscFrame("GB1"), "?23"},
        {std::string(300, 'A') + "\r", "?7"},
        {iscFrame("!"), "0"}, // the line works after an overflow
    };
    for (const Case& c : cases) {
        client->write(c.frame);
        EXPECT_EQ(printable(client->sReadLine()), printable(iscFrame(c.reply))) << printable(c.frame);
    }
    // Each frame got a single line; nothing may be left over.
    EXPECT_EQ(printable(client->sReadQuiet()), "");
}

TEST_F(IscSimulatorTest, RefusesStartsOfARunningOrDisabledChannel) {
    start();
    vLoad(5000);
    EXPECT_EQ(sAsk("MA0"), "MA");
    EXPECT_EQ(sAsk("MA0"), "?10");
    EXPECT_EQ(sAsk("MB0"), "MB");
    EXPECT_EQ(sAsk("MB0"), "?20");
    // The status adds 1 while channel A runs and 2 while B runs. The clock stands still, so
    // neither move can end in between.
    EXPECT_EQ(sAsk("!"), "3");
    EXPECT_EQ(sAsk("K"), "YK");
    sim->setEnabled(0, 'A', false);
    sim->setEnabled(0, 'B', false);
    EXPECT_EQ(sAsk("MA0"), "?11");
    EXPECT_EQ(sAsk("MB0"), "?21");
}

// The 2000 step move takes 2000/1000 + 1 = 3 s: 500 steps while speeding up, 1000 at full speed
// and 500 while slowing down. The counter therefore passes 500 and 1500 at the whole seconds.
TEST_F(IscSimulatorTest, MovesTheCounterOverTimeAndReportsTheEnd) {
    start();
    EXPECT_EQ(sAsk("IA5"), "YIA");
    vLoad(2000);
    EXPECT_EQ(sAsk("MA0"), "MA");
    EXPECT_EQ(sAsk("!"), "1");
    EXPECT_EQ(sim->channelState(0, 'A').current, 5);
    advance(1.0); // end of the ramp: 500 steps
    EXPECT_EQ(sAsk("!F"), "500,0");
    EXPECT_DOUBLE_EQ(sim->channelState(0, 'A').speed, 1000.0);
    advance(1.0);
    EXPECT_EQ(sAsk("!F"), "1500,0");
    advance(1.0);
    EXPECT_EQ(printable(client->sReadLine()), printable(iscFrame("RA"))); // the completion message
    EXPECT_EQ(sAsk("!"), "0");
    EXPECT_EQ(sAsk("!F"), "2000,0");

    // Relative moves go both ways; absolute moves go to the counter value once referenced.
    vLoad(-2500);
    EXPECT_EQ(sAsk("MB0"), "MB");
    // 2500 steps at 1000 steps/s plus 1 s for the ramps.
    advance(3.5);
    EXPECT_EQ(printable(client->sReadLine()), printable(iscFrame("RB")));
    EXPECT_EQ(sAsk("!F"), "2000,-2500");
    EXPECT_EQ(sAsk("FRB"), "YFRB");
    // Sets the counter without moving the axis, which stays at position -2500.
    EXPECT_EQ(sAsk("FB0"), "YFB");
    vLoad(1000);
    EXPECT_EQ(sAsk("GB0"), "GB");
    advance(2.0);
    EXPECT_EQ(printable(client->sReadLine()), printable(iscFrame("RB")));
    EXPECT_EQ(sAsk("!F"), "2000,1000");
    // Counter and position are kept apart: the move from counter 0 to 1000 took the axis from
    // -2500 to -1500.
    EXPECT_DOUBLE_EQ(sim->channelState(0, 'B').position, -1500.0);
    // A move of no length ends at once without a completion message.
    vLoad(1000);
    EXPECT_EQ(sAsk("GB0"), "GB");
    EXPECT_EQ(sAsk("!"), "0");
    EXPECT_EQ(printable(client->sReadQuiet()), "");
}

TEST_F(IscSimulatorTest, StopsAtOnceOrRampsDown) {
    start();
    vLoad(100000);
    EXPECT_EQ(sAsk("MA0"), "MA");
    EXPECT_EQ(sAsk("MB0"), "MB");
    advance(2.0);
    EXPECT_EQ(sAsk("K"), "YK"); // both channels, no ramp, no completion message
    EXPECT_EQ(sAsk("!"), "0");
    // 500 steps of ramp and 1000 at full speed; a stop by K adds none.
    EXPECT_EQ(sAsk("!F"), "1500,1500");
    EXPECT_EQ(printable(client->sReadQuiet()), "");

    EXPECT_EQ(sAsk("MA0"), "MA");
    // A new start from standstill: 1500 more steps, so the counter is at 3000 and the speed at
    // 1000 steps/s when ZA arrives.
    advance(2.0);
    EXPECT_EQ(sAsk("ZA"), "YZA");
    EXPECT_EQ(sAsk("!"), "1"); // ramping down
    advance(0.5);
    // Half a second of braking covers 1000 * 0.5 - 0.5 * 1000 * 0.25 = 375 steps. The whole ramp
    // takes 1 s and 500 steps, which ends the move at 3500.
    EXPECT_EQ(sAsk("!F"), "3375,1500");
    advance(0.5);
    EXPECT_EQ(printable(client->sReadLine()), printable(iscFrame("RA")));
    EXPECT_EQ(sAsk("!F"), "3500,1500");
    EXPECT_EQ(sAsk("ZC"), "YZC"); // standing channels: nothing to stop
    EXPECT_EQ(printable(client->sReadQuiet()), "");
}

TEST_F(IscSimulatorTest, ReferenceRunsFindTheSwitchOrReportItMissing) {
    IscSimulatorConfig config;
    config.controllers[0].a.referenceSwitch = -300;
    config.controllers[0].b.referenceSwitch = 300;
    start(config);
    // A counter value other than 0, so that the 0 read after the run shows it was really reset.
    EXPECT_EQ(sAsk("FA777"), "YFA");
    vLoad(-5000);
    EXPECT_EQ(sAsk("HA0"), "HA");
    // The run is too short to reach full speed: 150 steps up and 150 down take about 0.55 s each.
    advance(1.5); // 300 steps: a triangle of 1.1 s
    EXPECT_EQ(printable(client->sReadLine()), printable(iscFrame("RA")));
    EXPECT_EQ(sAsk("!F"), "0,0"); // the counter is 0 at the switch
    EXPECT_TRUE(sim->channelState(0, 'A').referenceOk);
    EXPECT_DOUBLE_EQ(sim->channelState(0, 'A').position, -300.0);

    // Channel B runs the other way of its switch: the whole travel, then the error.
    EXPECT_EQ(sAsk("HIB0"), "HIB");
    // The full 5000 steps take 6 s. The error then arrives unasked, in the place where the
    // completion message would have come.
    advance(6.0);
    EXPECT_EQ(printable(client->sReadLine()), printable(iscFrame("?22")));
    EXPECT_FALSE(sim->channelState(0, 'B').referenceOk);
    EXPECT_EQ(sAsk("!F"), "0,-5000");
    // The failed run leaves B without a reference, so an absolute move is refused although record
    // 0 exists.
    EXPECT_EQ(sAsk("GB0"), "?23");
}

struct MisbehaviourCase {
    IscMisbehaviourKind kind;
    std::string reply; // the bytes that come back for FA100
};

// The test framework finds this overload by argument type and prints the kind by name instead of
// the raw bytes of the struct.
void PrintTo(const MisbehaviourCase& c, std::ostream* os) {
    *os << misbehaviourName(c.kind);
}

class IscMisbehaviourTest : public IscSimulatorTest,
                            public ::testing::WithParamInterface<MisbehaviourCase> {};

TEST_P(IscMisbehaviourTest, ChangesTheNextReplyOnly) {
    start();
    // The second value is the number of replies affected, with -1 for no limit; the third is the
    // delay of late bytes in milliseconds.
    sim->setMisbehaviour({GetParam().kind, 1, 1500});
    client->write(iscFrame("FA100"));
    // Waits in real time only. The manual clock does not move, so the rest of a late reply cannot
    // slip in here.
    EXPECT_EQ(printable(client->sReadQuiet(500)), printable(GetParam().reply));
    EXPECT_EQ(sim->channelState(0, 'A').counter, 100); // the command itself was carried out
    advance(2.0);                                      // late bytes come out
    // Throws the late rest away, so that sAsk below reads its own reply.
    client->sReadQuiet();
    EXPECT_EQ(sAsk("!F"), "100,0");
}

// FA100 is normally answered by YFA, a backquote as check sum, and a return. WrongLetters keeps a
// valid check sum over the changed text, so only the letters give it away; CutReply loses both
// check sum and return.
INSTANTIATE_TEST_SUITE_P(
    Kinds, IscMisbehaviourTest,
    ::testing::Values(MisbehaviourCase{IscMisbehaviourKind::Silence, ""},
                      MisbehaviourCase{IscMisbehaviourKind::CutReply, "YFA"},
                      MisbehaviourCase{IscMisbehaviourKind::WrongCheckSum, "YFAa\r"},
                      MisbehaviourCase{IscMisbehaviourKind::WrongLetters, iscFrame("XFA")},
                      MisbehaviourCase{IscMisbehaviourKind::CompletionInExchange, "YFA`\r" + iscFrame("RA")},
                      MisbehaviourCase{IscMisbehaviourKind::LateBytes, "Y"}),
    [](const auto& info) { return std::string(misbehaviourName(info.param.kind)); });

TEST_F(IscSimulatorTest, LateBytesFollowWhenTheirTimeHasCome) {
    start();
    sim->setMisbehaviour({IscMisbehaviourKind::LateBytes, -1, 1500});
    client->write(iscFrame("FA100"));
    EXPECT_EQ(client->sReadQuiet(), "Y");
    // 1000 of the 1500 ms have passed, so nothing may come yet.
    advance(1.0);
    EXPECT_EQ(client->sReadQuiet(), "");
    advance(0.5);
    EXPECT_EQ(printable(client->sReadLine()), printable("FA`\r"));
}

TEST_F(IscSimulatorTest, MisbehavesOnEveryReplyUntilChanged) {
    start(networkOf({{1, 'A'}}));
    sim->setMisbehaviour({IscMisbehaviourKind::CutReply, -1, 0});
    for (int i = 0; i < 3; ++i) {
        client->write(iscFrame("$1!"));
        // The echo stays whole; the reply loses its end.
        EXPECT_EQ(printable(client->sReadQuiet()), printable(iscFrame("$1!") + "1A0"));
    }
    sim->setMisbehaviour({IscMisbehaviourKind::Silence, -1, 0});
    client->write(iscFrame("$1!"));
    // Silence swallows the echo as well, unlike the cut reply above.
    EXPECT_EQ(client->sReadQuiet(100), "");
    sim->setMisbehaviour({});
    client->write(iscFrame("$1!"));
    EXPECT_EQ(printable(client->sReadQuiet()), printable(iscFrame("$1!") + iscFrame("1A0")));
}

// Controllers are addressed here by protocol address and looked up in the simulator by index, and
// the two drift apart: index 1 starts as address 7, becomes 2 through NI1A and 5 through NN5C.
TEST_F(IscSimulatorTest, RunsANetworkOfControllers) {
    start(networkOf({{4, 'A'}, {7, 'B'}}));
    // Collects everything until the line is quiet, because a frame may bring echo and reply, a
    // reply alone or an echo alone.
    const auto exchange = [&](const std::string& text) {
        client->write(iscFrame(text));
        return printable(client->sReadQuiet());
    };
    // Network commands travel unaddressed and without echo; addressing only while closed.
    EXPECT_EQ(exchange("NI1A"), printable(iscFrame("?100")));
    EXPECT_EQ(exchange("NC"), printable(iscFrame("YNC")));
    EXPECT_FALSE(sim->networkStarted());
    EXPECT_EQ(exchange("NI9A"), printable(iscFrame("?100"))); // 9 and 10 do not fit
    EXPECT_EQ(exchange("NI1A"), printable(iscFrame("NI2")));
    EXPECT_EQ(sim->controllerAddress(0), 1);
    EXPECT_EQ(sim->controllerAddress(1), 2);
    // The command changes address and group, yet its reply still carries the old 2A.
    EXPECT_EQ(exchange("$2NN5C"), printable(iscFrame("$2NN5C") + iscFrame("2AYNN")));
    EXPECT_EQ(exchange("NNxA"), printable(iscFrame("?100")));
    EXPECT_EQ(exchange("NS"), printable(iscFrame("YNS")));
    EXPECT_EQ(exchange("$2NN6C"), printable(iscFrame("$2NN6C"))); // address 2 is gone: echo only
    // The controller answers at its new address but refuses, since NS has started the network
    // again.
    EXPECT_EQ(exchange("$5NN6C"), printable(iscFrame("$5NN6C") + iscFrame("?100")));

    EXPECT_EQ(exchange("$5FB42"), printable(iscFrame("$5FB42") + iscFrame("5CYFB")));
    EXPECT_EQ(exchange("$1FB7"), printable(iscFrame("$1FB7") + iscFrame("1AYFB")));
    EXPECT_EQ(exchange("$5!F"), printable(iscFrame("$5!F") + iscFrame("5C0,42")));
    EXPECT_EQ(exchange("!F"), printable(iscFrame("0,7"))); // unaddressed: the first controller
    EXPECT_EQ(sim->channelState(1, 'B').counter, 42);

    // A group frame reaches every controller of the group and gets no reply.
    EXPECT_EQ(exchange("DS0,0,10,100,5000"), printable(iscFrame("YDS0")));
    // Motion records belong to one controller: the unaddressed DS0 above reached only the first,
    // so the second needs its own before it can move.
    EXPECT_EQ(exchange("$5DS0,0,10,100,5000"),
              printable(iscFrame("$5DS0,0,10,100,5000") + iscFrame("5CYDS0")));
    EXPECT_EQ(exchange("$1MA0"), printable(iscFrame("$1MA0") + iscFrame("1AMA")));
    EXPECT_EQ(exchange("$5MA0"), printable(iscFrame("$5MA0") + iscFrame("5CMA")));
    advance(1.0);
    // Full speed is reached after 1 s, so this ramp lasts another second and channel A of group A
    // still counts as running below.
    EXPECT_EQ(exchange("$AZA"), printable(iscFrame("$AZA")));
    EXPECT_TRUE(sim->channelState(1, 'A').running); // group C was not meant
    EXPECT_EQ(exchange("$CK"), printable(iscFrame("$CK")));
    EXPECT_FALSE(sim->channelState(1, 'A').running);
    EXPECT_TRUE(sim->channelState(0, 'A').running); // ramping down

    // Completion messages carry the address part of the controller addressed last.
    advance(1.0);
    // Only the ramped stop reports its end; the controller halted by K stays silent.
    EXPECT_EQ(printable(client->sReadLine()), printable(iscFrame("1ARA")));
}

TEST_F(IscSimulatorTest, TakesTheDriverInitialisationSequence) {
    start(networkOf({{3, 'B'}}));
    // Sent without waiting for replies: four commands in a row must still be answered one by one
    // and in order.
    for (const char* text : {"NC", "NI1A", "NC", "NS"})
        client->write(iscFrame(text));
    EXPECT_EQ(printable(client->sReadQuiet()),
              printable(iscFrame("YNC") + iscFrame("NI1") + iscFrame("YNC") + iscFrame("YNS")));
    // NI1A has renumbered the controller from 3B to 1A, so it is now found at address 1.
    client->write(iscFrame("$1!"));
    EXPECT_EQ(printable(client->sReadQuiet()), printable(iscFrame("$1!") + iscFrame("1A0")));
}

TEST_F(IscSimulatorTest, RecordsEveryFrameInOrderWithItsTime) {
    start();
    sAsk("!");
    advance(2.5);
    client->write("FA1009\r");
    // Waiting for the reply here keeps the next frame from counting as overlapped.
    client->sReadLine();
    client->write(iscFrame("!") + iscFrame("!F")); // the second frame does not wait for its reply
    client->sReadQuiet();
    const auto frames = sim->receivedFrames();
    ASSERT_EQ(frames.size(), 4u);
    // Frames are recorded with their check sum but without the return, replies with both. Times
    // are seconds of the manual clock.
    EXPECT_EQ(frames[0].frame, "!!");
    EXPECT_TRUE(frames[0].checkSumOk);
    EXPECT_EQ(frames[0].reply, "00\r");
    EXPECT_EQ(frames[0].controller, 0);
    EXPECT_DOUBLE_EQ(frames[0].time, 0.0);
    EXPECT_EQ(frames[1].frame, "FA1009");
    EXPECT_FALSE(frames[1].checkSumOk);
    EXPECT_DOUBLE_EQ(frames[1].time, 2.5);
    EXPECT_FALSE(frames[2].overlapped);
    EXPECT_TRUE(frames[3].overlapped);
    sim->clearReceivedFrames();
    EXPECT_TRUE(sim->receivedFrames().empty());
}

TEST_F(IscSimulatorTest, FramesOfTwoProcessesDoNotInterleaveUnderTheirLock) {
    start();
    char lockPath[] = "/tmp/iscsim-lock-XXXXXX";
    const int lockFd = mkstemp(lockPath);
    ASSERT_GE(lockFd, 0);
    // Only the name is needed. Each child opens the file itself, because flock separates open file
    // descriptions and a shared one would not exclude the other process.
    close(lockFd);
    constexpr int kRounds = 25;
    pid_t pids[2];
    const char* channels[2] = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
        const std::string device = sim->deviceName();
        const std::string rounds = std::to_string(kRounds);
        const char* argv[] = {LX_ISC_LINE_CLIENT, device.c_str(), lockPath,
                              channels[i],        rounds.c_str(), nullptr};
        ASSERT_EQ(
            posix_spawn(&pids[i], LX_ISC_LINE_CLIENT, nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The child exits with 0 only if each of its replies looked right; 1 means a bad reply, 3
        // a device or lock file that would not open.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    unlink(lockPath);

    const auto frames = sim->receivedFrames();
    // Two processes, three frames a round (I, F and !F) and 25 rounds: 150 frames.
    ASSERT_EQ(frames.size(), 2u * 3u * kRounds);
    int perChannel[2] = {0, 0};
    for (const IscReceivedFrame& frame : frames) {
        EXPECT_TRUE(frame.checkSumOk) << printable(frame.frame);
        EXPECT_FALSE(frame.overlapped) << printable(frame.frame);
        EXPECT_NE(frame.reply.substr(0, 1), "?") << printable(frame.frame);
        if (frame.frame[0] == 'I')
            ++perChannel[frame.frame[1] == 'B'];
    }
    EXPECT_EQ(perChannel[0], kRounds);
    EXPECT_EQ(perChannel[1], kRounds);
}

TEST_F(IscSimulatorTest, FollowsTheClientAndStopsCleanly) {
    start();
    EXPECT_EQ(sAsk("!"), "0");
    EXPECT_TRUE(sim->clientConnected());
    vLoad(1000);
    EXPECT_EQ(sAsk("MA0"), "MA");
    client->vClose();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The simulator notices the hang-up on its own, a little later, so the test polls in real time
    // for up to 2 s.
    while (sim->clientConnected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(sim->clientConnected());
    // The move of 1000 steps needs 2 s and so ends while no client is there.
    advance(5.0); // the completion message goes to nobody
    std::this_thread::sleep_for(std::chrono::milliseconds(30));

    client = std::make_unique<TIscLineClient>(sim->deviceName());
    // The move went on without a client: the counter is at its target, and the new client must not
    // receive the old completion message.
    EXPECT_EQ(sAsk("!F"), "1000,0");
    EXPECT_EQ(printable(client->sReadQuiet()), "");

    const std::string first = sim->deviceName();
    client.reset();
    sim->stop();
    EXPECT_FALSE(sim->running());
    // Stopping twice is allowed, and a start may follow.
    sim->stop();
    sim->start();
    client = std::make_unique<TIscLineClient>(sim->deviceName());
    EXPECT_EQ(sAsk("!F"), "1000,0"); // the controllers keep their state
}

} // namespace
