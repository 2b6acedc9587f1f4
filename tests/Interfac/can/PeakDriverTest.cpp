/*
 * Runs the two PCAN drivers against a simulated bus and checks what they send to the adapter, what
 * they return and what they throw. A test usually initialises a driver, passes a request to
 * SendMsg and compares the answer that a simulated node put on the bus; the bus also logs the
 * adapter calls, which shows when a channel is opened or closed. The bus, the instance counters
 * and the named locks are shared by the whole process, so drivers have to be gone before the bus
 * is reset for the next test.
 */
#include "Interfac/CAN/Peak/PCAN-Basic/TCanDriverPeak_PCANBasic.h"
#include "Interfac/CAN/Peak/PCAN-Light/TCanDriverPeak_PCANLight.h"
#include "Interfac/TMutexLock.h"
#include "sim/pcan/SdoServerNode.h"
#include "tests/Interfac/can/CanTestSupport.h"

#include <algorithm>
#include <memory>

namespace {

using testsupport::thrownMessage;

// BasicEvent and BasicPolling run the same driver class and differ in whether the bus offers a
// receive event to wait on.
enum class Kind { BasicEvent, BasicPolling, Light };

// GoogleTest appends the result to the test name, so it has to be unique and made of letters,
// digits or underscores. The final return serves values outside the enumeration.
std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
    switch (info.param) {
    case Kind::BasicEvent:
        return "BasicEvent";
    case Kind::BasicPolling:
        return "BasicPolling";
    case Kind::Light:
        return "Light";
    }
    return "";
}

// Probes from a thread of its own, because a mutex that its owner may lock again would look free
// to the thread that still holds it. The zero timeout makes a held lock fail at once with a thrown
// unsigned long, and the join completes before the result is read.
bool lockIsFree(const char* name) {
    bool free = false;
    std::thread([&] {
        TMutexLock probe(name);
        try {
            probe.Lock(0);
            probe.Release();
            free = true;
        } catch (unsigned long) {
            lx::deleteError();
        }
    }).join();
    return free;
}

// Compares whole log lines, so the channel, code and lower-case hex digits have to match exactly;
// a part of a line is not enough.
bool noted(const std::string& line) {
    const auto calls = pcansim::Bus::instance().adapterCalls();
    return std::find(calls.begin(), calls.end(), line) != calls.end();
}

// An SDO node 5 on the bus; every test starts from an empty bus.
class PeakTest : public ::testing::Test {
protected:
    void SetUp() override {
        pcansim::Bus::instance().reset();
        node = std::make_shared<pcansim::SdoServerNode>(5);
        // This two-byte value explains the answer expected throughout: 4b for an expedited
        // two-byte upload, 41 60 0 for the object, then 0x0237 low byte first as 37 2.
        node->setValue(0x6041, 0, 0x0237, 2);
        pcansim::Bus::instance().attach(node);
    }
    void TearDown() override {
        pcansim::Bus::instance().reset();
        lx::deleteError();
    }
    std::shared_ptr<pcansim::SdoServerNode> node;
};

TEST_F(PeakTest, BasicInitOpensTheUsbChannelWithItsCodeAndBusOffReset) {
    TCanDriverPeak_PCANBasic driver;
    driver.Init(250, 0x51);
    EXPECT_EQ(driver.iGetChannel(), 0x51);
    EXPECT_TRUE(noted("CAN_Initialize 0x51 0x11c"));
    // Parameter 7 is the automatic reset after bus-off, and 1 switches it on.
    EXPECT_TRUE(noted("CAN_SetValue 0x51 7 1"));
    EXPECT_TRUE(driver.bHasReceiveEvent());
}

TEST_F(PeakTest, BasicMapsEveryBitRateAndRefusesOthersAfterLoading) {
    const std::pair<int, const char*> rates[] = {{5, "0x7f7f"},  {10, "0x672f"},  {20, "0x532f"},
                                                 {50, "0x472f"}, {100, "0x432f"}, {125, "0x31c"},
                                                 {250, "0x11c"}, {500, "0x1c"},   {1000, "0x14"}};
    for (const auto& [kbit, code] : rates) {
        // The driver lives for one pass, so its channel is closed again before the next rate opens
        // it; a second open of 0x42 would be refused as already initialised.
        TCanDriverPeak_PCANBasic driver;
        driver.Init(kbit, 0x0142); // only the low byte counts: PCI channel 2
        EXPECT_TRUE(noted(std::string("CAN_Initialize 0x42 ") + code)) << kbit;
    }
    // Counted after the loop, so an unchanged count proves that the rate of 300 is turned down
    // before any call reaches the adapter.
    const size_t callsBefore = pcansim::Bus::instance().adapterCalls().size();
    TCanDriverPeak_PCANBasic driver;
    EXPECT_EQ(thrownMessage([&] { driver.Init(300, 0x51); }, lx::kErrConfig), "Invalid Baud rate (300 kBit)");
    EXPECT_EQ(pcansim::Bus::instance().adapterCalls().size(), callsBefore);
    EXPECT_EQ(driver.iGetChannel(), 0);
}

TEST_F(PeakTest, BasicRefusedChannelIsNotClosedByTheRefusedDriver) {
    TCanDriverPeak_PCANBasic first;
    first.Init(250, 0x51);
    {
        // The inner scope destroys both refused drivers before the log is searched. A destructor
        // that closed its channel without having opened it would take 0x51 away from the first
        // driver, whose exchange below would then fail.
        TCanDriverPeak_PCANBasic second;
        EXPECT_EQ(thrownMessage([&] { second.Init(250, 0x51); }, lx::kErrConfig),
                  "Error CAN_Initialize(): 0x4000000 (Channel is not initialized or already initialized)");
        TCanDriverPeak_PCANBasic unknown;
        EXPECT_EQ(thrownMessage([&] { unknown.Init(250, 0x99); }, lx::kErrConfig),
                  "Error CAN_Initialize(): 0x1400 (Hardware handle is invalid)");
    }
    EXPECT_FALSE(noted("CAN_Uninitialize 0x51"));
    TCANMsg request(5, CANMSG_SDO_REQUEST), answer;
    const unsigned char read[8] = {0x40, 0x41, 0x60, 0};
    request.SetData(read, 8, false);
    first.SendMsg(request, &answer, false);
    EXPECT_EQ(answer.sGetHexString(), "4b 41 60  0 37  2  0  0");
}

TEST_F(PeakTest, LightSecondInstanceSharesTheCardAtTheSameRateOnly) {
    {
        TCanDriverPeak_PCANLight first, second, third;
        // Both created before either initialises: the first Init still initialises the card.
        first.Init(250, 0);
        // The second instance asks for channel 7 but reports channel 0, and the count below shows
        // that its Init did not initialise the card again.
        second.Init(250, 7);
        const auto calls = pcansim::Bus::instance().adapterCalls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "CAN_Init 0x11c 0"), 1);
        EXPECT_EQ(thrownMessage([&] { third.Init(500, 0); }, lx::kErrConfig),
                  "Set of different Baud rate (500 kBit) invalid in Instance 3");
        EXPECT_EQ(second.iGetChannel(), 0);
        EXPECT_EQ(TCanDriverPeak_PCANLight::iBaudRateKBit, 250);
    }
    EXPECT_TRUE(noted("CAN_Close"));
    EXPECT_EQ(TCanDriverPeak_PCANLight::InstanceCounter, 0);
    TCanDriverPeak_PCANLight again;
    // A refused rate leaves nothing behind: the same instance accepts 500 right afterwards.
    EXPECT_EQ(thrownMessage([&] { again.Init(300, 0); }, lx::kErrConfig), "Invalid Baud rate (300 kBit)");
    again.Init(500, 0);
    EXPECT_TRUE(noted("CAN_Init 0x1c 0"));
}

TEST_F(PeakTest, LightCardIsClosedByTheLastInstanceAlsoWhenThatOneNeverRanInit) {
    // Held by pointer so that its lifetime can end after that of the user, which makes the
    // instance without Init the last one.
    auto idle = std::make_unique<TCanDriverPeak_PCANLight>();
    {
        TCanDriverPeak_PCANLight user;
        user.Init(250, 0);
    }
    EXPECT_FALSE(noted("CAN_Close")); // the idle instance still shares the card
    idle.reset();
    EXPECT_TRUE(noted("CAN_Close"));
    // Zero means that no rate is fixed, which is why the next instance may choose 500 after the
    // card ran at 250.
    EXPECT_EQ(TCanDriverPeak_PCANLight::iBaudRateKBit, 0);
    TCanDriverPeak_PCANLight next; // the card opens afresh at any rate
    next.Init(500, 0);
    EXPECT_TRUE(noted("CAN_Init 0x1c 0"));
}

TEST_F(PeakTest, LightStatusTexts) {
    EXPECT_STREQ(TCanDriverPeak_PCANLight::_cpGetErrMsg(0x0010),
                 "Bus error: the CAN controller is in bus-off state");
    EXPECT_STREQ(TCanDriverPeak_PCANLight::_cpGetErrMsg(0x1C00), "Mask for all handle errors");
    // Texts are found by the exact code: 0x0011 combines 0x0010 with another bit and has no text
    // of its own.
    EXPECT_STREQ(TCanDriverPeak_PCANLight::_cpGetErrMsg(0x0011), "Unknown error");
}

TEST_F(PeakTest, BasicInstanceCountAndErrorText) {
    // Counts relative to the value found at the start, so the test does not depend on instances
    // living elsewhere.
    const int before = TCanDriverPeak_PCANBasic::InstanceCounter;
    {
        TCanDriverPeak_PCANBasic a, b;
        EXPECT_EQ(TCanDriverPeak_PCANBasic::InstanceCounter, before + 2);
        a.Init(125, 0x53);
        EXPECT_EQ(a.sGetErrMsg(0x20), "Receive queue is empty");
    }
    EXPECT_EQ(TCanDriverPeak_PCANBasic::InstanceCounter, before);
    EXPECT_TRUE(noted("CAN_Uninitialize 0x53"));
}

// The exchange behaviour, for both drivers and both ways of waiting for the answer.
class PeakExchangeTest : public PeakTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        // The base set-up resets the bus, so it runs before the event setting. That setting in
        // turn precedes Init, because the driver opens its channel there.
        PeakTest::SetUp();
        pcansim::Bus::instance().setReceiveEventOffered(GetParam() != Kind::BasicPolling);
        if (GetParam() == Kind::Light) {
            driver = std::make_unique<TCanDriverPeak_PCANLight>();
            lockName = "LX_TCanDriverPeak_PCANLight";
        } else {
            driver = std::make_unique<TCanDriverPeak_PCANBasic>();
            lockName = "LX_TCanDriverPeak_PCANBasic";
        }
        driver->Init(250, 0x51);
    }
    void TearDown() override {
        // The driver closes its channel on the bus when it is destroyed, so it goes before the bus
        // is reset.
        driver.reset();
        PeakTest::TearDown();
    }
    // Sets only the four bytes that matter: the upload command 0x40, index 0x6041 low byte first,
    // and subindex 0. The driver fills the frame up to eight bytes.
    static TCANMsg readRequest(int nodeId) {
        TCANMsg request(nodeId, CANMSG_SDO_REQUEST);
        const unsigned char read[4] = {0x40, 0x41, 0x60, 0};
        request.SetData(read, 4, false);
        return request;
    }
    std::unique_ptr<TCANTransfer> driver;
    const char* lockName = "";
};

TEST_P(PeakExchangeTest, RequestGoesOutAsEightBytesAndTheAnswerArrivesAsReceiveType) {
    auto recorder = std::make_shared<cantest::Recorder>();
    pcansim::Bus::instance().attach(recorder);
    // The cast yields null for the Light driver, which skips the check of the receive event.
    if (auto* basic = dynamic_cast<TCanDriverPeak_PCANBasic*>(driver.get())) {
        EXPECT_EQ(basic->bHasReceiveEvent(), GetParam() == Kind::BasicEvent);
    }
    TCANMsg request = readRequest(5), answer;
    driver->SendMsg(request, &answer, false);
    EXPECT_EQ(answer.iGetNodeId(), 5);
    EXPECT_EQ(answer.iGetMsgType(), CANMSG_SDO_RESPONSE);
    EXPECT_EQ(answer.iGetDataLength(), 8);
    EXPECT_EQ(answer.sGetHexString(), "4b 41 60  0 37  2  0  0");
    const auto frames = recorder->frames();
    ASSERT_EQ(frames.size(), 2u);
    // A request travels on 0x600 plus the node number, here 0x605, and its answer on 0x580 plus
    // the node number, 0x585.
    EXPECT_EQ(frames[0].id, 0x605u);
    EXPECT_EQ(frames[0].len, 8);
    EXPECT_EQ(frames[0].data[4], 0); // beyond the message's own four bytes
    EXPECT_TRUE(lockIsFree(lockName));
}

TEST_P(PeakExchangeTest, FramesOfOtherIdentifiersAreDroppedWhileWaiting) {
    auto b = node->behaviour();
    b.foreignFramesFirst = true;
    // The delay keeps the driver waiting after the foreign frames, so it must go on reading and
    // not give up at the first frame it cannot use.
    b.answerDelay = std::chrono::microseconds(300);
    node->setBehaviour(b);
    TCANMsg request = readRequest(5), answer;
    driver->SendMsg(request, &answer, false);
    EXPECT_EQ(answer.sGetHexString(), "4b 41 60  0 37  2  0  0");
}

TEST_P(PeakExchangeTest, MessageWithoutAnswerReturnsAfterTheWriteWithTheBufferReset) {
    TCANMsg pdo(5, CANMSG_PDO1_RX);
    const unsigned char data[2] = {1, 2};
    pdo.SetData(data, 2, false);
    // Filled with a request for node 9 beforehand, since a reset could not be told from an
    // untouched empty message.
    TCANMsg answer = readRequest(9);
    driver->SendMsg(pdo, &answer, false);
    EXPECT_EQ(answer.iGetNodeId(), 0);
    EXPECT_EQ(answer.iGetMsgType(), 0);
    EXPECT_EQ(answer.iGetDataLength(), 0);
}

TEST_P(PeakExchangeTest, SilentNodeTimesOutAfterOneSecondWithTheLockFree) {
    auto b = node->behaviour();
    b.silent = true;
    node->setBehaviour(b);
    cantest::FastClock clock;
    TCANMsg request = readRequest(5);
    const unsigned long start = clock.ms();
    EXPECT_EQ(thrownMessage([&] { driver->SendMsg(request, nullptr, false); }, lx::kErrDevice),
              "CAN receive timeout");
    const unsigned long waited = clock.ms() - start;
    EXPECT_GE(waited, 1000u);
    // At 20 times real time, 10 ms between two looks at the clock are 200 ms of clock time, so a
    // wait of 1000 ms may end near 1200.
    EXPECT_LT(waited, 1500u); // the event wait looks at the clock at least every 10 ms of real time
    EXPECT_TRUE(lockIsFree(lockName));
}

TEST_P(PeakExchangeTest, AnswerForAnotherNodeIsNotTaken) {
    cantest::FastClock clock;
    TCANMsg request = readRequest(6); // nobody is node 6; node 5 sees nothing for it
    // The reply to the request on 0x606 comes on 0x585, the answer identifier of node 5, while the
    // driver waits for 0x586.
    auto reply = std::make_shared<cantest::ReplyNode>(0x606u, pcansim::Frame{0x585, 8, {0x4b}});
    pcansim::Bus::instance().attach(reply);
    EXPECT_EQ(thrownMessage([&] { driver->SendMsg(request, nullptr, false); }, lx::kErrDevice),
              "CAN receive timeout");
}

// Answers on the answer identifier that name another object, or are too short to name one, are
// late answers of earlier requests: the exchange waits on for its own.
TEST_P(PeakExchangeTest, LateAnswersOfEarlierRequestsArePassedOver) {
    auto& bus = pcansim::Bus::instance();
    // The node is attached again behind the three late ones, so that its proper answer follows
    // theirs. Bytes 1 to 3 name the object: the first late frame has index 0x6063, the second has
    // subindex 1 where 0 was asked, and the third ends before its subindex.
    bus.detach(node.get());
    std::vector<std::shared_ptr<cantest::ReplyNode>> late;
    for (const pcansim::Frame& frame : {pcansim::Frame{0x585, 8, {0x43, 0x63, 0x60, 0, 1, 2, 3, 4}},
                                        pcansim::Frame{0x585, 8, {0x80, 0x41, 0x60, 1, 0, 0, 2, 6}},
                                        pcansim::Frame{0x585, 3, {0x4f, 0x41, 0x60}}}) {
        late.push_back(std::make_shared<cantest::ReplyNode>(0x605u, frame));
        bus.attach(late.back());
    }
    bus.attach(node);
    TCANMsg request = readRequest(5), answer;
    driver->SendMsg(request, &answer, false);
    EXPECT_EQ(answer.sGetHexString(), "4b 41 60  0 37  2  0  0");

    // An abort for the request's own object is its answer.
    for (const auto& n : late)
        bus.detach(n.get());
    bus.detach(node.get());
    auto abort = std::make_shared<cantest::ReplyNode>(
        0x605u, pcansim::Frame{0x585, 8, {0x80, 0x41, 0x60, 0, 0, 0, 2, 6}});
    bus.attach(abort);
    driver->SendMsg(request, &answer, false);
    EXPECT_EQ(answer.sGetHexString(), "80 41 60  0  0  0  2  6");
}

TEST_P(PeakExchangeTest, AnswerWithBadLengthFailsWithTheLockFree) {
    // One length below and one above the usable range of 1 to 8. Both run on the same driver, so
    // the second exchange also shows that the first failure left it able to send.
    for (int length : {0, 9}) {
        auto b = node->behaviour();
        b.answerLength = length;
        node->setBehaviour(b);
        TCANMsg request = readRequest(5), answer;
        EXPECT_EQ(thrownMessage([&] { driver->SendMsg(request, &answer, false); }, lx::kErrConfig),
                  "Invalid data length (" + std::to_string(length) + ")");
        EXPECT_TRUE(lockIsFree(lockName));
    }
}

TEST_P(PeakExchangeTest, ResponseTypeMessageGetsItsAnswerThenHasNoReceiveType) {
    pcansim::Bus::instance().detach(node.get()); // it would answer the reply on 0x605
    // The usual direction is reversed: the message goes out on 0x585 and is answered on 0x605. The
    // frame is therefore received, and the failure comes when it needs a receive type.
    auto reply = std::make_shared<cantest::ReplyNode>(0x585u, pcansim::Frame{0x605, 8, {0x60}});
    pcansim::Bus::instance().attach(reply);
    TCANMsg response(5, CANMSG_SDO_RESPONSE), answer;
    const unsigned char data[1] = {0x60};
    response.SetData(data, 1, false);
    EXPECT_EQ(thrownMessage([&] { driver->SendMsg(response, &answer, false); }, lx::kErrConfig),
              "CAN message has no receive type");
    EXPECT_TRUE(lockIsFree(lockName));
}

TEST_P(PeakExchangeTest, MessageWithoutDataAndBusOffFailWithTheLockFree) {
    TCANMsg empty(5, CANMSG_SDO_REQUEST);
    EXPECT_EQ(thrownMessage([&] { driver->SendMsg(empty, nullptr, false); }, lx::kErrConfig), "No data set");
    EXPECT_TRUE(lockIsFree(lockName));

    pcansim::Bus::instance().setBusOff(true);
    TCANMsg request = readRequest(5);
    EXPECT_EQ(thrownMessage([&] { driver->SendMsg(request, nullptr, false); }, lx::kErrConfig),
              "Error CAN_Write(): 0x10 (Bus error: the CAN controller is in bus-off state)");
    EXPECT_TRUE(lockIsFree(lockName));
    pcansim::Bus::instance().setBusOff(false);
    // No expectation is needed, since an exception from this call would fail the test.
    driver->SendMsg(request, nullptr, false); // usable again
}

INSTANTIATE_TEST_SUITE_P(Drivers, PeakExchangeTest,
                         ::testing::Values(Kind::BasicEvent, Kind::BasicPolling, Kind::Light), kindName);

// Two channels, two threads: the lock keeps one request outstanding, each gets its own answers.
TEST_F(PeakTest, ThreadsOnTwoChannelsEachGetTheirOwnAnswers) {
    auto node6 = std::make_shared<pcansim::SdoServerNode>(6);
    node6->setValue(0x6041, 0, 0x0666, 2);
    pcansim::Bus::instance().attach(node6);
    // Each thread builds its own driver on its own channel, but both channels hang on one bus and
    // see the frames of both nodes. Matches are counted here and compared after the joins, when no
    // thread writes to the counters any more; std::ref is needed because std::thread copies its
    // arguments.
    auto run = [](int channel, int nodeId, const char* expected, int& good) {
        TCanDriverPeak_PCANBasic driver;
        driver.Init(500, channel);
        for (int i = 0; i < 100; ++i) {
            TCANMsg request(nodeId, CANMSG_SDO_REQUEST), answer;
            const unsigned char read[4] = {0x40, 0x41, 0x60, 0};
            request.SetData(read, 4, false);
            driver.SendMsg(request, &answer, false);
            good += answer.sGetHexString() == expected;
        }
    };
    int good5 = 0, good6 = 0;
    std::thread a(run, 0x51, 5, "4b 41 60  0 37  2  0  0", std::ref(good5));
    std::thread b(run, 0x52, 6, "4b 41 60  0 66  6  0  0", std::ref(good6));
    a.join();
    b.join();
    EXPECT_EQ(good5, 100);
    EXPECT_EQ(good6, 100);
}

} // namespace
