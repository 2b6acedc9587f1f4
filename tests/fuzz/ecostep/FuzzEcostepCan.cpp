// Feeds arbitrary frames from the bus to the Ecostep drive on a CAN adapter: every SDO request of
// the driver goes through the PEAK answer filter to frame records of the input
// (tests/fuzz/pcan/ScriptedPeakPort.h), and the answer through SendObject into the driver's
// interpretation. The first bytes choose the drive's node and a sequence of operations (Init,
// position, motion state, fault check, inputs, outputs, a move, a stop). Each operation must end
// in a result or a registered error; an answer SendObject passes on must name the request's index
// and subindex (a late answer of an earlier request is not its answer).
#include "Drovan/ecostep/EcostepDrvCAN.h"
#include "Interfac/CAN/Peak/PCAN-Basic/PcanBasicApi.h"
#include "Interfac/CAN/TCANOpenMsg.h"
#include "services/LxTime.h"
#include "services/lxexception.h"
#include "tests/fuzz/pcan/ScriptedPeakPort.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

lx::ManualTickSource fuzzClock;
using Port = fuzzcan::ScriptedPeakPort<pcanbasic::TPCANMsg>;

class BusTransfer : public TCANTransfer {
public:
    explicit BusTransfer(Port& port) : port_(port) {}
    void SendMsg(TCANMsg& msg, TCANMsg* answer, bool) override {
        port_.vNextWrite(peak::kStatusOk, static_cast<std::uint32_t>(msg.iGetAnswerCOBId()));
        peak::exchange(port_, msg, answer, "FuzzEcostepCan", __LINE__);
    }

private:
    Port& port_;
};

class Driver : public TEcostepDriverCAN {
public:
    Driver(TCANTransfer& transfer, int node) : TEcostepDriverCAN(1, 100, 50, 200) {
        pCANTransfer = &transfer;
        DeviceId = node;
        SetShowMessage(0);
    }
    ~Driver() override { pCANTransfer = nullptr; }

    void SendObject(TCANOpenMsg& request, TCANOpenMsg* answer) override {
        TCANOpenMsg reply;
        TEcostepDriverCAN::SendObject(request, &reply);
        unsigned char asked[8];
        unsigned char got[8];
        request.GetData(asked);
        reply.GetData(got);
        if (std::memcmp(asked + 1, got + 1, 3) != 0)
            std::abort(); // the answer of another request taken for this one
        if (answer)
            *answer = reply;
    }
};

template <typename F> void attempt(F&& operation) {
    lx::deleteError();
    try {
        operation();
    } catch (unsigned long code) {
        if (code == 0 || code != lx::getErrorCode())
            std::abort();
        lx::deleteError();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lx::setTickSource(&fuzzClock);
    if (size < 2)
        return 0;
    const int node = data[0] % 127 + 1;
    const std::size_t operations = std::min<std::size_t>(data[1] & 0x0F, size - 2);
    const std::uint8_t* op = data + 2;
    Port port(fuzzClock, op + operations, size - 2 - operations);
    BusTransfer transfer(port);
    Driver driver(transfer, node);
    for (std::size_t i = 0; i < operations; ++i) {
        switch (op[i] % 9) {
        case 0:
            attempt([&] { driver.Init(); });
            break;
        case 1:
            attempt([&] { (void)driver.GetPos(); });
            break;
        case 2:
            attempt([&] { (void)driver.bIsMoving(); });
            break;
        case 3:
            attempt([&] { driver.vCheckForError(); });
            break;
        case 4:
            attempt([&] { (void)driver.GetInputStatus(); });
            break;
        case 5:
            attempt([&] { (void)driver.GetOutputValue(op[i] & 1); });
            break;
        case 6:
            attempt([&] { (void)driver.MoveTo(static_cast<double>(op[i]) - 128, 10); });
            break;
        case 7:
            attempt([&] { driver.WaitUntilEnd(); });
            break;
        default:
            attempt([&] { (void)driver.Stop(); });
            break;
        }
    }
    return 0;
}
