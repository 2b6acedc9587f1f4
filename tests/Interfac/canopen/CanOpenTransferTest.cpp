/*
 * Runs the SDO client TCANOpenTransfer through a PCAN-Basic driver against simulated servers on an
 * in-process CAN bus and compares frames, results and error texts. The fixture puts node 3 and a
 * frame recorder on the shared bus; a test then calls the client, reads the requests back with
 * sent() and the server's state from the node. Faults come from the node's behaviour switches or
 * from small replacement servers that take the node's place. The bus is a singleton, so it is
 * reset before and after each test.
 */
#include "Interfac/CAN/CANOpenSDOProtocol.h"
#include "Interfac/CAN/Peak/PCAN-Basic/TCanDriverPeak_PCANBasic.h"
#include "Interfac/CAN/TCANOpenTransfer.h"
#include "Interfac/TMutexLock.h"
#include "sim/pcan/SdoServerNode.h"
#include "tests/Interfac/can/CanTestSupport.h"

#include <memory>

namespace {

using testsupport::thrownMessage;

// Renders all 8 data bytes whatever length the frame has. Each byte takes two places with a blank
// for a leading zero, so 0x0A shows as " a"; the expected strings depend on this spacing.
std::string hex(const pcansim::Frame& f) {
    TCANMsg msg;
    msg.SetData(f.data, 8, false);
    return msg.sGetHexString();
}

// Node 3 with a small dictionary, a PCAN-Basic channel and a recorder of all frames.
class CanOpenTransferTest : public ::testing::Test {
protected:
    // The bus is emptied before the node and the recorder are attached, and both are in place
    // before the driver starts, so the first request already finds its server.
    void SetUp() override {
        auto& bus = pcansim::Bus::instance();
        bus.reset();
        node = std::make_shared<pcansim::SdoServerNode>(3);
        // The last argument is the object's size in bytes. It decides the answer: two bytes come
        // back expedited with command 0x4b, while the ten bytes of 0x1008 below need a segmented
        // upload.
        node->setValue(0x6041, 0, 0x0237, 2);
        node->setValue(0x6060, 0, 0, 1);
        node->setValue(0x2001, 0, 0xFF, 1);
        node->setObject(0x1008, 0,
                        std::vector<std::uint8_t>{'D', 'r', 'i', 'v', 'e', ' ', 's', 'i', 'm', '1'});
        // Starts empty and serves as the target of the segmented downloads.
        node->setObject(0x2000, 1, {});
        bus.attach(node);
        recorder = std::make_shared<cantest::Recorder>();
        bus.attach(recorder);
        driver.Init(250, 0x51);
        sdo.SetNodeId(3);
    }
    // Takes this test's nodes off the singleton bus, which would otherwise carry them into the
    // next test.
    void TearDown() override {
        pcansim::Bus::instance().reset();
        lx::deleteError();
    }
    // Changes a copy of the current behaviour and writes it back, so switches set by earlier calls
    // stay set until a caller assigns a fresh {}.
    void setBehaviour(const std::function<void(pcansim::SdoServerNode::Behaviour&)>& change) {
        auto b = node->behaviour();
        change(b);
        node->setBehaviour(b);
    }
    // Keeps only the client's frames: SDO requests to a node go out on 0x600 plus the node number,
    // here 0x603, and the answers return on 0x583.
    std::vector<pcansim::Frame> sent() {
        std::vector<pcansim::Frame> requests;
        for (const auto& f : recorder->frames())
            if (f.id == 0x603)
                requests.push_back(f);
        return requests;
    }

    std::shared_ptr<pcansim::SdoServerNode> node;
    std::shared_ptr<cantest::Recorder> recorder;
    TCanDriverPeak_PCANBasic driver;
    // Bound to the driver, so it has to be declared after it: members are built in this order and
    // destroyed in reverse.
    TCANOpenTransfer sdo{driver};
};

TEST_F(CanOpenTransferTest, ExpeditedReadAndWrite) {
    // The value travels low byte first: 0x0237 arrives as 37 02 behind the command, index and
    // subindex bytes.
    EXPECT_EQ(sdo.ulGetObject(0x6041, 0), 0x0237ul);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(hex(sent()[0]), "40 41 60  0  0  0  0  0");
    EXPECT_EQ(hex(recorder->frames()[1]), "4b 41 60  0 37  2  0  0");
    EXPECT_EQ(recorder->frames()[1].id, 0x583u);

    // 1000 is 0x03E8, sent as e8 03. The object held one byte before; the write replaces it with
    // two, which the read below returns whole.
    sdo.SetObject(0x6060, 0, CANOPEN_DT_16BIT, 1000ul);
    EXPECT_EQ(hex(sent()[1]), "2b 60 60  0 e8  3  0  0");
    EXPECT_EQ(node->object(0x6060, 0), (std::vector<std::uint8_t>{0xE8, 0x03}));
    EXPECT_EQ(sdo.lGetObject(0x6060, 0), 1000);
    // The single byte 0xFF is widened without sign, so even the signed getter gives 255 and not
    // -1.
    EXPECT_EQ(sdo.lGetObject(0x2001, 0), 255);
    // Read as a string, a number comes back as its raw bytes: 0x37 is the character 7, followed by
    // 0x02.
    EXPECT_EQ(sdo.sGetObject(0x6041, 0), "7\x02");
}

TEST_F(CanOpenTransferTest, RefusalsAndAbortsFailWithTheirTexts) {
    // The frame count must not move: the unsupported 24-bit type is refused before a request is
    // sent.
    const unsigned long before = pcansim::Bus::instance().framesSent();
    EXPECT_EQ(thrownMessage([&] { sdo.SetObject(0x6060, 0, CANOPEN_DT_24BIT, 1ul); }, lx::kErrConfig),
              "Ungültiger Datentyp");
    EXPECT_EQ(pcansim::Bus::instance().framesSent(), before);

    // The last four bytes are the abort code, low byte first: 0x06020000, the CANopen code for an
    // object that does not exist.
    EXPECT_EQ(thrownMessage([&] { sdo.ulGetObject(0x5555, 1); }, lx::kErrConfig),
              "CANOpen response error: 80 55 55  1  0  0  2  6");
    EXPECT_EQ(thrownMessage([&] { sdo.SetObject(0x5555, 1, CANOPEN_DT_32BIT, 1ul); }, lx::kErrConfig),
              "CANOpen response error: 80 55 55  1  0  0  2  6");
    // Ten bytes do not fit an expedited frame, so this write takes the segmented path, which
    // reports the same abort frame under a different text.
    EXPECT_EQ(thrownMessage([&] { sdo.SetObject(0x5555, 1, "abcdefghij", 10); }, lx::kErrConfig),
              "CANOpen SDO Abort error: 80 55 55  1  0  0  2  6");
    EXPECT_EQ(thrownMessage([&] { sdo.ulGetObject(0x1008, 0); }, lx::kErrConfig),
              "CANOpen data type (4) is not a scalar");
}

TEST_F(CanOpenTransferTest, SegmentedUploadOfTenBytesTogglesAndChecksTheSize) {
    // Ten bytes travel as segments of 7 and 3, hence one initiate and two segment requests. The
    // first segment request is 0x60, the second 0x70 because the toggle bit 0x10 alternates.
    EXPECT_EQ(sdo.sGetObject(0x1008, 0), "Drive sim1");
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].data[0], 0x60);
    EXPECT_EQ(requests[2].data[0], 0x70);
    const auto frames = recorder->frames();
    EXPECT_EQ(hex(frames[1]), "41  8 10  0  a  0  0  0");
    EXPECT_EQ(frames[5].data[0], 0x19); // toggle 1, 4 bytes without data, last

    // Both directions of a wrong size must fail: with 11 announced the last segment arrives one
    // byte short, with 7 announced the first segment already fills the size and more follows.
    for (int delta : {1, -3}) { // announces 11 (sends 10), announces 7 (sends more)
        setBehaviour([&](auto& b) { b.announcedSizeDelta = delta; });
        EXPECT_EQ(thrownMessage([&] { sdo.sGetObject(0x1008, 0); }, lx::kErrConfig),
                  "CANOpen SDO Array length mismatch.");
    }
}

// A caller that sent the initiate itself continues the upload the server answered: segment
// requests only, no second initiate; a response that starts no sized segmented upload is
// aborted at the server.
TEST_F(CanOpenTransferTest, AnUploadInitiatedByTheCallerIsContinuedWithItsSegments) {
    // Sends just the initiate upload request and hands back the server's answer, from which
    // sGetObjectSegments reads how to go on.
    const auto initiate = [&](int index, int subindex) {
        TCANOpenMsg request(3, CANMSG_SDO_REQUEST), response;
        request.InitProtocol(1, index, subindex, CANOPEN_DT_8BIT, 0);
        sdo._SendObject(request, &response);
        return response;
    };
    // Nine bytes with zeros between them: the expected string needs its explicit length 9, or it
    // would end at the first zero.
    node->setObject(0x2000, 1, {'a', 0, 'b', 0, 0, 'c', 0, 0, 'd'});
    EXPECT_EQ(sdo.sGetObjectSegments(0x2000, 1, initiate(0x2000, 1)), std::string("a\0b\0\0c\0\0d", 9));
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(hex(requests[0]), "40  0 20  1  0  0  0  0");
    EXPECT_EQ(requests[1].data[0], 0x60);
    EXPECT_EQ(requests[2].data[0], 0x70);
    EXPECT_FALSE(node->transferOpen());

    // Two bytes are answered expedited, so there is no segmented size to continue with. The client
    // reports the answer it got and aborts at the server; the upload at the end shows that the
    // next transfer is unaffected.
    EXPECT_EQ(thrownMessage([&] { sdo.sGetObjectSegments(0x6041, 0, initiate(0x6041, 0)); }, lx::kErrConfig),
              "CANOpen SDO upload without a segmented size (4b 41 60  0 37  2  0  0)");
    ASSERT_EQ(node->abortsSeen().size(), 1u);
    EXPECT_EQ(node->abortsSeen()[0].code, sdo::kAbortCommand);
    EXPECT_EQ(sdo.sGetObject(0x1008, 0), "Drive sim1");
}

// A server announcing 100 bytes that answers with empty segments that are never the last.
class EmptySegmentServer : public pcansim::Node {
public:
    void onFrame(const pcansim::Frame& f, pcansim::Bus& bus) override {
        if (f.id != 0x603)
            return;
        const pcansim::Frame initiate{0x583, 8, {0x41, 0x08, 0x10, 0, 100}};
        // 0x0E marks all seven data bytes as unused and leaves the last-segment bit clear. The
        // toggle bit is copied from the request, so the toggle check passes and only the missing
        // data can end the upload.
        const pcansim::Frame empty{0x583, 8, {static_cast<std::uint8_t>(0x0E | (f.data[0] & 0x10))}};
        bus.send(f.data[0] == 0x40 ? initiate : empty, this);
    }
};

TEST_F(CanOpenTransferTest, EmptyNonLastSegmentsEndTheUploadWithAMismatch) {
    // The regular node listens on 0x603 too and would answer alongside the replacement.
    pcansim::Bus::instance().detach(node.get());
    pcansim::Bus::instance().attach(std::make_shared<EmptySegmentServer>());
    // The announced 100 bytes are never reached and no segment is the last, so a client that
    // waited for either would loop without end.
    EXPECT_EQ(thrownMessage([&] { sdo.sGetObject(0x1008, 0); }, lx::kErrConfig),
              "CANOpen SDO Array length mismatch.");
}

TEST_F(CanOpenTransferTest, SegmentedDownloadSendsSevenByteSegments) {
    // 14 bytes fill two segments exactly. The second carries the last flag itself (0x11 is toggle
    // plus last), so no empty segment follows.
    sdo.SetObject(0x2000, 1, "abcdefghijklmn", 14);
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(hex(requests[0]), "21  0 20  1  e  0  0  0");
    EXPECT_EQ(hex(requests[1]), " 0 61 62 63 64 65 66 67");
    EXPECT_EQ(hex(requests[2]), "11 68 69 6a 6b 6c 6d 6e");
    const std::string stored = "abcdefghijklmn";
    EXPECT_EQ(node->object(0x2000, 1), std::vector<std::uint8_t>(stored.begin(), stored.end()));

    // A length of zero passes the initiate and is refused when the first segment is built, so
    // request and answer are the two frames counted.
    const unsigned long before = pcansim::Bus::instance().framesSent();
    EXPECT_EQ(thrownMessage([&] { sdo.SetObject(0x2000, 1, "", 0); }, lx::kErrConfig),
              "Invalid Segment data length (0)");
    EXPECT_EQ(pcansim::Bus::instance().framesSent(), before + 2); // the initiate exchange only
}

TEST_F(CanOpenTransferTest, ThousandBytesRoundTripByteForByteWithTheMinimumOfFrames) {
    std::string object(1000, '\0');
    // 37 shares no factor with 256, so each run of 256 bytes holds every byte value once, and a
    // lost or swapped segment shows up in the comparison.
    for (size_t i = 0; i < object.size(); ++i)
        object[i] = static_cast<char>((i * 37 + 11) % 256); // zero bytes included
    sdo.SetObject(0x2000, 1, object.data(), static_cast<int>(object.size()));
    const unsigned long afterDownload = pcansim::Bus::instance().framesSent();
    // 1000 bytes are 142 full segments and one of 6, so 143. Each costs a request and an answer,
    // plus two frames for the initiate: 288 in each direction.
    EXPECT_EQ(afterDownload, 2u + 2u * 143u);
    EXPECT_EQ(sdo.sGetObject(0x2000, 1), object);
    EXPECT_EQ(pcansim::Bus::instance().framesSent() - afterDownload, 2u + 2u * 143u);
}

TEST_F(CanOpenTransferTest, WrongToggleFromTheServerFailsInsteadOfCorruptingData) {
    // Stays in force for both transfers below. The first segment is answered with toggle 1 where 0
    // is due: 0x10 in the upload, 0x30 instead of 0x20 in the download.
    setBehaviour([](auto& b) { b.wrongToggle = true; });
    EXPECT_EQ(thrownMessage([&] { sdo.sGetObject(0x1008, 0); }, lx::kErrConfig),
              "CANOpen SDO Segment: toggle bit not alternated (10 44 72 69 76 65 20 73)");
    EXPECT_EQ(thrownMessage([&] { sdo.SetObject(0x2000, 1, "abcdefghij", 10); }, lx::kErrConfig),
              "CANOpen SDO Segment: toggle bit not alternated (30  0  0  0  0  0  0  0)");
    // Takes the named mutex once more after both failed transfers; an exception from Lock would
    // fail the test.
    TMutexLock probe("LX_TCanDriverPeak_PCANBasic");
    probe.Lock(0);
    probe.Release();
}

// After its own protocol errors the client aborts the transfer with the matching code, and the
// server closes it: the next transfer runs normally.
TEST_F(CanOpenTransferTest, ProtocolErrorsOfTheClientAbortTheTransferAtTheServer) {
    using Behaviour = pcansim::SdoServerNode::Behaviour;
    // One row: the switch that makes the server misbehave, the transfer to run, the error code and
    // text the caller must see, and the object and abort code the server must receive.
    struct Case {
        const char* name;
        std::function<void(Behaviour&)> misbehave;
        std::function<void(TCANOpenTransfer&)> transfer;
        unsigned long code;
        const char* message;
        int index, subindex;
        std::uint32_t abortCode;
    };
    // Returns a transfer for the table. The index and subindex are captured by value because they
    // are gone once this lambda has returned.
    auto upload = [](int index, int subindex) {
        return [=](TCANOpenTransfer& t) { t.sGetObject(index, subindex); };
    };
    auto download = [](TCANOpenTransfer& t) { t.SetObject(0x2000, 1, "abcdefghij", 10); };
    // Twenty bytes less the 13 of the delta below announce 7, so the first segment uses up the
    // size although more data follows.
    node->setObject(0x2001, 2, std::vector<std::uint8_t>(20, 'x'));
    const Case cases[] = {
        {"toggle in an upload", [](Behaviour& b) { b.wrongToggle = true; }, upload(0x1008, 0), lx::kErrConfig,
         "CANOpen SDO Segment: toggle bit not alternated (10 44 72 69 76 65 20 73)", 0x1008, 0,
         sdo::kAbortToggle},
        {"toggle in a download", [](Behaviour& b) { b.wrongToggle = true; }, download, lx::kErrConfig,
         "CANOpen SDO Segment: toggle bit not alternated (30  0  0  0  0  0  0  0)", 0x2000, 1,
         sdo::kAbortToggle},
        {"more data than announced", [](Behaviour& b) { b.announcedSizeDelta = -13; }, upload(0x2001, 2),
         lx::kErrConfig, "CANOpen SDO Array length mismatch.", 0x2001, 2, sdo::kAbortLength},
        {"upload segment answered by an initiate", [](Behaviour& b) { b.wrongSegmentCommand = true; },
         upload(0x1008, 0), lx::kErrConfig, "CANOpen: Protocol has no segment data (40 44 72 69 76 65 20 73)",
         0x1008, 0, sdo::kAbortCommand},
        {"download segment answered by an initiate", [](Behaviour& b) { b.wrongSegmentCommand = true; },
         download, lx::kErrConfig, "CANOpen SDO Segment: Invalid scs (60  0  0  0  0  0  0  0)", 0x2000, 1,
         sdo::kAbortCommand},
        {"no answer", [](Behaviour& b) { b.silent = true; }, download, lx::kErrDevice, "CAN receive timeout",
         0x2000, 1, sdo::kAbortTimeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from default behaviour, so exactly its own switch is in effect.
        setBehaviour([](auto& b) { b = {}; });
        setBehaviour(c.misbehave);
        // The node's list of aborts grows over all rows, so each row is measured against its own
        // starting count.
        const size_t abortsBefore = node->abortsSeen().size();
        {
            // Only the silent row needs a FastClock. The block ends its life before the normal
            // upload further down.
            std::unique_ptr<cantest::FastClock> clock;
            if (node->behaviour().silent)
                clock = std::make_unique<cantest::FastClock>();
            EXPECT_EQ(thrownMessage([&] { c.transfer(sdo); }, c.code), c.message);
        }
        const auto aborts = node->abortsSeen();
        ASSERT_EQ(aborts.size(), abortsBefore + 1);
        EXPECT_EQ(aborts.back().index, c.index);
        EXPECT_EQ(aborts.back().subindex, c.subindex);
        EXPECT_EQ(aborts.back().code, c.abortCode);
        // The abort must have closed the transfer at the server; a fresh upload with default
        // behaviour then proves that both sides work again.
        EXPECT_FALSE(node->transferOpen());
        setBehaviour([](auto& b) { b = {}; });
        EXPECT_EQ(sdo.sGetObject(0x1008, 0), "Drive sim1");
    }
    // An abort frame is answered by nobody: the client does not wait for it.
    const auto frames = recorder->frames();
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [](const auto& f) { return f.id == 0x583 && f.data[0] == 0x80; }),
              0);
}

// Answers every request of node 3 with the next of its frames.
class ScriptedServer : public pcansim::Node {
public:
    explicit ScriptedServer(std::vector<pcansim::Frame> answers) : answers_(std::move(answers)) {}
    // Once the script is used up, requests stay unanswered. The index advances before the send
    // starts, so a request arriving during it would get the next answer.
    void onFrame(const pcansim::Frame& f, pcansim::Bus& bus) override {
        if (f.id == 0x603 && next_ < answers_.size())
            bus.send(answers_[next_++], this);
    }

private:
    std::vector<pcansim::Frame> answers_;
    size_t next_ = 0;
};

TEST_F(CanOpenTransferTest, AbortAnsweringASegmentIsReportedAsAbortInDownloadsAndUploads) {
    pcansim::Bus::instance().detach(node.get());
    const pcansim::Frame downloadInitiated{0x583, 8, {0x60, 0x00, 0x20, 1}};
    const pcansim::Frame segmentDone{0x583, 8, {0x20}};
    const pcansim::Frame uploadInitiated{0x583, 8, {0x41, 0x00, 0x20, 1, 20}};
    const pcansim::Frame aborted{0x583, 8, {0x80, 0x00, 0x20, 1, 0x00, 0x00, 0x00, 0x08}};
    // One answer for each of the five expected requests: three for the download, two for the
    // upload.
    pcansim::Bus::instance().attach(std::make_shared<ScriptedServer>(
        std::vector{downloadInitiated, segmentDone, aborted, uploadInitiated, aborted}));
    const size_t before = sent().size();
    // 17 bytes would need segments of 7, 7 and 3. The second is answered by the abort, so the
    // third is never sent.
    EXPECT_EQ(thrownMessage([&] { sdo.SetObject(0x2000, 1, "abcdefghijklmnopq", 17); }, lx::kErrConfig),
              "CANOpen SDO Abort error: 80  0 20  1  0  0  0  8");
    EXPECT_EQ(sent().size(), before + 3); // initiate, two segments, no abort back
    EXPECT_EQ(thrownMessage([&] { sdo.sGetObject(0x2000, 1); }, lx::kErrConfig),
              "CANOpen SDO Abort error: 80  0 20  1  0  0  0  8");
    EXPECT_EQ(sent().size(), before + 5); // initiate, one segment request, no abort back
}

TEST_F(CanOpenTransferTest, TransferErrorsPassThrough) {
    setBehaviour([](auto& b) { b.answerLength = 0; });
    EXPECT_EQ(thrownMessage([&] { sdo.ulGetObject(0x6041, 0); }, lx::kErrConfig), "Invalid data length (0)");
    // The length is put back to 8 because the earlier change would otherwise persist and the
    // server is now meant to fail by silence alone.
    setBehaviour([](auto& b) {
        b.answerLength = 8;
        b.silent = true;
    });
    cantest::FastClock clock;
    EXPECT_EQ(thrownMessage([&] { sdo.sGetObject(0x1008, 0); }, lx::kErrDevice), "CAN receive timeout");
}

} // namespace
