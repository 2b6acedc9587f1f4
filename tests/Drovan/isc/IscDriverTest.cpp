#include "Drovan/isc/Iscnet.h"
#include "services/lxexception.h"
#include "tests/Drovan/core/TestSupport.h"
#include "tests/Drovan/isc/IscTestSupport.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using iscsim::EIscMisbehaviour;
using StringList = std::vector<std::string>;

class IscDriverTest : public isctest::IscLineTest {
protected:
    // A configured and initialised driver of channel A (device 1) on the simulated line.
    template <typename Driver = TIscStepDriver>
    Driver& driver(const std::map<std::string, std::string>& changes = {}, int device = 1) {
        line();
        std::string file =
            dir.write("driver" + std::to_string(drivers_++) + ".ini", isctest::driverKeys(1, changes));
        Driver& d = adopt(std::make_unique<Driver>());
        d.InitInstance(file.data(), 1);
        d.vSetDevice(device);
        d.Init();
        line().frames();
        return d;
    }
    void vMisbehave(EIscMisbehaviour kind, int count = -1, int lateMs = 1500) {
        line().sim().vSetMisbehaviour({kind, count, lateMs});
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
    const auto records = line().records();
    const std::size_t n = records.size();
    ASSERT_GE(n, 5u);
    EXPECT_EQ(records[n - 5].sFrame, "\x21\x21");
    EXPECT_EQ(records[n - 4].sFrame, "FA100\x38");
    EXPECT_EQ(records[n - 2].sFrame, "\x21\x46\x67");
    for (const auto& r : records)
        EXPECT_TRUE(r.bCheckSumOk) << r.sFrame;
}

TEST_F(IscDriverTest, InitQueriesTheStatusAndSetsBothHoldCurrentsOnce) {
    TIscStepDriver* d = &driver();
    const auto all = line().records();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].sFrame.substr(0, 1), "!");
    EXPECT_EQ(all[1].sFrame.substr(0, 3), "IA2");
    EXPECT_EQ(all[2].sFrame.substr(0, 3), "IB2");
    EXPECT_EQ(line().sim().channelState(0, 'A').iCurrent, 2);
    EXPECT_EQ(line().sim().channelState(0, 'B').iCurrent, 2);
    d->Init();
    EXPECT_EQ(line().frames(), StringList{"!"});
}

TEST_F(IscDriverTest, MovesWithCurrentRecordAndStartThenRestoresTheHoldCurrent) {
    TIscStepDriver& d = driver();
    EXPECT_EQ(d.MoveA(3000, 100, 0, 10), 0);
    EXPECT_EQ(line().frames(), (StringList{"IA8", "DS0,0,10,100,3000", "MA0"}));
    EXPECT_TRUE(line().sim().channelState(0, 'A').bRunning);
    EXPECT_EQ(d.GetStatusFlag() & 1, 1);
    d.WaitUntilEnd();
    EXPECT_EQ(d.GetPosA(), 3000);
    EXPECT_EQ(d.iGetCurrentA(), 8);
    EXPECT_EQ(d.StopAB(), 0);
    EXPECT_EQ(line().sim().channelState(0, 'A').iCurrent, 2);
    line().frames();
    EXPECT_EQ(d.SetCurrentA(2), 0); // already set: nothing is sent
    EXPECT_EQ(line().frames(), StringList{});
}

TEST_F(IscDriverTest, StatusWordBitsSelectTheChannel) {
    TIscStepDriver& d = driver({}, 2);
    d.MoveA(5000, 100, 0, 10);
    d.MoveB(1000, 100, 0, 10);
    EXPECT_EQ(d.GetStatusFlag(), 3);
    const double start = clock.seconds();
    d.WaitUntilEnd(); // channel B only: about two seconds
    EXPECT_NEAR(clock.seconds() - start, 2.0, 0.2);
    EXPECT_EQ(d.GetStatusFlag(), 1);
}

TEST_F(IscDriverTest, ControllerErrorsAreThrownWithTheFailingExchange) {
    TIscStepDriver& d = driver();
    try {
        d.SetCurrentA(99);
        FAIL() << "not thrown";
    } catch (unsigned long code) {
        EXPECT_EQ(code, 0x9000003ul);
        EXPECT_NE(lx::errorMessage().find("'Parameter out of Range'\nOut: 'IA99'"), std::string::npos)
            << lx::errorMessage();
        EXPECT_EQ(lx::errorLocations().front().file, "Iscdrv");
    }
    // A level the controller refused counts as not set and is sent again.
    d.SetShowMessage(0);
    EXPECT_EQ(d.SetCurrentA(99), 3);
    EXPECT_EQ(d.iGetCurrentA(), 2);
    EXPECT_EQ(d.SetCurrentA(99), 3);
    EXPECT_EQ(line().frames(), (StringList{"IA99", "IA99", "IA99"}));
}

TEST_F(IscDriverTest, EachMisbehaviourEndsInItsCodeWithinItsDeadline) {
    TIscStepDriver& d = driver();
    d.SetShowMessage(0);
    struct Case {
        const char* name;
        EIscMisbehaviour kind;
        int lateMs;
        int expected;
    };
    const Case cases[] = {
        {"silence", EIscMisbehaviour::Silence, 0, 200},
        {"cut", EIscMisbehaviour::CutReply, 0, 200},
        {"checksum (not verified)", EIscMisbehaviour::WrongCheckSum, 0, 0},
        {"letters", EIscMisbehaviour::WrongLetters, 0, 1},
        {"late beyond the period", EIscMisbehaviour::LateBytes, 1500, 200},
        {"late within the period", EIscMisbehaviour::LateBytes, 300, 0},
        {"completion (success)", EIscMisbehaviour::CompletionInExchange, 0, 0},
    };
    for (const Case& c : cases) {
        vMisbehave(c.kind, 1, c.lateMs);
        const double start = clock.seconds();
        EXPECT_EQ(d.SetPosA(7), c.expected) << c.name;
        EXPECT_LE(clock.seconds() - start, 2.1) << c.name;
        EXPECT_EQ(d.ulGetError(), static_cast<unsigned long>(c.expected)) << c.name;
        clock.advance(2.0); // late bytes arrive and are discarded by the next exchange
        EXPECT_EQ(d.GetStatusFlag(), 0) << c.name;
    }
}

TEST_F(IscDriverTest, AnOptionalReplyMayStayAwayButItsErrorCounts) {
    TIscStepDriver& d = driver();
    char load[] = "DS0,0,10,100,100000";
    char loaded[] = "YDS0";
    char start[] = "MA0";
    char optional[] = "";
    ASSERT_EQ(d.SendCommand(load, nullptr, loaded, 1), 0);
    vMisbehave(EIscMisbehaviour::Silence, 1);
    const double before = clock.seconds();
    EXPECT_EQ(d.SendCommand(start, nullptr, optional, 1), 0);
    EXPECT_GE(clock.seconds() - before, 1.0);
    d.SetShowMessage(0);
    EXPECT_EQ(d.SendCommand(start, nullptr, optional, 1), 10); // "?10": channel A still runs
}

TEST_F(IscDriverTest, QueriesRepeatAfterACompletionMessageButNotWithoutBound) {
    TIscStepDriver& d = driver();
    vMisbehave(EIscMisbehaviour::CompletionInExchange, 2);
    EXPECT_EQ(d.GetStatusFlag(), 0);
    EXPECT_EQ(line().frames(), (StringList{"!", "!", "!"}));
    d.SetPosA(120);
    d.SetPosB(-45);
    vMisbehave(EIscMisbehaviour::WrongLetters, 1);
    EXPECT_EQ(d.GetPosA(), 120);

    // A controller that never answers with a number.
    vMisbehave(EIscMisbehaviour::WrongLetters);
    line().frames();
    try {
        d.GetStatusFlag();
        FAIL() << "not thrown";
    } catch (unsigned long code) {
        EXPECT_EQ(code, 0x9000000ul + 202);
        EXPECT_NE(lx::errorMessage().find("Parameter kann nicht extrahiert werden"), std::string::npos);
    }
    EXPECT_EQ(line().frames().size(), static_cast<std::size_t>(TIscStepDriver::kMaxQueryTries));
    try {
        d.GetPosB();
        FAIL() << "not thrown";
    } catch (unsigned long) {
        bool loopCount = false;
        for (const auto& location : lx::errorLocations())
            loopCount = loopCount || location.text == "LoopCount=10";
        EXPECT_TRUE(loopCount) << lx::errorReport();
    }
    d.SetShowMessage(0);
    EXPECT_EQ(d.GetStatusFlag(), -1);
    EXPECT_EQ(d.GetPosA(), 0);
}

TEST_F(IscDriverTest, ReferenceRunFindsTheSwitchAndWaits) {
    config.controllers[0].a.lReferenceSwitch = -2000;
    TIscStepDriver& d = driver();
    EXPECT_EQ(d.RefA(-10000, 100, 0, 10), 0);
    const StringList frames = line().frames();
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(StringList(frames.begin(), frames.begin() + 4),
              (StringList{"IA8", "DS0,0,10,100,-10000", "HA0", "!"}));
    EXPECT_FALSE(line().sim().channelState(0, 'A').bRunning);
    EXPECT_TRUE(line().sim().channelState(0, 'A').bReferenceOk);
    EXPECT_EQ(d.ulGetReferenceOk(), 1u);
    EXPECT_EQ(d.GetPosA(), 0);
}

TEST_F(IscDriverTest, ReferenceOkIsReturnedNeverThrown) {
    TIscStepDriver& d = driver();
    EXPECT_EQ(d.SetReferenceOkA(), 0);
    EXPECT_TRUE(line().sim().channelState(0, 'A').bReferenceOk);
    vMisbehave(EIscMisbehaviour::Silence, 1);
    EXPECT_EQ(d.SetReferenceOkB(), 200);
    EXPECT_EQ(d.SetReferenceOkB(), 0); // the flag is back: later errors throw again
    vMisbehave(EIscMisbehaviour::Silence, 1);
    EXPECT_THROW(d.SetPosA(1), unsigned long);
}

TEST_F(IscDriverTest, ShutDownRampsTheChannelDownAndAStopTheControllerRefusedIsReported) {
    TIscStepDriver& d = driver();
    d.MoveA(50000, 100, 0, 10);
    clock.advance(2.0);
    EXPECT_EQ(d.ShutDownA(), 0);
    EXPECT_FALSE(line().sim().channelState(0, 'A').bRunning);
    EXPECT_EQ(line().sim().channelState(0, 'A').iCurrent, 2);
    d.SetShowMessage(0);
    vMisbehave(EIscMisbehaviour::WrongLetters, 1);
    EXPECT_EQ(d.StopAB(), 1);
}

TEST_F(IscDriverTest, WithoutSerialPortInitInstanceFails) {
    std::string file = dir.write("noport.ini", isctest::driverKeys(1, {{"COMMNUMBER", ""}}));
    TIscStepDriver d;
    EXPECT_THROW(d.InitInstance(file.data(), 1), unsigned long);
}

} // namespace
