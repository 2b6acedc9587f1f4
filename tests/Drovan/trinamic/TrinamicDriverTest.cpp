// The TMCM-142 driver against a simulated module on the simulated CAN bus.
#include "Drovan/trinamic/TmclProtocol.h"
#include "Drovan/trinamic/TmclReply.h"
#include "Drovan/trinamic/TrinamicDrvTMCL.h"
#include "tests/Drovan/trinamic/TrinamicTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace tmcmsim {
void PrintTo(const TmclInstruction& i, std::ostream* os) {
    *os << "{" << i.instruction << ", " << i.type << ", " << i.value << "}";
}
} // namespace tmcmsim

namespace {

using testsupport::thrownMessage;
using trinamictest::Keys;
using Instruction = tmcmsim::TmclInstruction;

std::string hex(const pcansim::Frame& f) {
    std::string text;
    char byte[4];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", f.data[i]);
        text += byte;
    }
    return text;
}

class TrinamicDriverTest : public trinamictest::TrinamicTest {
protected:
    // A configured and initialised driver of axis 1.
    std::unique_ptr<TTrinamicDrvTMCM142TMCL_CANOpen> driver(const Keys& changes = {}, bool init = true) {
        auto d = std::make_unique<TTrinamicDrvTMCM142TMCL_CANOpen>();
        std::string file = keyFile(changes);
        d->InitInstance(file.data(), 1);
        if (init)
            d->Init();
        return d;
    }
    Instruction lastMove() {
        const auto all = node->instructions();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->instruction == tmcl::kMVP)
                return *it;
        return {};
    }
    // Runs the drivers' 20 ms poll until the module stands.
    void settle(TTrinamicDrvTMCL& d) { d.WaitWhileMoving(); }
};

TEST(TmclReply, MicrostepCodesAndReplyValues) {
    const long resolutions[] = {2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1};
    for (int code = 0; code < 12; ++code) {
        EXPECT_EQ(tmcl::microstepCode(resolutions[code]), code);
        EXPECT_EQ(tmcl::microstepResolution(code), resolutions[code]);
    }
    for (long bad : {0L, 3L, 4096L, -64L})
        EXPECT_EQ(tmcl::microstepCode(bad), -1) << bad;
    EXPECT_EQ(tmcl::microstepResolution(12), -1);
    EXPECT_EQ(tmcl::microstepResolution(-1), -1);

    long value = 0;
    EXPECT_TRUE(tmcl::replyValue(std::string("\x10\x27\x00\x00", 4), value));
    EXPECT_EQ(value, 10000);
    EXPECT_TRUE(tmcl::replyValue(std::string("\x00\x00\xff\xff\x55", 5), value));
    EXPECT_EQ(value, -65536);
    EXPECT_FALSE(tmcl::replyValue(std::string("\x10\x27\x00", 3), value));

    // Expedited answers keep their zero bytes; a segmented answer and other answers give none.
    struct Answer {
        unsigned char frame[8];
        std::string bytes;
        bool segmented;
    };
    const Answer answers[] = {
        {{0x43, 0x23, 0x10, 3, 0x10, 0x27, 0, 0}, std::string("\x10\x27\x00\x00", 4), false},
        {{0x4B, 0x23, 0x10, 3, 0x10, 0x27, 0, 0}, std::string("\x10\x27", 2), false},
        {{0x42, 0x23, 0x10, 3, 1, 2, 3, 4}, "\x01\x02\x03\x04", false},
        {{0x41, 0x23, 0x10, 3, 9, 0, 0, 0}, "", true},
        {{0x60, 0x23, 0x10, 3, 1, 2, 3, 4}, "", false},
    };
    for (const auto& a : answers) {
        bool segmented = true;
        EXPECT_EQ(tmcl::expeditedReplyBytes(a.frame, segmented), a.bytes) << int(a.frame[0]);
        EXPECT_EQ(segmented, a.segmented) << int(a.frame[0]);
    }
}

// One instruction: the 9-byte command in two segments, the status, the reply: ten frames, the
// least the object's protocol allows.
TEST_F(TrinamicDriverTest, AnInstructionIsTheCommandTheStatusAndTheReplyInTenFrames) {
    auto d = driver();
    node->presetParameter(tmcl::kReferenceSearchSpeed, 10000);
    recorder->clear();
    d->SetAxisParam(tmcl::kMaxPositioningSpeed, 1000);
    const auto r = recorder->requests();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(hex(r[0]), "21 23 10 01 09 00 00 00");
    EXPECT_EQ(hex(r[1]), "00 e8 03 00 00 00 04 05"); // value 1000, motor 0, type 4, SAP
    EXPECT_EQ(hex(r[2]), "1b 00 00 00 00 00 00 00"); // 0, 0, last segment
    EXPECT_EQ(hex(r[3]), "40 23 10 02 00 00 00 00");
    EXPECT_EQ(hex(r[4]), "40 23 10 03 00 00 00 00");
    EXPECT_EQ(recorder->frames(), 10u);
    EXPECT_EQ(node->parameter(tmcl::kMaxPositioningSpeed), 1000);

    EXPECT_EQ(d->lGetAxisParam(tmcl::kReferenceSearchSpeed), 10000); // reply 10 27 00 00
    node->presetParameter(tmcl::kActualPosition, -2);
    EXPECT_EQ(d->lGetAxisParam(tmcl::kActualPosition), -2);
    EXPECT_EQ(d->SetGlobalParam(66, 7), 0);
    EXPECT_EQ(d->lGetGlobalParam(66), 7);
}

// A module that answers the reply with a segmented upload: the upload it answered is continued
// with toggling segment requests, once, and nothing is left open on the module. Requests per
// instruction: the command (three), the status, the reply's initiate and its segments.
TEST_F(TrinamicDriverTest, ASegmentedReplyIsContinuedOnceAndLeavesNoUploadOpen) {
    auto d = driver();
    node->presetParameter(tmcl::kReferenceSearchSpeed, 10000);
    node->presetParameter(tmcl::kActualPosition, -2);
    const struct {
        int replyBytes;
        size_t segments;
    } cases[] = {{4, 0}, {5, 1}, {8, 2}, {64, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replyBytes);
        misbehave([&](auto& m) { m.replyLength = c.replyBytes; });
        recorder->clear();
        EXPECT_EQ(d->lGetAxisParam(tmcl::kReferenceSearchSpeed), 10000);
        const auto r = recorder->requests();
        ASSERT_EQ(r.size(), 5u + c.segments);
        EXPECT_EQ(recorder->frames(), 2 * r.size());
        EXPECT_EQ(hex(r[4]), "40 23 10 03 00 00 00 00"); // the reply's only initiate
        for (size_t i = 0; i < c.segments; ++i)
            EXPECT_EQ(r[5 + i].data[0], i % 2 ? 0x70 : 0x60) << i;
        EXPECT_FALSE(node->dictionary().transferOpen());
        EXPECT_TRUE(node->dictionary().abortsSeen().empty());
        EXPECT_EQ(d->lGetAxisParam(tmcl::kActualPosition), -2);
    }
    // A refused instruction's error code comes the same way.
    misbehave([](auto& m) {
        m.replyLength = 8;
        m.errorStatus = true;
    });
    EXPECT_EQ(thrownMessage([&] { d->lGetAxisParam(tmcl::kMaxPositioningSpeed); }, lx::kErrDevice),
              "TMCL instruction 6 (type 4, value 0) refused by the module (status 3, error 6)");
    EXPECT_FALSE(node->dictionary().transferOpen());
}

// Two modules on one adapter channel, driven from two threads: the named mutex keeps each
// instruction's five requests together, and every result belongs to its own module.
TEST_F(TrinamicDriverTest, TwoModulesOnOneChannelFromTwoThreadsKeepTheirInstructionsApart) {
    auto second = std::make_shared<tmcmsim::TmcmModuleNode>(2, mechanics());
    second->setClock([this] {
        clock.advance(0.0005);
        return clock.seconds();
    });
    pcansim::Bus::instance().attach(second);
    auto d1 = driver();
    auto d2 = driver({{"CAN-NodeId", "2"}});
    EXPECT_EQ(TMotorDriver::CANTransfers.size(), 1u);
    recorder->clear();
    constexpr int kRounds = 50;
    std::atomic<int> failures{0};
    auto run = [&](TTrinamicDrvTMCL& d, long base) {
        try {
            for (long i = 0; i < kRounds; ++i) {
                d.SetAxisParam(tmcl::kMaxPositioningSpeed, base + i);
                if (d.lGetAxisParam(tmcl::kMaxPositioningSpeed) != base + i)
                    ++failures;
            }
        } catch (unsigned long) {
            ++failures;
        }
    };
    std::thread t1(run, std::ref(*d1), 1000L), t2(run, std::ref(*d2), 5000L);
    t1.join();
    t2.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(node->parameter(tmcl::kMaxPositioningSpeed), 1000 + kRounds - 1);
    EXPECT_EQ(second->parameter(tmcl::kMaxPositioningSpeed), 5000 + kRounds - 1);
    const auto requests = recorder->requests();
    ASSERT_EQ(requests.size(), 2u * 2 * kRounds * 5);
    for (size_t i = 0; i < requests.size(); i += 5)
        for (size_t j = 1; j < 5; ++j)
            ASSERT_EQ(requests[i + j].id, requests[i].id) << "instruction at request " << i << " interleaved";
}

TEST_F(TrinamicDriverTest, InitSetsTheModuleUpAndLeavesZeroSettingsToTheModule) {
    node->presetParameter(tmcl::kReferenceSearchSpeed, 1234);
    node->presetParameter(tmcl::kMaxAcceleration, 4321);
    auto d = driver({{"CurrentRun", "1000"},
                     {"CurrentHold", "500"},
                     {"HOMINGSPEED-FAST", "0"},
                     {"HOMINGSPEED-SLOW", "2"},
                     {"HOMINGACCELERATION", "0"},
                     {"HOMINGMODE", "1"},
                     {"RightSwitchPolarity", "1"},
                     {"RightSwitchDisable", "1"}});
    const std::vector<Instruction> expected = {{5, 255, 0, 1},    {5, 27, 0, 5}, {5, 12, 0, 1}, {5, 13, 0, 0},
                                               {5, 14, 0, 0x28},  {5, 6, 0, 3},  {5, 7, 0, 1},  {6, 27, 0, 0},
                                               {5, 195, 0, 1280}, {5, 193, 0, 1}};
    EXPECT_EQ(node->instructions(), expected);
    EXPECT_DOUBLE_EQ(d->dGetStepsPerUnit(), 640.0);
    EXPECT_EQ(node->unlockValue(), 0x089F008Eu);
    EXPECT_EQ(node->parameter(tmcl::kReferenceSearchSpeed), 1234);

    // Homing with an acceleration of 0 leaves the module's as well.
    d->DoHoming();
    EXPECT_EQ(node->parameter(tmcl::kMaxAcceleration), 4321);
}

TEST_F(TrinamicDriverTest, AnUnlockedModuleKeepsItsValueAndTheHoldCurrentFollowsTheRunCurrent) {
    node->setUnlockValue(0x12345678);
    auto d = driver({{"CurrentRun", "2000"}, {"MICROSTEP_RESOLUTION", ""}});
    EXPECT_EQ(node->unlockValue(), 0x12345678u);
    EXPECT_EQ(node->parameter(tmcl::kRunCurrent), 6);
    EXPECT_EQ(node->parameter(tmcl::kStandbyCurrent), 6);
    EXPECT_DOUBLE_EQ(d->dGetStepsPerUnit(), 640.0); // the module's own 64 microsteps
}

struct ConfigCase {
    const char* name;
    Keys keys;
    const char* message;
};

TEST_F(TrinamicDriverTest, ConfigurationErrorsNameTheirValue) {
    const ConfigCase cases[] = {
        {"homing mode 4", {{"HOMINGMODE", "4"}}, "Invalid Homing mode (4)"},
        {"homing mode -1", {{"HOMINGMODE", "-1"}}, "Invalid Homing mode (-1)"},
        {"microsteps 3", {{"MICROSTEP_RESOLUTION", "3"}}, "Unsupported Microstep resolution (3)"},
        {"run current 30 mA", {{"CurrentRun", "30"}}, "Current value too low (30 mA)"},
        {"hold current 10 mA",
         {{"CurrentRun", "1000"}, {"CurrentHold", "10"}},
         "Current value too low (10 mA)"},
        {"translation 0", {{"TRANSLATION", "0"}}, "entry 'MOTORDRIVER1-TRANSLATION': invalid value 0.000000"},
        {"wait time-out 0", {{"WAITTIMEOUT", "0"}}, "entry 'MOTORDRIVER1-WAITTIMEOUT': invalid value 0"},
        {"node id 128", {{"CAN-NodeId", "128"}}, "Invalid CAN node id (128)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = thrownMessage([&] { driver(c.keys); }, lx::kErrConfig);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_TRUE(TMotorDriver::CANTransfers.empty()); // the failed driver let go of the adapter
    }
    TTrinamicDrvTMCM142TMCL_CANOpen unconfigured;
    EXPECT_EQ(thrownMessage([&] { unconfigured.lGetAxisParam(1); }, lx::kErrConfig), "No CAN interface");
    EXPECT_EQ(thrownMessage([&] { unconfigured.GetInputStatus(); }, lx::kErrConfig), "Not implemented");
}

// Each misbehaviour of the module ends in its code within its deadline; the mutex is free after.
TEST_F(TrinamicDriverTest, MisbehaviourMatrix) {
    struct Case {
        const char* name;
        std::function<void(tmcmsim::TmcmMisbehaviour&)> misbehave;
        std::function<void(TTrinamicDrvTMCM142TMCL_CANOpen&)> call;
        unsigned long code;
        const char* message;
        unsigned long maxMs;
    };
    const auto readSpeed = [](TTrinamicDrvTMCM142TMCL_CANOpen& d) {
        d.lGetAxisParam(tmcl::kMaxPositioningSpeed);
    };
    const Case cases[] = {
        {"abort", [](auto& m) { m.abortRequests = 1; }, readSpeed, lx::kErrConfig,
         "CANOpen SDO Abort error: 80 23 10  1  0  0  0  8", 100},
        {"error status", [](auto& m) { m.errorStatus = true; }, readSpeed, lx::kErrDevice,
         "TMCL instruction 6 (type 4, value 0) refused by the module (status 3, error 6)", 100},
        {"short reply", [](auto& m) { m.replyLength = 3; }, readSpeed, lx::kErrDevice,
         "TMCL instruction 6 (type 4, value 0): reply of 3 bytes, 4 expected", 100},
        {"busy beyond the deadline", [](auto& m) { m.busyReads = 1000000; }, readSpeed, lx::kErrDevice,
         "TMCL instruction 6 (type 4, value 0): module still busy after 1000 ms", 1100},
        {"stalled reference search", [](auto& m) { m.stallReferenceSearch = true; },
         [](auto& d) { d.DoHoming(); }, lx::kErrConfig, "Homing timeout", 1100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node->setMisbehaviour({});
        auto d = driver();
        misbehave(c.misbehave);
        const unsigned long start = clock.ticks();
        EXPECT_EQ(thrownMessage([&] { c.call(*d); }, c.code), c.message);
        const unsigned long took = clock.ticks() - start;
        EXPECT_LE(took, c.maxMs);
        expectMutexFree();
        node->setMisbehaviour({});
        EXPECT_EQ(d->lGetAxisParam(tmcl::kMaxPositioningSpeed), node->parameter(tmcl::kMaxPositioningSpeed));
    }
}

TEST_F(TrinamicDriverTest, AModuleBusyForAWhileIsReadAgainAndAnInvalidMicrostepCodeIsRefused) {
    auto d = driver();
    misbehave([](auto& m) { m.busyReads = 3; });
    recorder->clear();
    EXPECT_EQ(d->lGetAxisParam(tmcl::kMicrostepResolution), 5);
    EXPECT_EQ(recorder->requests().size(), 8u); // the status read four times

    node->setMisbehaviour({});
    node->presetParameter(tmcl::kMicrostepResolution, 12);
    EXPECT_EQ(thrownMessage([&] { d->lGetMicrostepResolution(); }, lx::kErrDevice),
              "Invalid microstep resolution code (12) read from parameter 27");
}

// Standstill is the actual speed 0: a stopped motor, one stopped by a limit switch and one that
// stopped short all stand away from their targets, and every wait ends.
TEST_F(TrinamicDriverTest, WaitsEndWhereverTheMotorStands) {
    auto d = driver();
    d->MoveTo(150, 40);
    SleepMS(500);
    EXPECT_EQ(d->Stop(), 0);
    EXPECT_EQ(node->parameter(tmcl::kActualSpeed), 0);
    EXPECT_EQ(node->parameter(tmcl::kMotionStatus) & tmcl::kAtTarget, 0);
    EXPECT_LT(d->GetPos(), 150);

    d->MoveTo(500, 20); // beyond the right switch at 200: soft stop behind it
    settle(*d);
    EXPECT_GT(d->GetPos(), 200);
    EXPECT_LT(d->GetPos(), 210);

    node->setMisbehaviour({});
    misbehave([](auto& m) { m.stopShortSteps = 640; });
    d->MoveTo(100, 50);
    settle(*d);
    EXPECT_NEAR(d->GetPos(), 101, 1e-9);

    misbehave([](auto&) {});
    d->MoveTo(-10, 100);
    settle(*d);
    EXPECT_NEAR(d->GetPos(), -10, 1e-9);
    EXPECT_EQ(node->parameter(tmcl::kMotionStatus) & tmcl::kAtTarget, tmcl::kAtTarget);
}

TEST_F(TrinamicDriverTest, AMoveLongerThanTheWaitTimeOutFails) {
    auto d = driver({{"WAITTIMEOUT", "500"}});
    d->MoveTo(190, 10);
    const unsigned long start = clock.ticks();
    EXPECT_EQ(thrownMessage([&] { d->WaitWhileMoving(); }, lx::kErrDevice),
              "Motor still moving after 500 ms (MOTORDRIVER1-WAITTIMEOUT)");
    EXPECT_LE(clock.ticks() - start, 600u);
}

// A long move is waited for with few polls, spaced by the rest of its way: the wait ends within
// one poll (and the exchanges of that poll) of the end of the motion, which a probe of the same
// move finds on the module directly, and a shorter WAITTIMEOUT still ends it on time.
TEST_F(TrinamicDriverTest, AWaitEndsNearTheEndOfTheMotionAndKeepsItsDeadline) {
    auto d = driver();
    d->MoveTo(0, 100);
    settle(*d);
    d->MoveTo(90, 10); // about 9 s
    const double start = clock.seconds();
    while (node->parameter(tmcl::kActualSpeed) != 0)
        clock.advance(0.0005);
    const double motion = clock.seconds() - start;
    ASSERT_GT(motion, 8.5);
    d->MoveTo(0, 100);
    settle(*d);

    d->MoveTo(90, 10);
    const double waitStart = clock.seconds();
    recorder->clear();
    d->WaitWhileMoving();
    const double waited = clock.seconds() - waitStart;
    const unsigned long frames = recorder->frames();
    EXPECT_GE(waited, motion - 0.002);
    EXPECT_LE(waited, motion + 0.040); // one 20 ms poll and two instructions of 10 frames
    // The 20 ms poll would have taken some 450 instructions of 10 frames.
    EXPECT_LT(frames, 100u * 10);

    auto limited = driver({{"WAITTIMEOUT", "3000"}});
    limited->MoveTo(0, 100);
    settle(*limited);
    limited->MoveTo(90, 10);
    const unsigned long before = clock.ticks();
    EXPECT_EQ(thrownMessage([&] { limited->WaitWhileMoving(); }, lx::kErrDevice),
              "Motor still moving after 3000 ms (MOTORDRIVER1-WAITTIMEOUT)");
    EXPECT_GE(clock.ticks() - before, 3000u);
    EXPECT_LE(clock.ticks() - before, 3020u);
}

TEST_F(TrinamicDriverTest, TargetsRoundToTheNearestMicrostepBothWays) {
    auto d = driver();
    for (double target : {-10.0, -0.3 / 640, 0.4 / 640, 1.7 / 640, -1.7 / 640}) {
        d->MoveTo(target, 100);
        settle(*d);
        EXPECT_EQ(lastMove().value, std::lround(target * 640)) << target;
    }
    EXPECT_EQ(thrownMessage([&] { d->MoveTo(1e10, 100); }, lx::kErrConfig),
              "Position 10000000000.000000 outside the module's range");
}

// Every homing mode ends with the counter at 0 on the left switch's edge.
TEST_F(TrinamicDriverTest, EachHomingModeFindsTheLeftSwitch) {
    for (int mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        node->setMechanics(mechanics());
        auto d = driver({{"HOMINGMODE", std::to_string(mode)}});
        d->DoHoming();
        EXPECT_TRUE(node->isReferenced());
        EXPECT_NEAR(node->mechanicalPosition(), mechanics().leftSwitch, 640 * 0.05);
        EXPECT_EQ(node->parameter(tmcl::kActualPosition), 0);
        EXPECT_EQ(node->parameter(tmcl::kActualSpeed), 0);
    }
}

// A search that stands where it reverses at a switch (speed 0 while the search runs) is not
// over: it is waited for in every mode, whichever check falls into the standstill.
TEST_F(TrinamicDriverTest, ASearchStandingWhereItReversesIsWaitedFor) {
    for (int mode = 0; mode <= 3; ++mode) {
        for (long pauseMs : {300L, 600L, 900L}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", pause " + std::to_string(pauseMs) + " ms");
            node->setMechanics(mechanics());
            node->setMisbehaviour({});
            auto d = driver({{"HOMINGMODE", std::to_string(mode)}});
            misbehave([&](auto& m) { m.reversePauseMs = pauseMs; });
            EXPECT_NO_THROW(d->DoHoming());
            EXPECT_TRUE(node->isReferenced());
            EXPECT_EQ(node->parameter(tmcl::kActualPosition), 0);
            EXPECT_EQ(d->lSendCommand(tmcl::kRFS, tmcl::kRfsStatus, 0), 0);
        }
    }
}

// Real time-outs still fail: a search that stands longer than a second at a reversal, within a
// second of the first check that finds it standing, and one that moves beyond WAITTIMEOUT.
TEST_F(TrinamicDriverTest, ASearchStandingOrRunningTooLongStillTimesOut) {
    const struct {
        const char* name;
        double startUnits;
        long pauseMs;
        Keys keys;
        const char* message;
        unsigned long maxMs;
    } cases[] = {
        {"standing 5 s where it reverses (after 0.7 s)", 10, 5000, {}, "Homing timeout", 3000},
        {"moving beyond the wait time-out",
         150,
         0,
         {{"WAITTIMEOUT", "2000"}, {"HOMINGSPEED-FAST", "20"}},
         "Homing timeout (still moving after 2000 ms)",
         3100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node->setMechanics([&] {
            auto m = mechanics();
            m.startPosition = c.startUnits * 640.0;
            return m;
        }());
        node->setMisbehaviour({});
        auto d = driver(c.keys);
        misbehave([&](auto& m) { m.reversePauseMs = c.pauseMs; });
        const unsigned long start = clock.ticks();
        EXPECT_EQ(thrownMessage([&] { d->DoHoming(); }, lx::kErrConfig), c.message);
        EXPECT_LE(clock.ticks() - start, c.maxMs);
        EXPECT_NE(d->lSendCommand(tmcl::kRFS, tmcl::kRfsStatus, 0), 0); // the search still runs
        EXPECT_FALSE(node->isReferenced());
        expectMutexFree();
    }
}

// HomingDisableLimits: the search runs with the configured switches and disables both after it.
// A switch disabled by the configuration is not seen: the search runs into the mechanical end.
TEST_F(TrinamicDriverTest, HomingAndDisabledSwitches) {
    auto d = driver({{"HomingDisableLimits", "1"}});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        node->setMechanics(mechanics());
        d->DoHoming();
        EXPECT_EQ(node->parameter(tmcl::kActualPosition), 0);
        EXPECT_EQ(node->parameter(tmcl::kLeftSwitchDisable), 1);
        EXPECT_EQ(node->parameter(tmcl::kRightSwitchDisable), 1);
    }
    const auto all = node->instructions();
    EXPECT_EQ(std::vector<Instruction>(all.end() - 2, all.end()),
              (std::vector<Instruction>{{5, 12, 0, 1}, {5, 13, 0, 1}}));

    node->setMechanics(mechanics());
    auto plain = driver({{"LeftSwitchDisable", "1"}});
    EXPECT_EQ(thrownMessage([&] { plain->DoHoming(); }, lx::kErrConfig), "Homing timeout");
    EXPECT_NEAR(node->mechanicalPosition(), mechanics().leftSwitch - mechanics().endMargin, 1);
    EXPECT_FALSE(node->isReferenced());
}

// A search that keeps moving for longer than a second is waited for.
TEST_F(TrinamicDriverTest, ALongReferenceSearchIsWaitedFor) {
    node->setMechanics([] {
        auto m = mechanics();
        m.startPosition = 150 * 640.0;
        return m;
    }());
    auto d = driver({{"HOMINGSPEED-FAST", "20"}});
    const unsigned long start = clock.ticks();
    d->DoHoming();
    EXPECT_GT(clock.ticks() - start, 5000u);
    EXPECT_EQ(node->parameter(tmcl::kActualPosition), 0);
}

} // namespace
