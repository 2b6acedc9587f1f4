// Fuzzes the frame search and unpacking: the first bytes choose a frame format and buffer size,
// the rest arrives in the receive FIFO in pieces; every frame found is checked and unpacked from
// a buffer of exactly its size.
#include "Interfac/serial/CPortTransfer.h"
#include "Interfac/serial/TTransferData.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// A port whose receive FIFO is filled by the fuzzer; the device side does nothing.
class FuzzPort : public CPortTransfer {
public:
    FuzzPort() : CPortTransfer(512) {}
    bool IsValid() override { return true; }
    int GetLastError() override { return 0; }
    int WaitEvent() override { return 0; }
    int CheckForEvent(int) override { return 0; }
    int ReadBlock(unsigned char*, int, int) override { return 0; }
    int WriteBlock(unsigned char*, int count, int) override { return count; }
    int ResetError() override { return 1; }
    void vSetUserTag(unsigned int) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const std::uint8_t config = data[0];
    TTransferData format(static_cast<TTransferData::ID_MEHTOD>(config & 1),
                         static_cast<TTransferData::FRAME_COUNTER>((config >> 1) & 1),
                         static_cast<TTransferData::DATA_METHOD>((config >> 2) & 3),
                         static_cast<TTransferData::CHECK_METHOD>((config >> 4) & 3),
                         static_cast<TTransferData::BLOCK_TYPE>((config >> 6) & 1), (config >> 7) & 1);
    format.SetFrameLength(data[1] % 40, data[2] % 80);
    const int bufferSize = 1 + data[3] % 100;
    FuzzPort port;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(bufferSize));
    std::size_t at = 4;
    while (at < size) {
        const std::size_t piece = std::min<std::size_t>(size - at, 1 + data[at] % 64);
        std::vector<unsigned char> bytes(data + at, data + at + piece);
        port.GetReceiveFifo()->Put(bytes.data(), static_cast<int>(bytes.size()));
        at += piece;
        for (int round = 0; round < 8; ++round) {
            unsigned char type = static_cast<unsigned char>(round == 0 ? 0 : 0xC0 + round);
            int rest = 0;
            const int n = format.GetBuffer(&port, buffer.data(), bufferSize, &type, 3, &rest);
            if (n <= 0)
                break;
            if (n > bufferSize)
                __builtin_trap();
            std::vector<unsigned char> frame(buffer.begin(), buffer.begin() + n);
            format.CheckBuffer(frame.data(), n);
            int checkPosition = 0;
            if (n >= format.GetMinDataLen() && n >= 2)
                format.GetHeaderPosition(frame.data(), &checkPosition);
            if (format.ExtraktData(frame.data(), n) > n)
                __builtin_trap();
        }
    }
    return 0;
}
