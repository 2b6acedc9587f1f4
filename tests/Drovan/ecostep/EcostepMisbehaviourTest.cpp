// The misbehaviour matrix: every misbehaviour of the simulated drive ends in its defined result
// within its deadline, and the next exchange works again.
#include "Drovan/ecostep/EcostepDrv.h"
#include "Drovan/ecostep/EcostepDrvCAN.h"
#include "tests/Drovan/ecostep/EcostepTestSupport.h"
#include "tests/support/ExpectError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace {

using ecostepsim::CanMisbehaviour;
using ecostepsim::SerialMisbehaviour;
using testsupport::thrownMessage;

// Exposes a single write.
template <typename Transport> class TTestDriver : public Transport {
public:
    TTestDriver() : Transport(1, 20, 100, 200) {}
    void write(int index, int subindex, int dataType, long value) {
        this->_SetObject(index, subindex, dataType, value);
    }
};

// A row pairs one misbehaviour with its defined result. The code decides the branch taken in the
// loop: with 0 the reading must succeed and the message is not looked at.
struct SerialCase {
    SerialMisbehaviour kind;
    unsigned long code;  // 0: the exchange succeeds
    const char* message; // the message, or its beginning when it ends with '*'
    unsigned long maxMs; // manual-clock time the failing reading may take
};

// Brings a message into the form of the expectation, so one EXPECT_EQ serves exact texts and
// beginnings alike. With "Motion - Timeout*" the first 16 characters are kept and the star is put
// back, so a longer message with that beginning compares equal. A message shorter than the
// beginning is kept whole and still differs.
std::string matched(const std::string& message, const char* expected) {
    const std::string e = expected;
    if (!e.empty() && e.back() == '*')
        return message.substr(0, e.size() - 1) + "*";
    return message;
}

using DriverKeys = std::string (*)(int, const std::map<std::string, std::string>&);

// A test of the drive on one line: driver() starts the line and gives the initialised driver of
// axis 1 with the keys of that line.
template <typename Line, typename Transport, DriverKeys keys>
class Misbehaviour : public testsupport::SimulatedLineTest<Line> {
protected:
    // Tests that change config do so before this call, because the line starts here. Misbehaviours
    // are set afterwards, so that initialisation meets a normal drive.
    TTestDriver<Transport>& driver() {
        this->line();
        // The 1 gives the keys the prefix MOTORDRIVER1-, and it has to agree with the number
        // handed to InitInstance below.
        const std::string file = this->dir.write("drive.cfg", keys(1, {}));
        auto& d = this->adopt(std::make_unique<TTestDriver<Transport>>());
        d.InitInstance(const_cast<char*>(file.c_str()), 1);
        d.Init();
        return d;
    }
};

using EcostepSerialMisbehaviour =
    Misbehaviour<ecosteptest::TSerialLine, TEcostepDriver, ecosteptest::serialDriverKeys>;
using EcostepCanMisbehaviour =
    Misbehaviour<ecosteptest::TCanLine, TEcostepDriverCAN, ecosteptest::canDriverKeys>;

TEST_F(EcostepSerialMisbehaviour, EachCaseEndsInItsResultAndTheLineRecovers) {
    const SerialCase cases[] = {
        {SerialMisbehaviour::Silence, lx::kErrDevice, "Receive - Timeout", 1100},
        {SerialMisbehaviour::Short, lx::kErrDevice, "Receive - Timeout (iReceiveCnt=6)", 1100},
        {SerialMisbehaviour::CheckSum, lx::kErrDevice, "Invalid check sum", 200},
        {SerialMisbehaviour::Abort, lx::kErrDevice, "CANOpen error response [80 63 60  0  0  0  0  8]", 100},
        {SerialMisbehaviour::WrongNode, lx::kErrDevice, "Unexpected answer telegram [02 43 63 60 *", 200},
        {SerialMisbehaviour::NoEcho, 0, "", 100},
        {SerialMisbehaviour::StrayByte, 0, "", 100},
    };
    TTestDriver<TEcostepDriver>& d = driver();
    // The axis stands at 20 before the cases run, so a reading that wrongly came back as 0 could
    // not pass for a good one.
    d.MoveTo(20, 20);
    d.WaitUntilEnd();
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(ecostepsim::serialMisbehaviourName(c.kind));
        // The 1 limits the misbehaviour to one exchange, so the second reading below meets a
        // normal drive again.
        line().sim().setMisbehaviour(c.kind, 1);
        const unsigned long start = clock.ticks();
        if (c.code == 0) {
            EXPECT_NEAR(d.GetPos(), 20, 0.1);
        } else {
            EXPECT_EQ(matched(thrownMessage([&] { d.GetPos(); }, c.code), c.message), c.message);
        }
        EXPECT_LE(clock.ticks() - start, c.maxMs);
        // This reading fails if bytes of the disturbed exchange are still waiting and get taken
        // for its answer.
        EXPECT_NEAR(d.GetPos(), 20, 0.1) << "the next exchange";
    }
}

// The first abort is forced by the simulation on a write that is otherwise valid. The second comes
// from the drive's own object table: 0x6041 is the status word, and its last four bytes, low byte
// first, are 0x06010002, the CANopen code for writing a read-only object.
TEST_F(EcostepSerialMisbehaviour, AnAbortRefusesAWriteAsOverCan) {
    TTestDriver<TEcostepDriver>& d = driver();
    line().sim().setMisbehaviour(SerialMisbehaviour::Abort, 1);
    EXPECT_EQ(thrownMessage([&] { d.write(0x6081, 0, 3, 100); }, lx::kErrDevice),
              "CANOpen error response [80 81 60  0  0  0  0  8]");
    // A write the drive itself refuses.
    EXPECT_EQ(thrownMessage([&] { d.write(0x6041, 0, 1, 1); }, lx::kErrDevice),
              "CANOpen error response [80 41 60  0  2  0  1  6]");
}

TEST_F(EcostepSerialMisbehaviour, AFaultDuringHomingEndsTheHoming) {
    // Has to be set before driver(), which starts the line.
    config.drives[0].referenceSwitch = -500;
    TTestDriver<TEcostepDriver>& d = driver();
    line().drive().setMisbehaviour({.faultDuringHoming = true});
    EXPECT_EQ(thrownMessage([&] { d.Ref(); }, lx::kErrDevice),
              "ErrorStatus: 0x2000: Schleppfehler zu hoch; ");
}

TEST_F(EcostepSerialMisbehaviour, AMoveThatNeverArrivesEndsAfterItsTravelTime) {
    TTestDriver<TEcostepDriver>& d = driver();
    line().drive().setMisbehaviour({.neverReachTarget = true});
    d.MoveTo(40, 20);
    // The driver computes the deadline from the same two arguments as the move, so the test
    // follows that calculation instead of fixing a number.
    const long deadline = d.lMotionTimeoutMs(40, 20);
    const unsigned long start = clock.ticks();
    EXPECT_EQ(matched(thrownMessage([&] { d.WaitUntilEnd(); }, lx::kErrDevice), "Motion - Timeout*"),
              "Motion - Timeout*");
    // The wait may neither give up before the travel time is over nor run more than 100 ms past
    // it.
    EXPECT_GE(static_cast<long>(clock.ticks() - start), deadline);
    EXPECT_LE(static_cast<long>(clock.ticks() - start), deadline + 100);
}

TEST_F(EcostepSerialMisbehaviour, HomingThatNeverEndsTimesOut) {
    // The switch lies a million increments away, too far for the homing to reach it within the
    // 3000 ms set below.
    config.drives[0].referenceSwitch = -1000000;
    line();
    const std::string file =
        dir.write("drive.cfg", ecosteptest::serialDriverKeys(1, {{"HOMINGTIMEOUT", "3000"}}));
    // Built by hand because driver() passes no key changes, and this test needs a shorter
    // HOMINGTIMEOUT.
    auto& d = adopt(std::make_unique<TTestDriver<TEcostepDriver>>());
    d.InitInstance(const_cast<char*>(file.c_str()), 1);
    d.Init();
    const unsigned long start = clock.ticks();
    EXPECT_EQ(thrownMessage([&] { d.Ref(); }, lx::kErrDevice), "Homing - Timeout (3000 ms, DeviceID 1)");
    EXPECT_LE(clock.ticks() - start, 3100u);
}

// The abort bytes are those of the serial line, but over CAN they arrive as a configuration error
// and with another wording.
TEST_F(EcostepCanMisbehaviour, AbortsOfReadsAndWritesAndAWrongNode) {
    TTestDriver<TEcostepDriverCAN>& d = driver();
    line().node().setMisbehaviour(CanMisbehaviour::Abort, 1);
    EXPECT_EQ(thrownMessage([&] { d.write(0x6081, 0, 3, 100); }, lx::kErrConfig),
              "CANOpen response error: 80 81 60  0  0  0  0  8");
    // The write has used up the single abort, so it is set again for the reading.
    line().node().setMisbehaviour(CanMisbehaviour::Abort, 1);
    EXPECT_EQ(thrownMessage([&] { d.GetPos(); }, lx::kErrConfig),
              "CANOpen response error: 80 63 60  0  0  0  0  8");
    EXPECT_NEAR(d.GetPos(), 0, 1e-9);
}

// A foreign node's answer is passed over here and the wait runs out as with silence, whereas the
// serial driver reports it as an unexpected telegram.
TEST_F(EcostepCanMisbehaviour, SilenceAndAnotherNodesAnswerEndInTheTransfersTimeout) {
    TTestDriver<TEcostepDriverCAN>& d = driver();
    lx::setTickSource(nullptr); // the adapter's answer wait runs on the real clock
    for (CanMisbehaviour kind : {CanMisbehaviour::Silence, CanMisbehaviour::WrongNode}) {
        line().node().setMisbehaviour(kind, 1);
        // Timed with lx::timeGetTime and not with the fixture's clock, which no longer drives the
        // ticks after the line above.
        const unsigned long start = lx::timeGetTime();
        EXPECT_EQ(thrownMessage([&] { d.GetPos(); }, lx::kErrDevice), "CAN receive timeout");
        EXPECT_LE(lx::timeGetTime() - start, 3000u);
        EXPECT_NEAR(d.GetPos(), 0, 1e-9);
    }
}

} // namespace
