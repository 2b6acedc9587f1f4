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

extern char** environ;

namespace {

using namespace iscsim;
using iscsim::sPrintable;
using iscsim_test::TIscLineClient;

TIscSimulatorConfig networkOf(std::initializer_list<std::pair<int, char>> addresses) {
    TIscSimulatorConfig config;
    config.controllers.clear();
    for (const auto& [address, group] : addresses) {
        TIscControllerConfig c;
        c.iAddress = address;
        c.cGroup = group;
        config.controllers.push_back(c);
    }
    return config;
}

class IscSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override { lx::setTickSource(&clock); }
    void TearDown() override {
        client.reset();
        sim.reset();
        lx::setTickSource(nullptr);
    }
    void vStart(TIscSimulatorConfig config = {}) {
        sim = std::make_unique<TIscSimulator>(std::move(config));
        sim->vStart();
        client = std::make_unique<TIscLineClient>(sim->sDeviceName());
        ASSERT_TRUE(client->bOpen()) << sim->sDeviceName();
    }
    void vAdvance(double seconds) {
        clock.advance(seconds);
        sim->vWake();
    }
    // The reply text of one exchange (check sum and carriage return checked and dropped).
    std::string sAsk(const std::string& text) {
        const std::string line = client->sExchange(text);
        EXPECT_TRUE(line.size() >= 2 && line.back() == '\r') << text << " -> " << sPrintable(line);
        if (line.size() < 2)
            return line;
        EXPECT_TRUE(bIscCheckSumOk(line.substr(0, line.size() - 1))) << sPrintable(line);
        return line.substr(0, line.size() - 2);
    }
    // Speed 1000 steps/s from standstill, 1000 steps/s^2: a move of d >= 1000 steps takes d/1000 + 1 s.
    void vLoad(long distance) { ASSERT_EQ(sAsk("DS0,0,10,100," + std::to_string(distance)), "YDS0"); }

    lx::ManualTickSource clock;
    std::unique_ptr<TIscSimulator> sim;
    std::unique_ptr<TIscLineClient> client;
};

TEST_F(IscSimulatorTest, AnswersTheFramingExamplesByteForByte) {
    vStart();
    client->vWrite(std::string("\x21\x21\x0D"));
    EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable("00\r")); // status 0, check sum '0'
    client->vWrite(std::string("\x21\x46\x67\x0D"));
    EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable("0,0,\r"));
    client->vWrite(std::string("FA100\x38\x0D"));
    EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable("YFA`\r"));
    EXPECT_EQ(sPrintable(client->sExchange("!F")), sPrintable(sIscFrame("100,0")));
    EXPECT_EQ(sim->channelState(0, 'A').lCounter, 100);
}

TEST_F(IscSimulatorTest, EchoesAddressedFramesAndAddsTheAddressPart) {
    vStart(networkOf({{3, 'B'}}));
    client->vWrite("$3!x\r");
    EXPECT_EQ(sPrintable(client->sReadBytes(5)), sPrintable("$3!x\r"));
    EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable(sIscFrame("3B0")));
    const std::string frame = sIscFrame("$3FA100");
    client->vWrite(frame);
    EXPECT_EQ(sPrintable(client->sReadBytes(frame.size())), sPrintable(frame));
    EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable(sIscFrame("3BYFA")));
    // Error replies start with "?" without the address part.
    client->vWrite(sIscFrame("$3IA99"));
    EXPECT_EQ(sPrintable(client->sReadQuiet()), sPrintable(sIscFrame("$3IA99") + sIscFrame("?3")));
}

TEST_F(IscSimulatorTest, AnswersEachErrorWithItsNumber) {
    vStart();
    struct Case {
        std::string frame;
        const char* reply;
    };
    const Case cases[] = {
        {"FA1009\r", "?1"}, // check sum wrong
        {sIscFrame("XY"), "?2"},
        {sIscFrame("FC1"), "?2"},
        {sIscFrame("K1"), "?2"},
        {sIscFrame(""), "?2"},
        {sIscFrame("IA16"), "?3"},
        {sIscFrame("IA-1"), "?3"},
        {sIscFrame("IA"), "?3"},
        {sIscFrame("FA"), "?3"},
        {sIscFrame("FA2147483648"), "?3"},
        {sIscFrame("MA0"), "?8"}, // no record yet
        {sIscFrame("MA255"), "?3"},
        {sIscFrame("DS0,1,2,3"), "?8"},
        {sIscFrame("DS0,0,10,100,x"), "?8"},
        {sIscFrame("DS255,0,10,100,100"), "?3"},
        {sIscFrame("DS0,0,10,0,100"), "?3"},    // speed 0
        {sIscFrame("DS0,0,0,100,100"), "?3"},   // acceleration 0
        {sIscFrame("DS0,0,10,4001,100"), "?3"}, // 40010 steps/s
        {sIscFrame("DS0,-1,10,100,100"), "?3"},
        {sIscFrame("DS1,0,10,100,0"), "YDS1"},
        {sIscFrame("HA1"), "?3"}, // a reference run without travel
        {sIscFrame("GA1"), "?13"},
        {sIscFrame("GB1"), "?23"},
        {std::string(300, 'A') + "\r", "?7"},
        {sIscFrame("!"), "0"}, // the line works after an overflow
    };
    for (const Case& c : cases) {
        client->vWrite(c.frame);
        EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable(sIscFrame(c.reply))) << sPrintable(c.frame);
    }
    EXPECT_EQ(sPrintable(client->sReadQuiet()), "");
}

TEST_F(IscSimulatorTest, RefusesStartsOfARunningOrDisabledChannel) {
    vStart();
    vLoad(5000);
    EXPECT_EQ(sAsk("MA0"), "MA");
    EXPECT_EQ(sAsk("MA0"), "?10");
    EXPECT_EQ(sAsk("MB0"), "MB");
    EXPECT_EQ(sAsk("MB0"), "?20");
    EXPECT_EQ(sAsk("!"), "3");
    EXPECT_EQ(sAsk("K"), "YK");
    sim->vSetEnabled(0, 'A', false);
    sim->vSetEnabled(0, 'B', false);
    EXPECT_EQ(sAsk("MA0"), "?11");
    EXPECT_EQ(sAsk("MB0"), "?21");
}

TEST_F(IscSimulatorTest, MovesTheCounterOverTimeAndReportsTheEnd) {
    vStart();
    EXPECT_EQ(sAsk("IA5"), "YIA");
    vLoad(2000);
    EXPECT_EQ(sAsk("MA0"), "MA");
    EXPECT_EQ(sAsk("!"), "1");
    EXPECT_EQ(sim->channelState(0, 'A').iCurrent, 5);
    vAdvance(1.0); // end of the ramp: 500 steps
    EXPECT_EQ(sAsk("!F"), "500,0");
    EXPECT_DOUBLE_EQ(sim->channelState(0, 'A').dSpeed, 1000.0);
    vAdvance(1.0);
    EXPECT_EQ(sAsk("!F"), "1500,0");
    vAdvance(1.0);
    EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable(sIscFrame("RA"))); // the completion message
    EXPECT_EQ(sAsk("!"), "0");
    EXPECT_EQ(sAsk("!F"), "2000,0");

    // Relative moves go both ways; absolute moves go to the counter value once referenced.
    vLoad(-2500);
    EXPECT_EQ(sAsk("MB0"), "MB");
    vAdvance(3.5);
    EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable(sIscFrame("RB")));
    EXPECT_EQ(sAsk("!F"), "2000,-2500");
    EXPECT_EQ(sAsk("FRB"), "YFRB");
    EXPECT_EQ(sAsk("FB0"), "YFB");
    vLoad(1000);
    EXPECT_EQ(sAsk("GB0"), "GB");
    vAdvance(2.0);
    EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable(sIscFrame("RB")));
    EXPECT_EQ(sAsk("!F"), "2000,1000");
    EXPECT_DOUBLE_EQ(sim->channelState(0, 'B').dPosition, -1500.0);
    // A move of no length ends at once without a completion message.
    vLoad(1000);
    EXPECT_EQ(sAsk("GB0"), "GB");
    EXPECT_EQ(sAsk("!"), "0");
    EXPECT_EQ(sPrintable(client->sReadQuiet()), "");
}

TEST_F(IscSimulatorTest, StopsAtOnceOrRampsDown) {
    vStart();
    vLoad(100000);
    EXPECT_EQ(sAsk("MA0"), "MA");
    EXPECT_EQ(sAsk("MB0"), "MB");
    vAdvance(2.0);
    EXPECT_EQ(sAsk("K"), "YK"); // both channels, no ramp, no completion message
    EXPECT_EQ(sAsk("!"), "0");
    EXPECT_EQ(sAsk("!F"), "1500,1500");
    EXPECT_EQ(sPrintable(client->sReadQuiet()), "");

    EXPECT_EQ(sAsk("MA0"), "MA");
    vAdvance(2.0);
    EXPECT_EQ(sAsk("ZA"), "YZA");
    EXPECT_EQ(sAsk("!"), "1"); // ramping down
    vAdvance(0.5);
    EXPECT_EQ(sAsk("!F"), "3375,1500");
    vAdvance(0.5);
    EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable(sIscFrame("RA")));
    EXPECT_EQ(sAsk("!F"), "3500,1500");
    EXPECT_EQ(sAsk("ZC"), "YZC"); // standing channels: nothing to stop
    EXPECT_EQ(sPrintable(client->sReadQuiet()), "");
}

TEST_F(IscSimulatorTest, ReferenceRunsFindTheSwitchOrReportItMissing) {
    TIscSimulatorConfig config;
    config.controllers[0].a.lReferenceSwitch = -300;
    config.controllers[0].b.lReferenceSwitch = 300;
    vStart(config);
    EXPECT_EQ(sAsk("FA777"), "YFA");
    vLoad(-5000);
    EXPECT_EQ(sAsk("HA0"), "HA");
    vAdvance(1.5); // 300 steps: a triangle of 1.1 s
    EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable(sIscFrame("RA")));
    EXPECT_EQ(sAsk("!F"), "0,0"); // the counter is 0 at the switch
    EXPECT_TRUE(sim->channelState(0, 'A').bReferenceOk);
    EXPECT_DOUBLE_EQ(sim->channelState(0, 'A').dPosition, -300.0);

    // Channel B runs the other way of its switch: the whole travel, then the error.
    EXPECT_EQ(sAsk("HIB0"), "HIB");
    vAdvance(6.0);
    EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable(sIscFrame("?22")));
    EXPECT_FALSE(sim->channelState(0, 'B').bReferenceOk);
    EXPECT_EQ(sAsk("!F"), "0,-5000");
    EXPECT_EQ(sAsk("GB0"), "?23");
}

struct MisbehaviourCase {
    EIscMisbehaviour kind;
    std::string reply; // the bytes that come back for FA100
};

void PrintTo(const MisbehaviourCase& c, std::ostream* os) {
    *os << cpMisbehaviourName(c.kind);
}

class IscMisbehaviourTest : public IscSimulatorTest,
                            public ::testing::WithParamInterface<MisbehaviourCase> {};

TEST_P(IscMisbehaviourTest, ChangesTheNextReplyOnly) {
    vStart();
    sim->vSetMisbehaviour({GetParam().kind, 1, 1500});
    client->vWrite(sIscFrame("FA100"));
    EXPECT_EQ(sPrintable(client->sReadQuiet(500)), sPrintable(GetParam().reply));
    EXPECT_EQ(sim->channelState(0, 'A').lCounter, 100); // the command itself was carried out
    vAdvance(2.0);                                      // late bytes come out
    client->sReadQuiet();
    EXPECT_EQ(sAsk("!F"), "100,0");
}

INSTANTIATE_TEST_SUITE_P(Kinds, IscMisbehaviourTest,
                         ::testing::Values(MisbehaviourCase{EIscMisbehaviour::Silence, ""},
                                           MisbehaviourCase{EIscMisbehaviour::CutReply, "YFA"},
                                           MisbehaviourCase{EIscMisbehaviour::WrongCheckSum, "YFAa\r"},
                                           MisbehaviourCase{EIscMisbehaviour::WrongLetters, sIscFrame("XFA")},
                                           MisbehaviourCase{EIscMisbehaviour::CompletionInExchange,
                                                            "YFA`\r" + sIscFrame("RA")},
                                           MisbehaviourCase{EIscMisbehaviour::LateBytes, "Y"}),
                         [](const auto& info) { return std::string(cpMisbehaviourName(info.param.kind)); });

TEST_F(IscSimulatorTest, LateBytesFollowWhenTheirTimeHasCome) {
    vStart();
    sim->vSetMisbehaviour({EIscMisbehaviour::LateBytes, -1, 1500});
    client->vWrite(sIscFrame("FA100"));
    EXPECT_EQ(client->sReadQuiet(), "Y");
    vAdvance(1.0);
    EXPECT_EQ(client->sReadQuiet(), "");
    vAdvance(0.5);
    EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable("FA`\r"));
}

TEST_F(IscSimulatorTest, MisbehavesOnEveryReplyUntilChanged) {
    vStart(networkOf({{1, 'A'}}));
    sim->vSetMisbehaviour({EIscMisbehaviour::CutReply, -1, 0});
    for (int i = 0; i < 3; ++i) {
        client->vWrite(sIscFrame("$1!"));
        // The echo stays whole; the reply loses its end.
        EXPECT_EQ(sPrintable(client->sReadQuiet()), sPrintable(sIscFrame("$1!") + "1A0"));
    }
    sim->vSetMisbehaviour({EIscMisbehaviour::Silence, -1, 0});
    client->vWrite(sIscFrame("$1!"));
    EXPECT_EQ(client->sReadQuiet(100), "");
    sim->vSetMisbehaviour({});
    client->vWrite(sIscFrame("$1!"));
    EXPECT_EQ(sPrintable(client->sReadQuiet()), sPrintable(sIscFrame("$1!") + sIscFrame("1A0")));
}

TEST_F(IscSimulatorTest, RunsANetworkOfControllers) {
    vStart(networkOf({{4, 'A'}, {7, 'B'}}));
    const auto exchange = [&](const std::string& text) {
        client->vWrite(sIscFrame(text));
        return sPrintable(client->sReadQuiet());
    };
    // Network commands travel unaddressed and without echo; addressing only while closed.
    EXPECT_EQ(exchange("NI1A"), sPrintable(sIscFrame("?100")));
    EXPECT_EQ(exchange("NC"), sPrintable(sIscFrame("YNC")));
    EXPECT_FALSE(sim->bNetworkStarted());
    EXPECT_EQ(exchange("NI9A"), sPrintable(sIscFrame("?100"))); // 9 and 10 do not fit
    EXPECT_EQ(exchange("NI1A"), sPrintable(sIscFrame("NI2")));
    EXPECT_EQ(sim->iControllerAddress(0), 1);
    EXPECT_EQ(sim->iControllerAddress(1), 2);
    EXPECT_EQ(exchange("$2NN5C"), sPrintable(sIscFrame("$2NN5C") + sIscFrame("2AYNN")));
    EXPECT_EQ(exchange("NNxA"), sPrintable(sIscFrame("?100")));
    EXPECT_EQ(exchange("NS"), sPrintable(sIscFrame("YNS")));
    EXPECT_EQ(exchange("$2NN6C"), sPrintable(sIscFrame("$2NN6C"))); // address 2 is gone: echo only
    EXPECT_EQ(exchange("$5NN6C"), sPrintable(sIscFrame("$5NN6C") + sIscFrame("?100")));

    EXPECT_EQ(exchange("$5FB42"), sPrintable(sIscFrame("$5FB42") + sIscFrame("5CYFB")));
    EXPECT_EQ(exchange("$1FB7"), sPrintable(sIscFrame("$1FB7") + sIscFrame("1AYFB")));
    EXPECT_EQ(exchange("$5!F"), sPrintable(sIscFrame("$5!F") + sIscFrame("5C0,42")));
    EXPECT_EQ(exchange("!F"), sPrintable(sIscFrame("0,7"))); // unaddressed: the first controller
    EXPECT_EQ(sim->channelState(1, 'B').lCounter, 42);

    // A group frame reaches every controller of the group and gets no reply.
    EXPECT_EQ(exchange("DS0,0,10,100,5000"), sPrintable(sIscFrame("YDS0")));
    EXPECT_EQ(exchange("$5DS0,0,10,100,5000"),
              sPrintable(sIscFrame("$5DS0,0,10,100,5000") + sIscFrame("5CYDS0")));
    EXPECT_EQ(exchange("$1MA0"), sPrintable(sIscFrame("$1MA0") + sIscFrame("1AMA")));
    EXPECT_EQ(exchange("$5MA0"), sPrintable(sIscFrame("$5MA0") + sIscFrame("5CMA")));
    vAdvance(1.0);
    EXPECT_EQ(exchange("$AZA"), sPrintable(sIscFrame("$AZA")));
    EXPECT_TRUE(sim->channelState(1, 'A').bRunning); // group C was not meant
    EXPECT_EQ(exchange("$CK"), sPrintable(sIscFrame("$CK")));
    EXPECT_FALSE(sim->channelState(1, 'A').bRunning);
    EXPECT_TRUE(sim->channelState(0, 'A').bRunning); // ramping down

    // Completion messages carry the address part of the controller addressed last.
    vAdvance(1.0);
    EXPECT_EQ(sPrintable(client->sReadLine()), sPrintable(sIscFrame("1ARA")));
}

TEST_F(IscSimulatorTest, TakesTheDriverInitialisationSequence) {
    vStart(networkOf({{3, 'B'}}));
    for (const char* text : {"NC", "NI1A", "NC", "NS"})
        client->vWrite(sIscFrame(text));
    EXPECT_EQ(sPrintable(client->sReadQuiet()),
              sPrintable(sIscFrame("YNC") + sIscFrame("NI1") + sIscFrame("YNC") + sIscFrame("YNS")));
    client->vWrite(sIscFrame("$1!"));
    EXPECT_EQ(sPrintable(client->sReadQuiet()), sPrintable(sIscFrame("$1!") + sIscFrame("1A0")));
}

TEST_F(IscSimulatorTest, RecordsEveryFrameInOrderWithItsTime) {
    vStart();
    sAsk("!");
    vAdvance(2.5);
    client->vWrite("FA1009\r");
    client->sReadLine();
    client->vWrite(sIscFrame("!") + sIscFrame("!F")); // the second frame does not wait for its reply
    client->sReadQuiet();
    const auto frames = sim->receivedFrames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].sFrame, "!!");
    EXPECT_TRUE(frames[0].bCheckSumOk);
    EXPECT_EQ(frames[0].sReply, "00\r");
    EXPECT_EQ(frames[0].iController, 0);
    EXPECT_DOUBLE_EQ(frames[0].dTime, 0.0);
    EXPECT_EQ(frames[1].sFrame, "FA1009");
    EXPECT_FALSE(frames[1].bCheckSumOk);
    EXPECT_DOUBLE_EQ(frames[1].dTime, 2.5);
    EXPECT_FALSE(frames[2].bOverlapped);
    EXPECT_TRUE(frames[3].bOverlapped);
    sim->vClearReceivedFrames();
    EXPECT_TRUE(sim->receivedFrames().empty());
}

TEST_F(IscSimulatorTest, FramesOfTwoProcessesDoNotInterleaveUnderTheirLock) {
    vStart();
    char lockPath[] = "/tmp/iscsim-lock-XXXXXX";
    const int lockFd = mkstemp(lockPath);
    ASSERT_GE(lockFd, 0);
    close(lockFd);
    constexpr int kRounds = 25;
    pid_t pids[2];
    const char* channels[2] = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
        const std::string device = sim->sDeviceName();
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
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    unlink(lockPath);

    const auto frames = sim->receivedFrames();
    ASSERT_EQ(frames.size(), 2u * 3u * kRounds);
    int perChannel[2] = {0, 0};
    for (const TIscReceivedFrame& frame : frames) {
        EXPECT_TRUE(frame.bCheckSumOk) << sPrintable(frame.sFrame);
        EXPECT_FALSE(frame.bOverlapped) << sPrintable(frame.sFrame);
        EXPECT_NE(frame.sReply.substr(0, 1), "?") << sPrintable(frame.sFrame);
        if (frame.sFrame[0] == 'I')
            ++perChannel[frame.sFrame[1] == 'B'];
    }
    EXPECT_EQ(perChannel[0], kRounds);
    EXPECT_EQ(perChannel[1], kRounds);
}

TEST_F(IscSimulatorTest, FollowsTheClientAndStopsCleanly) {
    vStart();
    EXPECT_EQ(sAsk("!"), "0");
    EXPECT_TRUE(sim->bClientConnected());
    vLoad(1000);
    EXPECT_EQ(sAsk("MA0"), "MA");
    client->vClose();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (sim->bClientConnected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(sim->bClientConnected());
    vAdvance(5.0); // the completion message goes to nobody
    std::this_thread::sleep_for(std::chrono::milliseconds(30));

    client = std::make_unique<TIscLineClient>(sim->sDeviceName());
    EXPECT_EQ(sAsk("!F"), "1000,0");
    EXPECT_EQ(sPrintable(client->sReadQuiet()), "");

    const std::string first = sim->sDeviceName();
    client.reset();
    sim->vStop();
    EXPECT_FALSE(sim->bRunning());
    sim->vStop();
    sim->vStart();
    client = std::make_unique<TIscLineClient>(sim->sDeviceName());
    EXPECT_EQ(sAsk("!F"), "1000,0"); // the controllers keep their state
}

} // namespace
