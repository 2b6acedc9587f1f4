// Feeds arbitrary answer frames to the SDO client: every request is answered by the next
// record of the input (one length byte, then eight data bytes), as an adapter driver would
// store it. Each transfer must end in a result or a registered error, never a crash or hang.
#include "Interfac/CAN/TCANOpenTransfer.h"
#include "services/lxexception.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

class ScriptedTransfer : public TCANTransfer {
public:
    ScriptedTransfer(const std::uint8_t* data, size_t size) : data_(data), size_(size) {}

    void SendMsg(TCANMsg& msg, TCANMsg* answer, bool) override {
        if (answer)
            *answer = TCANMsg();
        unsigned char frame[8];
        msg.GetData(frame);
        if (!msg.bIsMsgWithResponse())
            return;
        if (position_ + 9 > size_ || ++exchanges_ > 100000)
            throw lx::error(lx::kErrDevice, "FuzzSdo", __LINE__, "CAN receive timeout");
        const int length = data_[position_] % 16; // as a frame record's length field may be
        unsigned char reply[8];
        std::memcpy(reply, data_ + position_ + 1, 8);
        position_ += 9;
        if (answer) {
            *answer = TCANMsg(msg.iGetNodeId(), msg.iGetRecvType());
            answer->SetData(reply, length, true);
        }
    }

private:
    const std::uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    unsigned long exchanges_ = 0;
};

template <typename F> void attempt(F&& operation) {
    try {
        operation();
    } catch (unsigned long) {
        lx::deleteError();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    ScriptedTransfer transfer(data, size);
    TCANOpenTransfer sdo(transfer);
    sdo.SetNodeId(3);
    attempt([&] { sdo.ulGetObject(0x6041, 0); });
    attempt([&] { sdo.lGetObject(0x6041, 0); });
    attempt([&] { sdo.SetObject(0x6060, 0, CANOPEN_DT_16BIT, 1000ul); });
    attempt([&] {
        const std::string text = sdo.sGetObject(0x1008, 0);
        if (text.size() > 0xFFFFFFFFu)
            __builtin_trap();
    });
    const std::string payload(100, 'x');
    attempt([&] { sdo.SetObject(0x2000, 1, payload.data(), static_cast<int>(payload.size())); });
    return 0;
}
