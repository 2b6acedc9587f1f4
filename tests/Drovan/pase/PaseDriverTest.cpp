// The Pase driver against the simulated controller on a pseudo-terminal: the bytes of each
// command, the replies and their errors, the waits with their deadlines, the reference runs of
// both controller programs, the outputs, the trigger, and the misbehaviour matrix.
#include "Drovan/pase/Pasedrv.h"
#include "platform/Loader.h"
#include "platform/MessageHook.h"
#include "tests/Drovan/pase/PaseTestSupport.h"
#include "tests/support/ExpectError.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <tuple>

namespace {

using pasesim::PaseMisbehaviourKind;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::thrownMessage;

constexpr unsigned long kDevice = 0x9000000;

class PaseDriverTest : public pasetest::PaseLineTest {
protected:
    TPaseMotorDriver& driver(const std::map<std::string, std::string>& changes = {}, double maxSpeed = 20) {
        line();
        const std::string file =
            dir.write("driver" + std::to_string(drivers_++) + ".ini", pasetest::driverKeys(1, changes));
        TPaseMotorDriver& d = adopt(std::make_unique<TPaseMotorDriver>(maxSpeed));
        d.InitInstance(const_cast<char*>(file.c_str()), 1);
        d.Init();
        line().commands();
        return d;
    }
    void misbehave(PaseMisbehaviourKind kind, int count = -1, int lateMs = 1500) {
        line().sim().setMisbehaviour({kind, count, lateMs});
    }

    // Kept until the line stops: its simulator may read the trigger pin through it.
    plat::Library inpout;

private:
    int drivers_ = 0;
};

TEST_F(PaseDriverTest, InitReadsBothStatusWordsAndTakesTheReference) {
    config.a.referenced = config.b.referenced = true;
    line();
    TPaseMotorDriver& d = adopt(std::make_unique<TPaseMotorDriver>(20));
    const std::string file = dir.write("d.ini", pasetest::driverKeys(1));
    d.InitInstance(const_cast<char*>(file.c_str()), 1);
    d.Init();
    EXPECT_THAT(line().commands(), ElementsAre("b;", "a;"));
    EXPECT_EQ(d.ulGetReferenceOk(), 1u);
    // Bit 0x10000 of the word brings bit 0x8 with it.
    EXPECT_EQ(static_cast<unsigned long>(d.GetStatusFlagA()) & 0x10008UL, 0x10008UL);
}

TEST_F(PaseDriverTest, CommandsGoOutAsLetterSignedValueAndSemicolon) {
    TPaseMotorDriver& d = driver({{"SPEED_100PERCENT", "40"}});
    EXPECT_EQ(d.SetSpeedA(50.0), 0); // 50 % of 20 units/s with 100 % at 40: 25
    EXPECT_EQ(d.SetAccelerationB(30), 0);
    EXPECT_EQ(d.SetOutput(2, 1), 0);
    EXPECT_EQ(d.GetOutputValue(2), 4);
    EXPECT_EQ(d.GetOutputValue(3), 0);
    EXPECT_EQ(d.GetOutputValue(40), 0); // beyond the register: no shift, no output
    EXPECT_EQ(d.StopB(), 0);
    EXPECT_EQ(d.MoveToA(-35, 50.0, 20), 0);
    EXPECT_THAT(line().commands(), ElementsAre("f+25;", "i+30;", "w+32;", "r;", "f+25;", "j+20;", "q-35;"));
    EXPECT_EQ(line().sim().outputs(), 4u);
    EXPECT_EQ(d.GetSpeedA(), 25.0);
    EXPECT_EQ(d.GetAccelerationB(), 30);
}

TEST_F(PaseDriverTest, HighResolutionSpeedsAreHundredthsOfAPercent) {
    config.highResSpeed = true;
    TPaseMotorDriver& d = driver({{"SPEED_100PERCENT", "40"}, {"SPEED_PERCENT_HIGHRES", "1"}});
    EXPECT_EQ(d.SetSpeedA(50.0), 0);
    EXPECT_THAT(line().commands(), ElementsAre("f+2500;"));
    EXPECT_DOUBLE_EQ(d.GetSpeedA(), 25.0);
}

TEST_F(PaseDriverTest, PositionsAndTheirTime) {
    TPaseMotorDriver& d = driver();
    EXPECT_EQ(d.MoveToB(1200, 100, 100), 0);
    d.WaitUntilEnd();
    EXPECT_EQ(d.GetPosB(), 1200);
    const double before = TExactDateTime::CurrentDateTime();
    EXPECT_EQ(d.GetPosA(), 0);
    EXPECT_GE(d.dGetTimeOfGetPosition(), before);
}

TEST_F(PaseDriverTest, ARejectedCommandRaisesTheControllerErrorWithBothTexts) {
    TPaseMotorDriver& d = driver();
    line().sim().setNextError('q', 8);
    const std::string message = thrownMessage([&] { d.MoveToA(100, 10, 10); }, kDevice + 8);
    EXPECT_EQ(message, "Parameter out of the limits\nOut: q+100;\nIn: E+8;");
    // Without messages the code comes back instead.
    d.SetShowMessage(0);
    line().sim().setNextError('q', 8);
    EXPECT_EQ(d.MoveToA(100, 10, 10), 8);
    line().sim().setNextError('s', 0); // 'E+0;' counts as error 1
    EXPECT_EQ(d.StopA(), 1);
    EXPECT_STREQ(d.cpGetErrorText(), "Unknown command");
}

TEST_F(PaseDriverTest, ARejectedQueryRaisesEvenWithoutMessagesAndGivesNoValue) {
    TPaseMotorDriver& d = driver();
    d.SetShowMessage(0);
    line().sim().setNextError('d', 8);
    EXPECT_EQ(testsupport::thrownCode([&] { d.GetPosA(); }), kDevice + 8);
    misbehave(PaseMisbehaviourKind::NonDigits, 1); // 'b+25A;'
    EXPECT_EQ(thrownMessage([&] { d.GetStatusFlagA(); }, kDevice + 100).substr(0, 23),
              "Error getting parameter");
}

TEST_F(PaseDriverTest, AnOpenSafetyContactAsksTheOperator) {
    TPaseMotorDriver& d = driver();
    plat::MessageAnswer answer = plat::MessageAnswer::Yes;
    std::string asked;
    const auto previous =
        plat::setMessageHook([&](const std::string& caption, const std::string& text, auto) {
            asked = caption + ": " + text;
            return answer;
        });
    line().sim().setNextError('s', 16);
    EXPECT_EQ(d.StopA(), 0);
    EXPECT_EQ(asked, "Sicherkontakt offen: Sicherheitskontakt bitte schließen. Messung Fortsetzen?");
    EXPECT_EQ(d.ulGetError(), 0u);
    // A query confirmed by the operator asks the controller again.
    line().sim().setNextError('c', 16);
    EXPECT_EQ(d.GetPosB(), 0);
    answer = plat::MessageAnswer::No;
    line().sim().setNextError('s', 16);
    EXPECT_EQ(testsupport::thrownCode([&] { d.StopA(); }), kDevice + 16);
    plat::setMessageHook(previous);
}

TEST_F(PaseDriverTest, OutputNumbersOutsideTheRegisterAreRefused) {
    TPaseMotorDriver& d = driver();
    EXPECT_EQ(thrownMessage([&] { d.SetOutput(6, 1); }, kDevice), "Invalid output number: 6");
    EXPECT_EQ(thrownMessage([&] { d.SetOutput(-1, 1); }, kDevice), "Invalid output number: -1");
    EXPECT_TRUE(line().commands().empty());
}

TEST_F(PaseDriverTest, ConfigurationErrors) {
    line();
    const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
        {{{"SPEED_100PERCENT", "0"}}, "entry 'MOTORDRIVER1-SPEED_100PERCENT': invalid value"},
        {{{"POSITIONMODE", "1"}, {"TRIGGER_ACTIVE", "0"}}, "No Trigger available"},
    };
    for (const auto& [changes, text] : cases) {
        const std::string file = dir.write("bad.ini", pasetest::driverKeys(1, changes));
        TPaseMotorDriver d(20);
        EXPECT_THAT(
            thrownMessage([&] { d.InitInstance(const_cast<char*>(file.c_str()), 1); }, lx::kErrConfig),
            HasSubstr(text));
    }
}

// Reference runs of the newer controller program: the reference-found bit ends the run; an axis
// that stands without it gets one more reference command, then the run has failed.
TEST_F(PaseDriverTest, ReferenceRunFindsTheSwitch) {
    config.a.referenceSwitch = -3000;
    TPaseMotorDriver& d = driver();
    EXPECT_EQ(d.RefA(), 0);
    EXPECT_EQ(line().sim().channelState('A').counter, 0);
    EXPECT_TRUE(line().sim().channelState('A').referenced);
}

TEST_F(PaseDriverTest, ReferenceRunWithoutSwitchGivesUpAfterTwoCommands) {
    config.a.switchMissing = config.b.switchMissing = true;
    TPaseMotorDriver& d = driver();
    for (const auto& [ref, command, code] :
         {std::tuple{&TPaseMotorDriver::RefA, "o;", 7}, std::tuple{&TPaseMotorDriver::RefB, "n;", 6}}) {
        EXPECT_EQ((d.*ref)(), code);
        const auto commands = line().commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string(command)), 2);
    }
}

TEST_F(PaseDriverTest, OlderControllerProgramsEndTheRunWithTheReferenceRunBit) {
    config.spsVersionDate = 20050101;
    config.a.referenceSwitch = 200; // over before the first status read
    config.b.referenceSwitch = 40000;
    TPaseMotorDriver& d = driver({{"SPSVersionDate", "20050101"}});
    for (auto [ref, channel] :
         {std::pair{&TPaseMotorDriver::RefB, 'B'}, std::pair{&TPaseMotorDriver::RefA, 'A'}}) {
        SCOPED_TRACE(channel);
        const unsigned long start = clock.ticks();
        try {
            EXPECT_EQ((d.*ref)(), 0);
        } catch (unsigned long) {
            ADD_FAILURE() << lx::errorReport();
        }
        EXPECT_LT(clock.ticks() - start, 10000u);
        EXPECT_TRUE(line().sim().channelState(channel).referenced);
        EXPECT_FALSE(line().sim().channelState(channel).running);
    }
}

// Waits for motions that never end run into their deadlines and fail with their codes.
TEST_F(PaseDriverTest, EndlessMotionsEndInTheirDeadlines) {
    config.spsVersionDate = 20050101;
    TPaseMotorDriver& old = driver({{"SPSVersionDate", "20050101"}});
    misbehave(PaseMisbehaviourKind::EndlessMotion);
    struct Case {
        const char* name;
        std::function<void()> call;
        unsigned long code;
        unsigned long deadlineMs;
    };
    TPaseMotorDriver& d = driver();
    // The reference runs start the endless motions of both axes that the other waits meet.
    const Case cases[] = {
        {"RefA", [&] { d.RefA(); }, kDevice + 7, TPaseMotorDriver::kReferenceTimeoutMs},
        {"RefB old", [&] { old.RefB(); }, kDevice + 6, TPaseMotorDriver::kReferenceTimeoutMs},
        {"WaitUntilEnd", [&] { d.WaitUntilEnd(); }, kDevice + 200, TPaseMotorDriver::kWaitUntilEndMs},
        {"ShutDownB", [&] { d.ShutDownB(); }, kDevice + 200, TPaseMotorDriver::kShutDownTimeoutMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned long start = clock.ticks();
        EXPECT_EQ(testsupport::thrownCode(c.call), c.code) << lx::errorMessage();
        const unsigned long took = clock.ticks() - start;
        EXPECT_GE(took, c.deadlineMs);
        EXPECT_LT(took, c.deadlineMs + 5000);
    }
}

TEST_F(PaseDriverTest, WaitUntilEndWaitsForBothAxes) {
    TPaseMotorDriver& d = driver();
    d.MoveToA(400, 100, 100);
    d.MoveToB(2000, 100, 100);
    d.WaitUntilEnd();
    EXPECT_FALSE(line().sim().channelState('A').running);
    EXPECT_FALSE(line().sim().channelState('B').running);
    EXPECT_EQ(d.IsMovingA(), 0);
    EXPECT_EQ(d.IsTargetReachedB(), 1);
}

// A long move is waited for with few status polls, spaced by the rest of its way at the speed
// sent: the wait ends within one 20 ms poll of the end of the motion, which a probe of the same
// move finds on the simulator directly, and it sends one position query for its estimate.
TEST_F(PaseDriverTest, AWaitForALongMoveEndsNearItsEndWithFewPolls) {
    config.maxStepsPerSecond = 2000; // 100 % is the driver's maximum speed: 20 units/s, 100 steps each
    TPaseMotorDriver& d = driver();
    const auto countOf = [](const std::vector<std::string>& commands, const char* command) {
        return std::count(commands.begin(), commands.end(), command);
    };
    d.MoveToA(10000, 50, 100); // 1000 steps/s: about 10 s
    const double start = clock.seconds();
    while (line().sim().channelState('A').running)
        clock.advance(0.0005);
    const double motion = clock.seconds() - start;
    ASSERT_GT(motion, 9.9);
    d.MoveToA(0, 100, 100);
    d.WaitUntilEnd();

    d.MoveToA(10000, 50, 100);
    line().commands();
    const double waitStart = clock.seconds();
    d.WaitUntilEnd();
    const double waited = clock.seconds() - waitStart;
    const auto commands = line().commands();
    EXPECT_GE(waited, motion - 0.0005);
    EXPECT_LE(waited, motion + 0.021);
    EXPECT_FALSE(line().sim().channelState('A').running);
    // Polls every 20 ms would have sent some 500 of each status query.
    EXPECT_LT(countOf(commands, "b;"), 80);
    EXPECT_EQ(countOf(commands, "d;"), 1);
    // The estimate belongs to the move: a later wait without a new move asks no position.
    d.WaitUntilEnd();
    EXPECT_EQ(countOf(line().commands(), "d;"), 0);
}

// A move that never ends is waited for with pauses by its estimate, each cut to the rest of the
// 90 s: the wait fails with its code at its deadline and not later than one poll after it.
TEST_F(PaseDriverTest, APacedWaitKeepsItsDeadline) {
    config.maxStepsPerSecond = 2000;
    TPaseMotorDriver& d = driver();
    misbehave(PaseMisbehaviourKind::EndlessMotion);
    d.MoveToA(400000, 50, 100); // 400 s by its estimate
    const unsigned long start = clock.ticks();
    EXPECT_EQ(testsupport::thrownCode([&] { d.WaitUntilEnd(); }), kDevice + 200);
    EXPECT_GE(clock.ticks() - start, TPaseMotorDriver::kWaitUntilEndMs);
    EXPECT_LE(clock.ticks() - start, TPaseMotorDriver::kWaitUntilEndMs + 20);
}

// A stopped move is no estimate any more: the wait after the stop polls at once and every 20 ms.
TEST_F(PaseDriverTest, AStoppedMoveIsWaitedForWithoutItsEstimate) {
    config.maxStepsPerSecond = 2000;
    TPaseMotorDriver& d = driver();
    d.MoveToA(10000, 50, 100);
    clock.advance(1);
    d.StopA();
    line().commands();
    const double waitStart = clock.seconds();
    d.WaitUntilEnd();
    EXPECT_LT(clock.seconds() - waitStart, 1.0);
    EXPECT_FALSE(line().sim().channelState('A').running);
    const auto commands = line().commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "d;"), 0);
}

TEST_F(PaseDriverTest, AnOpenSafetyCircuitCountsAsStanding) {
    TPaseMotorDriver& d = driver();
    d.MoveToA(400000, 10, 10);
    EXPECT_EQ(d.IsMovingA(), 1);
    line().sim().setSafety(false);
    EXPECT_EQ(d.IsMovingA(), 0);
    TPaseMotorDriver& ignoring = driver({{"NoSafetyFlag", "1"}});
    EXPECT_EQ(ignoring.IsMovingA(), 1);
}

TEST_F(PaseDriverTest, StrokeCylinderAndInputs) {
    config.a.referenced = true;
    config.strokeSeconds = 0.5;
    TPaseMotorDriver& d = driver();
    line().sim().setInputs(5);
    EXPECT_EQ(d.StrokeDown(), 0);
    EXPECT_EQ(static_cast<unsigned long>(d.GetStatusFlagA()) & (paseFlagSTROKE_UP | paseFlagSTROKE_DOWN), 0u);
    clock.advance(0.6);
    EXPECT_EQ(static_cast<unsigned long>(d.GetStatusFlagA()) & paseFlagSTROKE_DOWN, paseFlagSTROKE_DOWN);
    EXPECT_EQ(d.GetInputStatus(), 5);
    EXPECT_EQ(d.StrokeUp(), 0);
    EXPECT_EQ(d.Clear(), 0);
    EXPECT_THAT(line().commands(), ElementsAre("x;", "b;", "b;", "x;", "w;", "z;"));
}

// The trigger line on the parallel port (through the inpout32.dll stand-in): the controller answers
// the rising edge with two replies, the first is the position of axis A.
TEST_F(PaseDriverTest, TriggeredPositionOfAxisA) {
    ASSERT_TRUE(inpout.open("inpout32.dll")) << inpout.lastErrorText();
    const auto peek = inpout.function<std::uint8_t (*)(std::uint16_t)>("inpoutsim_peek");
    const auto calls = inpout.function<const char* (*)()>("inpoutsim_calls");
    inpout.function<void (*)()>("inpoutsim_reset")();
    // Pin 2 of port 2 is bit 0 of register 0x378: its rising edges in the record of port writes.
    config.triggerEdges = [calls] {
        long edges = 0;
        int level = 0;
        for (const char* p = calls(); (p = std::strstr(p, "Out32(0x378,0x")) != nullptr; p += 14) {
            const int bit = static_cast<int>(std::strtol(p + 14, nullptr, 16)) & 0x01;
            edges += bit && !level;
            level = bit;
        }
        return edges;
    };
    TPaseMotorDriver& d = driver({{"POSITIONMODE", "1"},
                                  {"TRIGGER_LPT_PORT_NR", "2"},
                                  {"TRIGGER_LPT_PIN", "2"},
                                  {"TRIGGER_LPT_LIBRARY", "INPOUT32"}});
    d.MoveToA(700, 100, 100);
    d.WaitUntilEnd();
    line().commands();
    EXPECT_EQ(d.GetPosA(), 700);
    EXPECT_EQ(d.dGetTimeOfGetPosition(), d.dGetTimeOfTrigger());
    EXPECT_TRUE(line().commands().empty()); // nothing sent for a triggered reading
    EXPECT_EQ(peek(0x378) & 0x01, 0);
    EXPECT_EQ(d.GetPosA(), 700);
    // The late reply of a status query that ran out is on the line: it is no position.
    misbehave(PaseMisbehaviourKind::LateFirstByte, 1, 1500);
    EXPECT_EQ(testsupport::thrownCode([&] { d.GetStatusFlagA(); }), kDevice);
    clock.advance(1.0);
    line().sim().wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(d.GetPosA(), 700);
    // An earlier reply that comes after the edge, before the position, is passed over.
    d.GetStatusFlagA();
    misbehave(PaseMisbehaviourKind::StaleReply, 1, 500); // the status word again, then the position
    EXPECT_EQ(d.GetPosA(), 700);
    EXPECT_EQ(d.GetPosB(), 0);
    // A reply to the edge that is no position raises "Error getting parameter".
    misbehave(PaseMisbehaviourKind::NonDigits, 1);
    EXPECT_EQ(thrownMessage([&] { d.GetPosA(); }, kDevice + 100),
              "Error getting parameter\nOut: (Trigger)\nIn: d+70A;");
    EXPECT_EQ(peek(0x378) & 0x01, 0);
    EXPECT_EQ(d.GetPosA(), 700);
}

// The drivers of both axes share the line and the named mutex: from two threads at once their
// exchanges never mix, so every command arrives whole and every reply is its own.
TEST_F(PaseDriverTest, TwoDriversOnOneLineFromTwoThreads) {
    TPaseMotorDriver& a = driver();
    TPaseMotorDriver& b = driver();
    EXPECT_EQ(TMotorDriver::SerialPorts.size(), 1u);
    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    const auto run = [&](TPaseMotorDriver& d, bool channelA) {
        try {
            for (int i = 0; i < kRounds; ++i) {
                const long speed = 10 + i % 50;
                if ((channelA ? d.SetSpeedA(speed) : d.SetSpeedB(speed)) != 0)
                    ++failures;
                if ((channelA ? d.GetSpeedA() : d.GetSpeedB()) != speed)
                    ++failures;
                channelA ? d.GetStatusFlagA() : d.GetStatusFlagB();
            }
        } catch (unsigned long) {
            ++failures;
        }
    };
    std::thread first(run, std::ref(a), true);
    std::thread second(run, std::ref(b), false);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0) << lx::errorReport();
    for (const auto& c : line().sim().receivedCommands())
        EXPECT_EQ(c.reply.substr(0, 1), c.command.substr(0, 1)) << c.command << " " << c.reply;
}

// Each misbehaviour of the controller ends the query or command in its defined result within
// its deadline; the next exchange on the line works again.
struct MisbehaviourCase {
    const char* name;
    PaseMisbehaviourKind kind;
    int lateMs;
    bool query;          // a status query, else a stop command
    unsigned long code;  // 0: success
    const char* message; // beginning of the message
};

void PrintTo(const MisbehaviourCase& c, std::ostream* os) {
    *os << c.name;
}

class PaseMisbehaviour : public PaseDriverTest, public testing::WithParamInterface<MisbehaviourCase> {};

TEST_P(PaseMisbehaviour, EndsInItsCodeWithinItsDeadline) {
    const MisbehaviourCase& c = GetParam();
    TPaseMotorDriver& d = driver();
    misbehave(c.kind, 1, c.lateMs);
    const unsigned long start = clock.ticks();
    const auto call = [&] {
        if (c.query)
            d.GetPosB();
        else
            d.StopA();
    };
    if (c.code == 0) {
        call();
    } else {
        EXPECT_THAT(thrownMessage(call, c.code), testing::StartsWith(c.message));
    }
    EXPECT_LE(clock.ticks() - start, 2100u);
    // Late bytes are out before the next exchange.
    clock.advance(6.0);
    line().sim().wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(d.GetPosB(), 0);
    EXPECT_EQ(d.StopA(), 0);
}

const MisbehaviourCase kMisbehaviourCases[] = {
    {"SilenceQuery", PaseMisbehaviourKind::Silence, 0, true, kDevice, "Timeout - Erstes Zeichen"},
    {"SilenceCommand", PaseMisbehaviourKind::Silence, 0, false, kDevice, "Timeout - Erstes Zeichen"},
    {"LateFirstByte", PaseMisbehaviourKind::LateFirstByte, 1500, true, kDevice, "Timeout - Erstes Zeichen"},
    {"LateButInTime", PaseMisbehaviourKind::LateFirstByte, 500, true, 0, ""},
    {"SmallGaps", PaseMisbehaviourKind::ByteGaps, 100, true, 0, ""},
    {"LongGapsQuery", PaseMisbehaviourKind::ByteGaps, 1500, true, kDevice + 100, "Error getting parameter"},
    {"LongGapsCommand", PaseMisbehaviourKind::ByteGaps, 1500, false, 0, ""},
    {"NoTerminatorQuery", PaseMisbehaviourKind::NoTerminator, 0, true, kDevice + 100,
     "Error getting parameter"},
    {"NoTerminatorCommand", PaseMisbehaviourKind::NoTerminator, 0, false, 0, ""},
    {"OverlongQuery", PaseMisbehaviourKind::Overlong, 0, true, kDevice + 100, "Error getting parameter"},
    {"StaleReplyInTime", PaseMisbehaviourKind::StaleReply, 500, true, 0, ""},
    {"StaleReplyLate", PaseMisbehaviourKind::StaleReply, 1500, true, kDevice, "Timeout - Erstes Zeichen"},
    {"NonDigits", PaseMisbehaviourKind::NonDigits, 0, true, kDevice + 100, "Error getting parameter"},
};

INSTANTIATE_TEST_SUITE_P(Line, PaseMisbehaviour, testing::ValuesIn(kMisbehaviourCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
