/*
 * Checks the driver that talks to controllers by network address: when addressing is in use, how
 * frames and replies carry it, and how disturbed exchanges end. Each test gets its driver from
 * configured(), or from initialised() when the network must already be running, and then compares
 * the frames the simulated line received. Faults are injected with setMisbehaviour, whose second
 * value says how many exchanges are disturbed, with -1 for no end.
 */
#include "Drovan/isc/IscLine.h"
#include "Drovan/isc/Iscnet.h"
#include "services/lxexception.h"
#include "tests/Drovan/core/TestSupport.h"
#include "tests/Drovan/isc/IscTestSupport.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using iscsim::IscMisbehaviourKind;
using StringList = std::vector<std::string>;

class IscNetDriverTest : public isctest::IscLineTest {
protected:
    // The simulated controller has to carry the same address and group as the driver's default
    // keys, or addressed commands would not reach it.
    void SetUp() override {
        config.controllers[0].address = 1;
        config.controllers[0].group = 'A';
    }
    TIscNetDriver& configured(const std::map<std::string, std::string>& changes = {{"NETADDRESS", "1"},
                                                                                   {"GROUPADDRESS", "A"}}) {
        line();
        // Frees the driver of an earlier call, so a reference obtained before is invalid after
        // this line.
        vFreeObjects();
        std::string file = dir.write("net.ini", isctest::driverKeys(1, changes));
        TIscNetDriver& d = adopt(std::make_unique<TIscNetDriver>());
        d.InitInstance(file.data(), 1);
        d.vSetDevice(1);
        return d;
    }
    TIscNetDriver& initialised() {
        TIscNetDriver& d = configured();
        d.Init();
        // Discards the frames of the initialisation, so that a test sees just its own.
        line().frames();
        return d;
    }
};

TEST_F(IscNetDriverTest, AddressAndGroupDecideWhetherTheNetworkIsInUse) {
    struct Case {
        std::map<std::string, std::string> keys;
        int use;
    };
    // Both keys are needed: an address of one digit, 0 to 9, and a group beginning with a capital
    // letter. For "Zeta" the first letter is enough; anything else leaves the network unused
    // without an error.
    const Case cases[] = {
        {{{"NETADDRESS", "3"}, {"GROUPADDRESS", "B"}}, 1},
        {{{"NETADDRESS", "10"}, {"GROUPADDRESS", "B"}}, 0},
        {{{"GROUPADDRESS", "B"}}, 0},
        {{{"NETADDRESS", "3"}, {"GROUPADDRESS", "b"}}, 0},
        {{{"NETADDRESS", "3"}}, 0},
        {{{"NETADDRESS", "0"}, {"GROUPADDRESS", "Zeta"}}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(configured(c.keys).NetUse(), c.use);
    EXPECT_EQ(line().frames(), StringList{}) << "InitInstance sends nothing";
}

TEST_F(IscNetDriverTest, InitAddressesTheNetworkThenRunsTheBaseInitialisationAddressed) {
    configured().Init();
    // The network commands go out unaddressed, because the controller gets its address from them;
    // the base initialisation then follows with the prefix "$1".
    EXPECT_EQ(line().frames(), (StringList{"NC", "NI1A", "NC", "NS", "$1!", "$1IA2", "$1IB2"}));
    EXPECT_TRUE(line().sim().networkStarted());
}

TEST_F(IscNetDriverTest, InitWithoutNetworkSendsNoNetworkCommand) {
    configured({}).Init();
    EXPECT_EQ(line().frames(), (StringList{"!", "IA2", "IB2"}));
}

TEST_F(IscNetDriverTest, AddressedFramesCarryThePrefixInTheirCheckSumAndDropTheAddressPart) {
    TIscNetDriver& d = initialised();
    char command[] = "FA100";
    char check[] = "YFA";
    EXPECT_EQ(d.SendCommand(command, nullptr, check, TIscStepDriver::modeNET), 0);
    // The reply's check sum covers its address part, which is dropped.
    EXPECT_EQ(std::string(d.cpGetInCommand()), std::string("YFA") + isc::cCheckSum("1AYFA") + "\r");
    EXPECT_EQ(d.SendCommand(command, nullptr, check, TIscNetDriver::modeDirect), 0);
    const auto records = line().records();
    // The index below counts back from the end and would wrap round with fewer than two records.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2].frame, std::string("$1FA100") + isc::cCheckSum("$1FA100"));
    EXPECT_EQ(records.back().frame, "FA100\x38");
    EXPECT_EQ(d.GetPosA(), 100);
}

TEST_F(IscNetDriverTest, AWrongReplyPrefixIsReturnedWithoutException) {
    TIscNetDriver& d = initialised();
    line().sim().setMisbehaviour({IscMisbehaviourKind::WrongLetters, 1, 0});
    // Wrong letters give the return value 1 even though messages are switched on; the second call
    // shows that the line is still in step.
    EXPECT_EQ(d.SetPosA(100), 1);
    EXPECT_EQ(d.SetPosA(100), 0);
}

// A late reply carries the address part as well; it is passed over after the part is dropped.
TEST_F(IscNetDriverTest, AReplyOfAnotherCommandIsPassedOverBehindTheEcho) {
    TIscNetDriver& d = initialised();
    EXPECT_EQ(d.SetPosA(100), 0);
    line().sim().setMisbehaviour({IscMisbehaviourKind::StaleReply, 1, 300}); // "1AYFA", then the positions
    EXPECT_EQ(d.GetPosA(), 100);
    line().sim().setMisbehaviour({IscMisbehaviourKind::StaleReply, 1, 300}); // the positions, then "1AYFB"
    EXPECT_EQ(d.SetPosB(-3), 0);
    // Each command appears once: the stale reply was skipped by reading on, not by sending again.
    EXPECT_EQ(line().frames(), (StringList{"$1FA100", "$1!F", "$1FB-3"}));
}

TEST_F(IscNetDriverTest, ErrorRepliesUseTheNetworkTexts) {
    TIscNetDriver& d = initialised();
    line().sim().setEnabled(0, 'B', false);
    const std::string message =
        testsupport::thrownMessage([&] { d.MoveB(100, 100, 0, 10); }, 0x9000000ul + 21);
    // The command is reported without its address prefix.
    EXPECT_NE(message.find(
                  "'Startbedingung für Achse B nicht erfüllt\n(Endlage, Endstufe oder keine ISC-Freigabe)'\n"
                  "Out: 'MB0'"),
              std::string::npos)
        << message;
    ASSERT_FALSE(lx::errorLocations().empty());
    // The first location is the innermost one, where the error was noticed.
    EXPECT_EQ(lx::errorLocations().front().file, "Iscnet");
}

TEST_F(IscNetDriverTest, AMissingEchoIsATimeOutWithTheModeInItsTrace) {
    TIscNetDriver& d = initialised();
    line().sim().setMisbehaviour({IscMisbehaviourKind::Silence, 1, 0});
    testsupport::thrownMessage([&] { d.SetPosA(5); }, 0x9000000ul + 200);
    bool traced = false;
    for (const auto& location : lx::errorLocations())
        traced = traced || location.text == "(NetUse() && Mode == modeNET): 1";
    EXPECT_TRUE(traced) << lx::errorReport();
    // The time-out leaves nothing behind that would spoil the next exchange.
    EXPECT_EQ(d.SetPosA(5), 0);
}

TEST_F(IscNetDriverTest, SetNetAddressChecksItsArgumentsAndReaddressesTheController) {
    TIscNetDriver& d = initialised();
    d.SetShowMessage(0);
    EXPECT_EQ(d.SetNetAddress(10, 'A', 1), 100);
    EXPECT_EQ(d.SetNetAddress(2, 'a', 1), 100);
    // Arguments are checked before anything is sent, so a refused address leaves the running
    // network untouched.
    EXPECT_EQ(line().frames(), StringList{});
    d.SetShowMessage(1);
    EXPECT_THROW(d.SetNetAddress(10, 'A', 1), unsigned long);
    EXPECT_EQ(d.SetNetAddress(2, 'D', TIscNetDriver::modeDirect), 0);
    EXPECT_EQ(line().frames(), (StringList{"NC", "NN2D", "NC", "NS"}));
    EXPECT_EQ(d.iGetNetAddress(), 2);
    EXPECT_EQ(d.cGetGroupAddress(), 'D');
    EXPECT_EQ(line().sim().controllerAddress(0), 2);
    // The query succeeds only if driver and controller have both switched to the new address.
    EXPECT_EQ(d.GetStatusFlag(), 0);
    EXPECT_EQ(line().frames(), StringList{"$2!"});
}

TEST_F(IscNetDriverTest, NetworkCommandsDisturbedByCompletionMessagesRepeatWithinABound) {
    TIscNetDriver& d = initialised();
    line().sim().setMisbehaviour({IscMisbehaviourKind::CompletionInExchange, 2, 0});
    EXPECT_EQ(d.NetClose(), 0);
    // Two disturbed exchanges and the clean one make three frames.
    EXPECT_EQ(line().frames(), (StringList{"NC", "NC", "NC"}));
    // With completion messages in each exchange the driver must give up after kMaxNetTries
    // attempts and report 201 instead of repeating for ever.
    line().sim().setMisbehaviour({IscMisbehaviourKind::CompletionInExchange, -1, 0});
    const std::string message = testsupport::thrownMessage([&] { d.NetClose(); }, 0x9000000ul + 201);
    EXPECT_NE(message.find("gestört'\nOut: 'NC'"), std::string::npos) << message;
    EXPECT_EQ(line().frames().size(), static_cast<std::size_t>(TIscNetDriver::kMaxNetTries));
}

} // namespace
