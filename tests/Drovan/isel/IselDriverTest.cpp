// The Isel driver against the simulated controller on a pseudo-terminal: the shared controller
// record, the commands on the line, the motion state, the waits and the misbehaviour matrix.
#include "Drovan/isel/IselDrv.h"
#include "Drovan/isel/IselProtocol.h"
#include "Interfac/serial/CSerialPort.h"
#include "platform/MessageHook.h"
#include "tests/Drovan/isel/IselTestSupport.h"
#include "tests/support/ExpectError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using iselsim::IselMisbehaviourKind;

class IselDriverTest : public iseltest::IselLineTest {
protected:
    void SetUp() override {
        previous = plat::setMessageHook(
            [this](const std::string& caption, const std::string& text, plat::MessageButtons buttons) {
                std::lock_guard lock(boxesMutex);
                boxes.push_back(caption + ": " + text);
                return buttons == plat::MessageButtons::YesNo ? answer : plat::MessageAnswer::Ok;
            });
        TIselCNC5Driver::iMessageBoxCount = 0;
    }
    void TearDown() override {
        iseltest::IselLineTest::TearDown();
        plat::setMessageHook(previous);
    }

    // A driver of axis id on the controller's axis bit, configured and initialised.
    TIselCNC5Driver& driver(int id, int axisBit, bool init = true,
                            const std::map<std::string, std::string>& changes = {}) {
        return adopt(ownDriver(id, axisBit, init, changes));
    }
    std::unique_ptr<TIselCNC5Driver> ownDriver(int id, int axisBit, bool init = true,
                                               const std::map<std::string, std::string>& changes = {}) {
        line();
        const std::string file =
            dir.write("axis" + std::to_string(id) + ".ini", iseltest::axisFile(id, axisBit, changes));
        auto d = std::make_unique<TIselCNC5Driver>();
        d->InitInstance(const_cast<char*>(file.c_str()), id);
        d->vSetDevice(3);
        d->vSetAxis(axisBit);
        d->vSetNormSpeed(1000);
        if (init)
            d->Init();
        return d;
    }
    void misbehave(IselMisbehaviourKind kind, int count = -1) {
        iselsim::IselMisbehaviour m;
        m.kind = kind;
        m.count = count;
        line().sim().setMisbehaviour(m);
    }

    std::mutex boxesMutex;
    std::vector<std::string> boxes;
    plat::MessageAnswer answer = plat::MessageAnswer::Yes;
    plat::MessageHook previous;
};

TEST_F(IselDriverTest, AxesOfOneControllerShareOneRecordAndTheFirstLogonRenumbersIt) {
    TIselCNC5Driver& z = driver(1, isel::kAxisZ);
    EXPECT_EQ(line().sim().device(), 3);
    EXPECT_EQ(line().commands(),
              (std::vector<std::string>{"@3P", "@0G3", "@37", "@3P", "@3d30,30,1000", "@3P"}))
        << "the handshake probe goes to the new number, then the controller is renumbered; z marks x and y";
    EXPECT_EQ(line().sim().axes(), 7u);
    TIselCNC5Driver& x = driver(2, isel::kAxisX);
    EXPECT_EQ(TIselCNC5Driver::countController, 1);
    EXPECT_EQ(x.pGetController(), z.pGetController());
    EXPECT_EQ(x.iGetControllerIndex(), 0);
    EXPECT_EQ(z.sGetTerminator(), "\r\n");
}

TEST_F(IselDriverTest, ThePositionReplyFillsTheCachedCountersOfAllAxes) {
    config.start[0] = 1000;
    config.start[1] = -200;
    TIselCNC5Driver& y = driver(1, isel::kAxisY);
    EXPECT_EQ(y.GetPosA(), -200);
    EXPECT_EQ(y.pGetController()->lPosX, 1000);
    EXPECT_EQ(y.pGetController()->lPosZ, 0);
    EXPECT_EQ(y.ulGetReferenceOk(), 1u) << "a counter other than 0 counts as referenced";
}

TEST_F(IselDriverTest, MotionsSendTheirPairsAndRefreshTheCounters) {
    driver(1, isel::kAxisX);
    TIselCNC5Driver& y = driver(2, isel::kAxisY);
    line().commands();
    EXPECT_EQ(y.MoveA(0, 500, 0, 0), 0);
    EXPECT_TRUE(line().commands().empty()) << "no steps, nothing sent";
    EXPECT_EQ(y.MoveA(1000, 500, 0, 0), 0);
    EXPECT_TRUE(y.IsMoving());
    y.WaitUntilEnd();
    const auto sent = line().commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "@3A0,500,1000,500");
    EXPECT_EQ(y.pGetController()->lPosY, 1000) << "the counters are read at the end of the motion";
    EXPECT_EQ(y.MoveToA(1000, 500, 0, 0), 0);
    EXPECT_TRUE(line().commands().empty()) << "already at the target";
    EXPECT_EQ(y.MoveToA(-50, 500, 0, 0), 0);
    y.WaitUntilEnd();
    EXPECT_EQ(line().commands().front(), "@3M0,500,-50,500");
    EXPECT_EQ(line().sim().axis(1).position, -50);
}

TEST_F(IselDriverTest, AReferenceRunCountsOnlyWhenTheControllerEndsItWithoutError) {
    config.start[0] = 500;
    config.referenceSwitch[0] = 200;
    TIselCNC5Driver& x = driver(1, isel::kAxisX);
    misbehave(IselMisbehaviourKind::LimitSwitch, 1);
    EXPECT_NE(testsupport::thrownMessage([&] { x.RefA(0, 0, 0, 0); }, lx::kErrConfig)
                  .find("Endlagenschalter erreicht"),
              std::string::npos);
    EXPECT_EQ(x.ulGetReferenceOk(), 0u);
    EXPECT_FALSE(x.IsFlagSet(0x100));
    EXPECT_EQ(x.RefA(0, 0, 0, 0), 0);
    EXPECT_EQ(x.ulGetReferenceOk(), 1u);
    EXPECT_TRUE(x.IsFlagSet(0x100 | isel::kReferencedAny));
    EXPECT_EQ(line().sim().axis(0).position, 0);
    EXPECT_EQ(x.GetPosA(), 0);
}

TEST_F(IselDriverTest, OneBoxPerFailedQueryAndTheSixthAsksWhetherMoreAreWanted) {
    TIselCNC5Driver& x = driver(1, isel::kAxisX);
    misbehave(IselMisbehaviourKind::Silence);
    answer = plat::MessageAnswer::No;
    for (int i = 0; i < 5; ++i)
        x.GetPosA();
    ASSERT_EQ(boxes.size(), 5u) << "one box for each of five failures";
    EXPECT_EQ(boxes[0], ": TimeOut in Reaktionszeit der Steuerung");
    EXPECT_EQ(x.ulGetError(), isel::kNoReply);
    x.GetPosA();
    ASSERT_EQ(boxes.size(), 7u) << "the sixth failure: its box and the question";
    EXPECT_EQ(boxes[6], "Fehler: weitere Meldungen anzeigen?");
    x.GetPosA();
    EXPECT_EQ(boxes.size(), 7u) << "none after the answer no";
}

TEST_F(IselDriverTest, AWaitLongerThanSixtySecondsFailsWithTheReceptionTimeOut) {
    TIselCNC5Driver& x = driver(1, isel::kAxisX);
    misbehave(IselMisbehaviourKind::Endless);
    ASSERT_EQ(x.MoveA(100, 500, 0, 0), 0);
    std::atomic<bool> waiting{true};
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (waiting)
            clock.advance(61);
    });
    const std::string message = testsupport::thrownMessage([&] { x.WaitUntilEnd(); }, lx::kErrConfig);
    waiting = false;
    later.join();
    EXPECT_EQ(message, "Isel controller error (TimeOut im Empfang)");
}

TEST_F(IselDriverTest, MisbehaviourMatrix) {
    struct Case {
        IselMisbehaviourKind kind;
        unsigned long error; // left in the error text by a position query
    };
    const std::vector<Case> cases = {
        {IselMisbehaviourKind::Silence, isel::kNoReply},
        {IselMisbehaviourKind::ShortReply, isel::kReplyIncomplete},
        {IselMisbehaviourKind::LateReply, isel::kNoReply},
        {IselMisbehaviourKind::BadHex, isel::kBadPositionReply},
        {IselMisbehaviourKind::LostPosition, isel::kNoReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(iselsim::misbehaviourName(c.kind));
        config.start[0] = 77;
        TIselCNC5Driver& x = driver(1, isel::kAxisX);
        x.SetShowMessage(0);
        misbehave(c.kind);
        const unsigned long start = clock.ticks();
        EXPECT_EQ(x.GetPosA(), 77) << "a failed query never reads as a position";
        EXPECT_LE(clock.ticks() - start, 1100u);
        EXPECT_EQ(x.ulGetError(), c.error);
        vRestart();
    }
}

TEST_F(IselDriverTest, AMotionWhoseEndWasNotHeardStillEnds) {
    TIselCNC5Driver& x = driver(1, isel::kAxisX);
    ASSERT_EQ(x.MoveA(2000, 1000, 0, 0), 0);
    EXPECT_TRUE(x.IsMoving());
    misbehave(IselMisbehaviourKind::Silence, 2); // the completion and the pending position reply
    const unsigned long start = clock.ticks();
    x.WaitUntilEnd();
    EXPECT_LT(clock.ticks() - start, 20000u);
    EXPECT_EQ(x.pGetController()->lPosX, 2000);
}

TEST_F(IselDriverTest, TheBusyMarkerIsGivenBackWhenAnExchangeThrows) {
    TIselCNC5Driver& x = driver(1, isel::kAxisX);
    misbehave(IselMisbehaviourKind::Silence);
    plat::setMessageHook(
        [](const std::string&, const std::string&, plat::MessageButtons) -> plat::MessageAnswer {
            throw std::runtime_error("dialog failed");
        });
    EXPECT_NE(testsupport::thrownCode([&] { x.GetPosA(); }), 0u);
    EXPECT_EQ(x.pGetController()->CS.load(), 0);
}

TEST_F(IselDriverTest, TheLastDriverLogsTheControllerOffAndTheTableGoes) {
    TIselCNC5Driver& x = driver(1, isel::kAxisX);
    driver(2, isel::kAxisZ);
    ASSERT_EQ(x.pGetController()->IselStatus & isel::kAxesInUse, 7u);
    vFreeObjects();
    EXPECT_EQ(TIselCNC5Driver::countController, 0);
    EXPECT_TRUE(TIselCNC5Driver::pController.empty());
    const auto sent = line().commands();
    EXPECT_EQ(sent.back(), "@3G0");
    EXPECT_EQ(line().sim().device(), 0);
}

TEST_F(IselDriverTest, ADriverThatIsNotLoggedOnRefusesWithoutTouchingTheTable) {
    TIselCNC5Driver& x = driver(1, isel::kAxisX, false);
    x.SetShowMessage(0);
    EXPECT_EQ(x.MoveA(10, 100, 0, 0), static_cast<int>(isel::kNotLoggedOn));
    EXPECT_EQ(x.MoveToA(10, 100, 0, 0), static_cast<int>(isel::kNotLoggedOn));
    EXPECT_EQ(x.RefA(0, 0, 0, 0), static_cast<int>(isel::kNotLoggedOn));
    EXPECT_EQ(x.GetPosA(), 0);
    EXPECT_FALSE(x.IsMoving());
    EXPECT_EQ(x.StopA(), 0);
    EXPECT_EQ(x.MoveB(1, 1, 1, 1), 1);
    EXPECT_EQ(x.ShutDownA(), 1);
    EXPECT_TRUE(line().commands().empty());
}

TEST_F(IselDriverTest, AFoundControllerIsTakenEvenWhenTheTableIsFull) {
    std::vector<std::unique_ptr<iselsim::IselSimulator>> others;
    line();
    for (int com = 2; com <= 6; ++com) {
        others.push_back(std::make_unique<iselsim::IselSimulator>());
        others.back()->start();
        plat::setSerialDevicePath(com, others.back()->deviceName());
    }
    auto onLine = [&](int id, int com) -> TIselCNC5Driver& {
        const std::string file =
            dir.write("axis" + std::to_string(id) + ".ini",
                      iseltest::axisFile(id, 1, {{"DRIVER:COMMNUMBER", std::to_string(com)}}));
        auto d = std::make_unique<TIselCNC5Driver>();
        d->InitInstance(const_cast<char*>(file.c_str()), id);
        d->vSetAxis(1);
        return adopt(std::move(d));
    };
    for (int com = 1; com <= 5; ++com)
        onLine(com, com).LogonController(3);
    EXPECT_EQ(TIselCNC5Driver::countController, 5);
    EXPECT_EQ(onLine(11, 1).LogonController(3), 0) << "the record of COM1 is found";
    EXPECT_EQ(testsupport::thrownMessage([&] { onLine(12, 6).LogonController(3); }, lx::kErrConfig),
              "Maximum number of controller-devices (5) reached");
    vFreeObjects();
    EXPECT_EQ(TIselCNC5Driver::countController, 0);
}

TEST_F(IselDriverTest, EveryDriverOfAControllerWithoutTerminatorSendsNone) {
    config.terminator = false;
    config.commandPause = 0.002; // the manual clock passes the driver's pauses quicker
    TIselCNC5Driver& x = driver(1, isel::kAxisX);
    TIselCNC5Driver& y = driver(2, isel::kAxisY);
    TIselCNC5Driver& z = driver(3, isel::kAxisZ);
    for (TIselCNC5Driver* d : {&x, &y, &z}) {
        EXPECT_EQ(d->sGetTerminator(), "");
        EXPECT_EQ(d->ulGetError(), 0u);
    }
    EXPECT_EQ(line().sim().axes(), 7u);
    ASSERT_EQ(y.MoveA(100, 1000, 0, 0), 0);
    y.WaitUntilEnd();
    EXPECT_EQ(line().sim().axis(1).position, 100);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(IselDriverTest, AReplyBEndsAReferenceRunOrAMotionWithoutError) {
    config.start[0] = 500;
    config.referenceSwitch[0] = 200;
    TIselCNC5Driver& x = driver(1, isel::kAxisX);
    misbehave(IselMisbehaviourKind::NoFault);
    EXPECT_EQ(x.RefA(0, 0, 0, 0), 0);
    EXPECT_EQ(x.ulGetReferenceOk(), 1u);
    EXPECT_TRUE(x.IsFlagSet(0x100 | isel::kReferencedAny));
    ASSERT_EQ(x.MoveA(100, 1000, 0, 0), 0);
    EXPECT_NO_THROW(x.WaitUntilEnd());
    EXPECT_EQ(line().sim().axis(0).position, 100);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(IselDriverTest, AnErrorReplyToTheBrakeCommandIsReportedByTheNextWait) {
    misbehave(IselMisbehaviourKind::BrakeFault, 1);
    TIselCNC5Driver& x = driver(1, isel::kAxisX, true, {{"DRIVER:UseBrake", "1"}});
    EXPECT_EQ(testsupport::thrownMessage([&] { x.WaitUntilEnd(); }, lx::kErrConfig),
              "Isel controller error (Syntax-Fehler)");
    EXPECT_NO_THROW(x.WaitUntilEnd()) << "reported once";
    ASSERT_EQ(x.MoveA(100, 1000, 0, 0), 0);
    EXPECT_FALSE(line().sim().brakeEngaged()) << "released for the motion";
    x.WaitUntilEnd();
    EXPECT_TRUE(line().sim().brakeEngaged()) << "engaged at its end";
}

TEST_F(IselDriverTest, AStatusDigitOfThePositionReplyIsKeptWithoutABox) {
    config.start[0] = 40;
    TIselCNC5Driver& x = driver(1, isel::kAxisX);
    misbehave(IselMisbehaviourKind::StatusDigit);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(x.GetPosA(), 40);
    EXPECT_EQ(x.ulGetError(), static_cast<unsigned long>('1'));
    EXPECT_TRUE(boxes.empty());
}

// A driver that finds the controller busy (here re-entered while another driver's box is up)
// returns "Steuerung belegt" without a box of its own, whatever the operation.
TEST_F(IselDriverTest, ABusyControllerIsReturnedWithoutABox) {
    TIselCNC5Driver& x = driver(1, isel::kAxisX);
    TIselCNC5Driver& y = driver(2, isel::kAxisY);
    std::vector<int> results;
    long position = -1;
    unsigned long positionError = 0;
    plat::setMessageHook([&](const std::string& caption, const std::string& text, plat::MessageButtons) {
        boxes.push_back(caption + ": " + text);
        if (results.empty()) {
            results = {y.MoveA(10, 100, 0, 0), y.MoveToA(10, 100, 0, 0), y.RefA(0, 0, 0, 0), y._SetBrake(1)};
            position = y.GetPosA();
            positionError = y.ulGetError();
        }
        return plat::MessageAnswer::Ok;
    });
    misbehave(IselMisbehaviourKind::Silence, 1);
    x.GetPosA();
    const int busy = static_cast<int>(isel::kControllerBusy);
    EXPECT_EQ(results, (std::vector<int>{busy, busy, busy, busy}));
    EXPECT_EQ(position, 0) << "the cached counter";
    EXPECT_EQ(positionError, isel::kControllerBusy);
    EXPECT_EQ(boxes, (std::vector<std::string>{": TimeOut in Reaktionszeit der Steuerung"}));
}

TEST_F(IselDriverTest, AfterALogoffTheNextMotionTellsTheControllerTheAxesLeft) {
    TIselCNC5Driver& x = driver(1, isel::kAxisX);
    TIselCNC5Driver& y = driver(2, isel::kAxisY);
    ownDriver(3, isel::kAxisZ).reset();
    EXPECT_EQ(line().sim().axes(), 7u);
    line().commands();
    ASSERT_EQ(y.MoveA(100, 1000, 0, 0), 0);
    y.WaitUntilEnd();
    const auto sent = line().commands();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "@33");
    EXPECT_EQ(sent[1], "@3A0,1000,100,1000");
    EXPECT_EQ(line().sim().axes(), 3u);
    EXPECT_EQ(line().sim().axis(1).position, 100);
    ASSERT_EQ(x.MoveA(100, 1000, 0, 0), 0);
    x.WaitUntilEnd();
    EXPECT_EQ(line().commands().front(), "@3A100,1000,0,1000") << "told once";
    EXPECT_TRUE(boxes.empty());
}

// Each wait for the end of a motion that does not end is over within its 60 s and the one
// exchange begun before them (a position query with its rest read until silence, about 1 s).
TEST_F(IselDriverTest, AWaitForTheEndOfAMotionEndsWithinItsDeadlineAndOneExchange) {
    constexpr unsigned long kOneExchangeMs = 1100;
    for (IselMisbehaviourKind kind :
         {IselMisbehaviourKind::Silence, IselMisbehaviourKind::ShortReply, IselMisbehaviourKind::LateReply,
          IselMisbehaviourKind::LostPosition, IselMisbehaviourKind::Endless}) {
        SCOPED_TRACE(iselsim::misbehaviourName(kind));
        TIselCNC5Driver& x = driver(1, isel::kAxisX);
        x.SetShowMessage(0);
        misbehave(kind);
        ASSERT_EQ(x.MoveA(200, 1000, 0, 0), 0);
        const size_t sentBefore = line().sim().receivedCommands().size();
        std::mutex m;
        bool done = false;
        // Once the wait has sent its first query, 55 of its 60 s pass at once.
        std::thread skip([&] {
            for (int i = 0; i < 4000; ++i) {
                {
                    std::lock_guard lock(m);
                    if (done)
                        return;
                    if (line().sim().receivedCommands().size() > sentBefore) {
                        clock.advance(55);
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const unsigned long start = clock.ticks();
        try {
            x.WaitUntilEnd();
        } catch (unsigned long) {
            EXPECT_EQ(lx::errorMessage(), "Isel controller error (TimeOut im Empfang)");
            lx::deleteError();
        }
        unsigned long elapsed = 0;
        {
            std::lock_guard lock(m);
            done = true;
            elapsed = clock.ticks() - start;
        }
        skip.join();
        EXPECT_LE(elapsed, 60000 + kOneExchangeMs);
        vRestart();
    }
}

// A motion whose end is no longer heard once it runs (the line falls silent, or the position
// replies are lost) is given up at its 60 s bound, counted from its command: a driver waiting for
// it and the driver that started it, which only asks whether it moves, each report the reception
// time-out once, within the bound and the one exchange begun before; then the axes move again.
TEST_F(IselDriverTest, AMotionWhoseLineTurnsBadMidwayIsGivenUpAtItsBound) {
    constexpr unsigned long kOneExchangeMs = 1100;
    constexpr const char* kTimeOut = "Isel controller error (TimeOut im Empfang)";
    for (IselMisbehaviourKind kind : {IselMisbehaviourKind::Silence, IselMisbehaviourKind::LostPosition}) {
        SCOPED_TRACE(iselsim::misbehaviourName(kind));
        TIselCNC5Driver& x = driver(1, isel::kAxisX);
        TIselCNC5Driver& y = driver(2, isel::kAxisY);
        x.SetShowMessage(0);
        y.SetShowMessage(0);
        const unsigned long sent = clock.ticks();
        ASSERT_EQ(x.MoveA(20000, 1000, 0, 0), 0); // 20 s of travel
        EXPECT_TRUE(x.IsMoving());
        misbehave(kind);
        EXPECT_TRUE(x.IsMoving()) << "the motion runs on";
        clock.advance(55);
        EXPECT_EQ(testsupport::thrownMessage([&] { y.WaitUntilEnd(); }, lx::kErrConfig), kTimeOut);
        EXPECT_LE(clock.ticks() - sent, 60000 + kOneExchangeMs);
        EXPECT_FALSE(x.IsMoving()) << "no longer moving past the bound";
        EXPECT_EQ(testsupport::thrownMessage([&] { x.vReportMotionTimeout(); }, lx::kErrConfig), kTimeOut);
        EXPECT_NO_THROW(x.vReportMotionTimeout()) << "reported once";
        EXPECT_NO_THROW(y.WaitUntilEnd()) << "reported once";

        misbehave(IselMisbehaviourKind::None);
        ASSERT_EQ(y.MoveA(300, 1000, 0, 0), 0);
        y.WaitUntilEnd();
        EXPECT_EQ(line().sim().axis(1).position, 300);
        EXPECT_EQ(y.pGetController()->lPosY, 300);
        vRestart();
    }
}


// The end of a motion read as the protocol asks costs two silences of 500 ms; with
// ReplyEndByLength the same frames go over the line, each reply is read to its length, nothing is
// left on the line, and the wait ends at the last reply. The motion has ended before the wait (the
// clock is moved past it), so each wait reads what the controller sent at the end: its status
// character and the replies of the position queries sent during the motion, one or two of them.
TEST_F(IselDriverTest, ReplyEndByLengthKeepsTheFramesAndEndsAtTheLastReply) {
    struct Run {
        std::vector<std::string> commands;
        unsigned long waitMs = 0;
        long position = 0;
    };
    const auto run = [&](bool byLength, int queries) {
        TIselCNC5Driver& x =
            driver(1, isel::kAxisX, true,
                   byLength ? std::map<std::string, std::string>{{"DRIVER:ReplyEndByLength", "1"}}
                            : std::map<std::string, std::string>{});
        EXPECT_EQ(x.bReplyEndByLength(), byLength);
        line().commands();
        EXPECT_EQ(x.MoveA(8000, 1000, 0, 0), 0); // 8 s
        for (int i = 0; i < queries; ++i) {
            EXPECT_TRUE(x.IsMoving()); // a position query the controller answers at the end
            clock.advance(5.1);        // the next check asks again
        }
        clock.advance(8.5);
        line().sim().wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const unsigned long start = clock.ticks();
        x.WaitUntilEnd();
        Run result{line().commands(), clock.ticks() - start, x.pGetController()->lPosX};
        unsigned char rest = 0;
        EXPECT_EQ(x.pGetSerialLine()->ReadBlock(&rest, 1, 0), 0) << "a byte left on the line";
        vRestart();
        return result;
    };
    for (int queries : {1, 2}) {
        SCOPED_TRACE(queries);
        const Run silence = run(false, queries);
        const Run byLength = run(true, queries);
        EXPECT_EQ(byLength.commands, silence.commands);
        EXPECT_EQ(std::count(silence.commands.begin(), silence.commands.end(), "@3P"), queries + 1);
        EXPECT_EQ(silence.position, 8000);
        EXPECT_EQ(byLength.position, 8000);
        EXPECT_GE(silence.waitMs, 1000u);
        EXPECT_LE(byLength.waitMs, 100u);
    }
}

// A reply that does not come as its length says (one lost position reply) is read until silence
// as the protocol asks: the wait still ends, with the counters of the last query, and the
// reading by length does not leave the next exchange what came late.
TEST_F(IselDriverTest, ReplyEndByLengthFallsBackToTheSilenceWhenAReplyIsMissing) {
    TIselCNC5Driver& x = driver(1, isel::kAxisX, true, {{"DRIVER:ReplyEndByLength", "1"}});
    x.SetShowMessage(0);
    ASSERT_EQ(x.MoveA(2000, 1000, 0, 0), 0);
    EXPECT_TRUE(x.IsMoving());
    misbehave(IselMisbehaviourKind::LostPosition, 1); // the reply of the pending query
    clock.advance(2.5);
    line().sim().wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const unsigned long start = clock.ticks();
    x.WaitUntilEnd();
    EXPECT_GE(clock.ticks() - start, 500u);
    EXPECT_LT(clock.ticks() - start, 3000u);
    EXPECT_EQ(x.pGetController()->lPosX, 2000);
    EXPECT_EQ(x.GetPosA(), 2000);
    EXPECT_EQ(x.ulGetError(), 0u);
}

// The device server moves each axis from a thread of its own: the marker keeps the exchanges of
// two axes apart, and a motion waits for the other axis's motion to end. On the real clock: a
// thread that polls while the other one talks would run a manual clock far ahead of the line.
TEST_F(IselDriverTest, TwoAxesOfOneControllerMoveFromTwoThreads) {
    lx::setTickSource(nullptr);
    std::atomic<int> refusals{0};
    config.onCommand = [&](const std::string&, const std::string& reply) {
        if (reply.size() == 1 && reply != "0")
            ++refusals;
    };
    TIselCNC5Driver& x = driver(1, isel::kAxisX);
    TIselCNC5Driver& y = driver(2, isel::kAxisY);
    struct Run {
        std::vector<int> results;
        std::string failure;
    };
    auto run = [](TIselCNC5Driver& d, Run& r) {
        try {
            for (int i = 0; i < 2; ++i) {
                r.results.push_back(d.MoveA(100, 1000, 0, 0));
                d.WaitUntilEnd();
            }
        } catch (unsigned long) {
            r.failure = lx::errorMessage();
            lx::deleteError();
        }
    };
    Run rx, ry;
    std::thread tx([&] { run(x, rx); });
    std::thread ty([&] { run(y, ry); });
    tx.join();
    ty.join();
    EXPECT_EQ(rx.failure, "");
    EXPECT_EQ(ry.failure, "");
    EXPECT_EQ(rx.results, std::vector<int>(2, 0));
    EXPECT_EQ(ry.results, std::vector<int>(2, 0));
    EXPECT_EQ(line().sim().axis(0).position, 200);
    EXPECT_EQ(line().sim().axis(1).position, 200);
    EXPECT_EQ(refusals, 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(x.pGetController()->CS.load(), 0);
}

} // namespace
