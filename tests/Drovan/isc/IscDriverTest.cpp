/*
 * Checks the ISC driver against a simulated controller at the far end of a serial line. The
 * fixture writes a configuration, builds and initialises drivers, and can make the controller
 * misbehave for a number of exchanges. Tests compare both sides: the driver's results or thrown
 * codes, and the frames and channel states seen by the simulator. Deadlines are measured on the
 * fixture's clock. Reading frames() uses them up, so tests call it before a step to see only what
 * that step sends, while records() keeps the whole traffic.
 */
#include "Drovan/isc/IscReferenceWatch.h"
#include "Drovan/isc/Iscnet.h"
#include "services/lxexception.h"
#include "tests/Drovan/core/TestSupport.h"
#include "tests/Drovan/isc/IscTestSupport.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using iscsim::IscMisbehaviourKind;
using StringList = std::vector<std::string>;

// Drivers made here belong to the base fixture, which keeps them alive until vFreeObjects, so
// tests can work with plain references.
class IscDriverTest : public isctest::IscLineTest {
protected:
    // A configured and initialised driver of channel A (device 1) on the simulated line.
    template <typename Driver = TIscStepDriver>
    Driver& driver(const std::map<std::string, std::string>& changes = {}, int device = 1) {
        line();
        // The running number gives each driver of a test a file of its own, so a second driver
        // does not overwrite the configuration of the first.
        std::string file =
            dir.write("driver" + std::to_string(drivers_++) + ".ini", isctest::driverKeys(1, changes));
        Driver& d = adopt(std::make_unique<Driver>());
        d.InitInstance(file.data(), 1);
        // The channel is selected before Init, which already talks to the controller.
        d.vSetDevice(device);
        d.Init();
        // Drops the frames of Init from the next frames() result; they can still be found in
        // records().
        line().frames();
        return d;
    }
    // Count is the number of exchanges affected: 1 spoils only the next, and the default -1 sets
    // no limit. The delay in milliseconds matters for the kinds that send something late.
    void vMisbehave(IscMisbehaviourKind kind, int count = -1, int lateMs = 1500) {
        line().sim().setMisbehaviour({kind, count, lateMs});
    }

private:
    int drivers_ = 0;
};

TEST_F(IscDriverTest, FramesArriveByteForByteOnTheFarEnd) {
    TIscStepDriver& d = driver();
    EXPECT_EQ(d.GetStatusFlag(), 0);
    EXPECT_EQ(d.SetPosA(100), 0);
    EXPECT_EQ(d.SetPosB(-45), 0);
    EXPECT_EQ(d.GetPosA(), 100);
    EXPECT_EQ(d.GetPosB(), -45);
    // Counted from the end, because Init has left records of its own. The five calls above are the
    // last five records, so n - 5 is the status query and n - 2 is the query for position A.
    const auto records = line().records();
    const std::size_t n = records.size();
    // Stops the test here if records are missing, since n - 5 on an unsigned size would wrap to a
    // huge index.
    ASSERT_GE(n, 5u);
    EXPECT_EQ(records[n - 5].frame, "\x21\x21");
    // The last byte is a checksum over the characters before it. For "!F" it is their sum, 0x21 +
    // 0x46 = 0x67. For "FA100" the sum is 0x118, whose low byte 0x18 appears on the line as 0x38.
    EXPECT_EQ(records[n - 4].frame, "FA100\x38");
    EXPECT_EQ(records[n - 2].frame, "\x21\x46\x67");
    for (const auto& r : records)
        EXPECT_TRUE(r.checkSumOk) << r.frame;
}

TEST_F(IscDriverTest, InitQueriesTheStatusAndSetsBothHoldCurrentsOnce) {
    TIscStepDriver* d = &driver();
    const auto all = line().records();
    ASSERT_EQ(all.size(), 3u);
    // Only the beginning is compared, because the frames in records() still carry their checksum
    // byte.
    EXPECT_EQ(all[0].frame.substr(0, 1), "!");
    EXPECT_EQ(all[1].frame.substr(0, 3), "IA2");
    EXPECT_EQ(all[2].frame.substr(0, 3), "IB2");
    EXPECT_EQ(line().sim().channelState(0, 'A').current, 2);
    EXPECT_EQ(line().sim().channelState(0, 'B').current, 2);
    // The second Init asks for the status again but sends no currents, since the driver remembers
    // that both are already at 2.
    d->Init();
    EXPECT_EQ(line().frames(), StringList{"!"});
}

TEST_F(IscDriverTest, MovesWithCurrentRecordAndStartThenRestoresTheHoldCurrent) {
    TIscStepDriver& d = driver();
    // The arguments reappear in reverse order in the record: distance 3000, then 100, 0 and 10
    // become "DS0,0,10,100,3000". The run current has to be set before the start command.
    EXPECT_EQ(d.MoveA(3000, 100, 0, 10), 0);
    EXPECT_EQ(line().frames(), (StringList{"IA8", "DS0,0,10,100,3000", "MA0"}));
    EXPECT_TRUE(line().sim().channelState(0, 'A').running);
    EXPECT_EQ(d.GetStatusFlag() & 1, 1);
    d.WaitUntilEnd();
    EXPECT_EQ(d.GetPosA(), 3000);
    // Reaching the target does not lower the current; it stays at the run level 8 until StopAB
    // sets the hold level 2.
    EXPECT_EQ(d.iGetCurrentA(), 8);
    EXPECT_EQ(d.StopAB(), 0);
    EXPECT_EQ(line().sim().channelState(0, 'A').current, 2);
    line().frames();
    EXPECT_EQ(d.SetCurrentA(2), 0); // already set: nothing is sent
    EXPECT_EQ(line().frames(), StringList{});
}

// Bit 0 of the status stands for a running channel A and bit 1 for channel B. Both moving gives 3;
// once B has covered its 1000 steps, A is still busy with its 5000 and 1 remains.
TEST_F(IscDriverTest, StatusWordBitsSelectTheChannel) {
    TIscStepDriver& d = driver({}, 2);
    d.MoveA(5000, 100, 0, 10);
    d.MoveB(1000, 100, 0, 10);
    EXPECT_EQ(d.GetStatusFlag(), 3);
    const unsigned long start = clock.ticks();
    d.WaitUntilEnd(); // channel B only: about two seconds
    EXPECT_NEAR(static_cast<double>(clock.ticks() - start), 2000.0, 200.0);
    EXPECT_EQ(d.GetStatusFlag(), 1);
}

TEST_F(IscDriverTest, ControllerErrorsAreThrownWithTheFailingExchange) {
    TIscStepDriver& d = driver();
    // The thrown code is 0x9000000 plus the controller's error number 3, the same 3 that
    // SetCurrentA returns below once messages are off.
    const std::string message = testsupport::thrownMessage([&] { d.SetCurrentA(99); }, 0x9000003ul);
    EXPECT_NE(message.find("'Parameter out of Range'\nOut: 'IA99'"), std::string::npos) << message;
    // front() on an empty list is undefined, so the test must stop here if no location was
    // recorded.
    ASSERT_FALSE(lx::errorLocations().empty());
    EXPECT_EQ(lx::errorLocations().front().file, "Iscdrv");
    // A level the controller refused counts as not set and is sent again.
    d.SetShowMessage(0);
    EXPECT_EQ(d.SetCurrentA(99), 3);
    EXPECT_EQ(d.iGetCurrentA(), 2);
    EXPECT_EQ(d.SetCurrentA(99), 3);
    // One frame from the call that threw and one from each call after it: the refused level was
    // not remembered, so no call was skipped as already set.
    EXPECT_EQ(line().frames(), (StringList{"IA99", "IA99", "IA99"}));
}

TEST_F(IscDriverTest, EachMisbehaviourEndsInItsCodeWithinItsDeadline) {
    TIscStepDriver& d = driver();
    d.SetShowMessage(0);
    struct Case {
        const char* name;
        IscMisbehaviourKind kind;
        int lateMs;
        int expected;
    };
    // The reply period is 1000 ms, so a reply 1500 ms late ends in the time-out code 200, while
    // one 300 ms late still counts. Wrong letters give 1. A wrong checksum is accepted, and a
    // completion message during a set command counts as success.
    const Case cases[] = {
        {"silence", IscMisbehaviourKind::Silence, 0, 200},
        {"cut", IscMisbehaviourKind::CutReply, 0, 200},
        {"checksum (not verified)", IscMisbehaviourKind::WrongCheckSum, 0, 0},
        {"letters", IscMisbehaviourKind::WrongLetters, 0, 1},
        {"late beyond the period", IscMisbehaviourKind::LateBytes, 1500, 200},
        {"late within the period", IscMisbehaviourKind::LateBytes, 300, 0},
        {"completion (success)", IscMisbehaviourKind::CompletionInExchange, 0, 0},
    };
    for (const Case& c : cases) {
        // Only one exchange is spoiled, so the status query at the end of the loop shows whether
        // the driver has recovered.
        vMisbehave(c.kind, 1, c.lateMs);
        const unsigned long start = clock.ticks();
        EXPECT_EQ(d.SetPosA(7), c.expected) << c.name;
        EXPECT_LE(clock.ticks() - start, 2100u) << c.name;
        EXPECT_EQ(d.ulGetError(), static_cast<unsigned long>(c.expected)) << c.name;
        clock.advance(2.0); // late bytes arrive and are discarded by the next exchange
        EXPECT_EQ(d.GetStatusFlag(), 0) << c.name;
    }
}

TEST_F(IscDriverTest, ATimeOutNamesTheLineItWaitedOn) {
    TIscStepDriver& d = driver();
    vMisbehave(IscMisbehaviourKind::Silence, 1);
    // With messages on, the time-out is thrown: the same 200 that is otherwise returned, added to
    // the device error base.
    const std::string message = testsupport::thrownMessage([&] { d.SetPosA(7); }, lx::kErrDevice + 200);
    EXPECT_NE(message.find("'Vexa-timeout, 1000ms'\nOut: '"), std::string::npos) << message;
    EXPECT_NE(message.find("\nLine: COM1 ('/dev/pts/"), std::string::npos) << message;
}

TEST_F(IscDriverTest, AnOptionalReplyMayStayAwayButItsErrorCounts) {
    TIscStepDriver& d = driver();
    char load[] = "DS0,0,10,100,100000";
    char loaded[] = "YDS0";
    char start[] = "MA0";
    char optional[] = "";
    // The start command needs a loaded record, so nothing below would mean anything if this
    // failed.
    ASSERT_EQ(d.SendCommand(load, nullptr, loaded, 1), 0);
    vMisbehave(IscMisbehaviourKind::Silence, 1);
    const unsigned long before = clock.ticks();
    // Silence is accepted here, but only after the full reply period. The controller has carried
    // out the start all the same, which is why the next start is refused.
    EXPECT_EQ(d.SendCommand(start, nullptr, optional, 1), 0);
    EXPECT_GE(clock.ticks() - before, 1000u);
    d.SetShowMessage(0);
    EXPECT_EQ(d.SendCommand(start, nullptr, optional, 1), 10); // "?10": channel A still runs
}

TEST_F(IscDriverTest, QueriesRepeatAfterACompletionMessageButNotWithoutBound) {
    TIscStepDriver& d = driver();
    vMisbehave(IscMisbehaviourKind::CompletionInExchange, 2);
    EXPECT_EQ(d.GetStatusFlag(), 0);
    // Two completion messages spoil two tries, so the query goes out three times before its answer
    // counts.
    EXPECT_EQ(line().frames(), (StringList{"!", "!", "!"}));
    d.SetPosA(120);
    d.SetPosB(-45);
    vMisbehave(IscMisbehaviourKind::WrongLetters, 1);
    EXPECT_EQ(d.GetPosA(), 120);

    // A controller that never answers with a number.
    vMisbehave(IscMisbehaviourKind::WrongLetters);
    line().frames();
    // Code 202 stands for a query whose answers never held a number; the text quotes the query
    // that was sent.
    const std::string message = testsupport::thrownMessage([&] { d.GetStatusFlag(); }, 0x9000000ul + 202);
    EXPECT_NE(message.find("Parameter kann nicht extrahiert werden'\nOut: '!'"), std::string::npos)
        << message;
    // The tries are bounded, so a controller that keeps answering nonsense cannot hold the caller
    // for ever.
    EXPECT_EQ(line().frames().size(), static_cast<std::size_t>(TIscStepDriver::kMaxQueryTries));
    testsupport::thrownMessage([&] { d.GetPosB(); }, 0x9000000ul + 202);
    bool loopCount = false;
    for (const auto& location : lx::errorLocations())
        loopCount = loopCount || location.text == "LoopCount=10";
    EXPECT_TRUE(loopCount) << lx::errorReport();
    d.SetShowMessage(0);
    // With messages off the status reports failure as -1, which no real status word gives. A
    // position query returns 0, so the value alone does not tell failure from an axis at zero.
    EXPECT_EQ(d.GetStatusFlag(), -1);
    EXPECT_EQ(d.GetPosA(), 0);
}

// A reply that arrives after its exchange ended (here: the previous reply once more, before the
// right one) never counts as the answer of the next command.
TEST_F(IscDriverTest, AReplyOfAnotherCommandNeverCountsAsTheAnswer) {
    TIscStepDriver& d = driver();
    EXPECT_EQ(d.GetStatusFlag(), 0);
    line().frames();
    vMisbehave(IscMisbehaviourKind::StaleReply, 1, 300); // "0" of the status query, then "YFA"
    EXPECT_EQ(d.SetPosA(7), 0);
    EXPECT_EQ(std::string(d.cpGetInCommand()).substr(0, 3), "YFA");
    vMisbehave(IscMisbehaviourKind::StaleReply, 1, 300); // "YFA", then the status
    EXPECT_EQ(d.GetStatusFlag(), 0);
    vMisbehave(IscMisbehaviourKind::StaleReply, 1, 300); // the status, then the positions
    EXPECT_EQ(d.GetPosA(), 7);
    // A stale reply is skipped while waiting and does not cause a repeat, so one frame per call is
    // enough.
    EXPECT_EQ(line().frames(), (StringList{"FA7", "!", "!F"})) << "each asked once";

    // The answer must still come within the deadline of the exchange.
    d.SetShowMessage(0);
    // Here the right answer comes 2500 ms late: skipping the stale reply must not extend the wait
    // without limit.
    vMisbehave(IscMisbehaviourKind::StaleReply, 1, 2500);
    const unsigned long start = clock.ticks();
    EXPECT_EQ(d.SetPosA(8), 200);
    EXPECT_LE(clock.ticks() - start, 2100u);
    clock.advance(1.0);
    EXPECT_EQ(d.SetPosA(8), 0);
}

// After a completion message the message names the query, and OutCommand stays the last command
// the controller accepted.
TEST_F(IscDriverTest, AQueryThatNeverGetsItsAnswerNamesItselfInTheMessage) {
    TIscStepDriver& d = driver();
    EXPECT_EQ(d.SetPosA(5), 0);
    // Without a count, each try meets a completion message, so the query runs out of tries. It
    // ends in code 201, where answers without a number end in 202.
    vMisbehave(IscMisbehaviourKind::CompletionInExchange);
    const std::string message = testsupport::thrownMessage([&] { d.GetPosA(); }, 0x9000000ul + 201);
    EXPECT_NE(message.find("gestört'\nOut: '!F'\nIn: '"), std::string::npos) << message;
    EXPECT_STREQ(d.cpGetOutCommand(), "FA5");
}

// Each driver of a line shares the watch of its reference errors; it goes with the last of them,
// so a port allocated later at the same address starts afresh.
TEST_F(IscDriverTest, TheReferenceWatchOfALineGoesWithItsLastDriver) {
    // Shows that no earlier test left a watch behind, as the counts below would otherwise prove
    // nothing.
    ASSERT_EQ(isc::TReferenceWatch::uWatchedLines(), 0u);
    driver();
    driver({}, 2);
    // Two drivers on different channels use the same port, so there is one port and one watch, not
    // two.
    EXPECT_EQ(TMotorDriver::SerialPorts.size(), 1u);
    EXPECT_EQ(isc::TReferenceWatch::uWatchedLines(), 1u);
    vFreeObjects();
    EXPECT_EQ(isc::TReferenceWatch::uWatchedLines(), 0u);

    // The watch is looked up by the port's address alone, so a local variable can stand for a
    // port, and using it twice imitates a new port at an old address.
    int port = 0;
    {
        auto watch = isc::TReferenceWatch::forLine(&port);
        // "?12x" is a complete line and reports error 12; "?2" is the start of a line whose end
        // does not come before the watch is gone.
        for (char c : std::string("?12x\r?2"))
            watch->vByte(c);
        EXPECT_TRUE(watch->bReported(12));
    }
    auto again = isc::TReferenceWatch::forLine(&port);
    EXPECT_FALSE(again->bReported(12));
    // If the old "?2" had been kept, these characters would complete it to "?22x" and error 22
    // would be reported.
    for (char c : std::string("2x\r"))
        again->vByte(c);
    EXPECT_FALSE(again->bReported(22)) << "no part of an old line is kept";
}

// A channel that never stands after its shutdown: the wait ends after SHUTDOWNTIMEOUT.
TEST_F(IscDriverTest, AShutDownWhoseChannelNeverStandsFailsAfterItsTimeOut) {
    config.controllers[0].a.ignoresShutDown = true;
    TIscStepDriver& d = driver({{"SHUTDOWNTIMEOUT", "3000"}});
    // The distance is long enough that the channel cannot reach its end by itself during the wait.
    d.MoveA(10000000, 100, 0, 10);
    line().frames();
    const unsigned long start = clock.ticks();
    const std::string message =
        testsupport::thrownMessage([&] { d.ShutDownA(); }, 0x9000000ul + TIscStepDriver::kShutDownTimedOut);
    EXPECT_NE(message.find("3000 ms"), std::string::npos) << message;
    EXPECT_NE(message.find("MOTORDRIVER1-SHUTDOWNTIMEOUT)'\nOut: 'ZA'"), std::string::npos) << message;
    const unsigned long waited = clock.ticks() - start;
    // The wait lasts the configured 3000 ms and may run over by at most 100 ms, about one round of
    // polling.
    EXPECT_GE(waited, 3000u);
    EXPECT_LE(waited, 3100u);
    EXPECT_EQ(line().frames().front(), "ZA");
    EXPECT_EQ(d.iGetCurrentA(), 8) << "a running channel keeps its run current";
    d.SetShowMessage(0);
    EXPECT_EQ(d.ShutDownA(), static_cast<int>(TIscStepDriver::kShutDownTimedOut));

    // A time-out of zero or less is refused while the configuration is read, and the message names
    // the key at fault.
    for (const char* bad : {"0", "-5"}) {
        std::string file = dir.write("bad.ini", isctest::driverKeys(1, {{"SHUTDOWNTIMEOUT", bad}}));
        TIscStepDriver refused;
        EXPECT_NE(testsupport::thrownMessage([&] { refused.InitInstance(file.data(), 1); }, lx::kErrConfig)
                      .find("MOTORDRIVER1-SHUTDOWNTIMEOUT"),
                  std::string::npos);
    }
}

TEST_F(IscDriverTest, ReferenceRunFindsTheSwitchAndWaits) {
    // The switch lies at -2000, inside the search distance of -10000, so the run meets it before
    // its steps are used up.
    config.controllers[0].a.referenceSwitch = -2000;
    TIscStepDriver& d = driver();
    EXPECT_EQ(d.RefA(-10000, 100, 0, 10), 0);
    const StringList frames = line().frames();
    ASSERT_GE(frames.size(), 4u);
    // Only the first four frames are compared, since the number of status queries that follow
    // depends on how long the run takes.
    EXPECT_EQ(StringList(frames.begin(), frames.begin() + 4),
              (StringList{"IA8", "DS0,0,10,100,-10000", "HA0", "!"}));
    EXPECT_FALSE(line().sim().channelState(0, 'A').running);
    EXPECT_TRUE(line().sim().channelState(0, 'A').referenceOk);
    EXPECT_EQ(d.ulGetReferenceOk(), 1u);
    // The switch becomes the new zero, so the counter no longer shows the -2000 steps travelled.
    EXPECT_EQ(d.GetPosA(), 0);
}

TEST_F(IscDriverTest, ReferenceOkIsReturnedNeverThrown) {
    TIscStepDriver& d = driver();
    EXPECT_EQ(d.SetReferenceOkA(), 0);
    EXPECT_TRUE(line().sim().channelState(0, 'A').referenceOk);
    vMisbehave(IscMisbehaviourKind::Silence, 1);
    // Messages are still on here, yet the time-out is returned: this call suppresses throwing for
    // its own exchange only.
    EXPECT_EQ(d.SetReferenceOkB(), 200);
    EXPECT_EQ(d.SetReferenceOkB(), 0); // the flag is back: later errors throw again
    vMisbehave(IscMisbehaviourKind::Silence, 1);
    EXPECT_THROW(d.SetPosA(1), unsigned long);
}

TEST_F(IscDriverTest, ShutDownRampsTheChannelDownAndAStopTheControllerRefusedIsReported) {
    TIscStepDriver& d = driver();
    d.MoveA(50000, 100, 0, 10);
    // Lets the channel run for a while, so that ShutDownA has a moving motor to bring to rest.
    clock.advance(2.0);
    EXPECT_EQ(d.ShutDownA(), 0);
    EXPECT_FALSE(line().sim().channelState(0, 'A').running);
    // The hold current comes back only once the channel stands.
    EXPECT_EQ(line().sim().channelState(0, 'A').current, 2);
    d.SetShowMessage(0);
    vMisbehave(IscMisbehaviourKind::WrongLetters, 1);
    EXPECT_EQ(d.StopAB(), 1);
}

TEST_F(IscDriverTest, WithoutSerialPortInitInstanceFails) {
    std::string file = dir.write("noport.ini", isctest::driverKeys(1, {{"COMMNUMBER", ""}}));
    // Built directly, because the fixture's driver() goes on to use the driver after InitInstance,
    // while here InitInstance itself is the step that must throw.
    TIscStepDriver d;
    EXPECT_THROW(d.InitInstance(file.data(), 1), unsigned long);
}

} // namespace
