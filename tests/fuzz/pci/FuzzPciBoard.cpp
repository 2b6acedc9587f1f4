// Fuzzes what the PCI port takes from the board: interrupts with doorbell and mailbox-2 values
// go through the doorbell latch, and every length taken is checked and unpacked from a receive
// area of exactly the board's size, on the bus layout the input chooses.
#include "Interfac/pci/PciBlockLayout.h"
#include "Interfac/pci/PlxDoorbellLatch.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::uint32_t word(const std::uint8_t* data) {
    std::uint32_t value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    plx::DoorbellLatch latch;
    std::size_t at = 0;
    while (at + 9 <= size) {
        const auto& layout = pci::busLayout(data[at] & 1 ? 1 : 2);
        const std::uint32_t doorbell = word(data + at + 1);
        const std::uint32_t mailbox2 = word(data + at + 5);
        at += 9;
        const auto signal = latch.onInterrupt(doorbell, mailbox2);
        if ((signal == plx::DoorbellLatch::Signal::Mailbox) != (mailbox2 != 0))
            __builtin_trap();
        const unsigned long length = latch.takeLength();
        if (length == 0)
            continue;
        // The receive area as the board left it: input bytes, then zeros.
        std::vector<std::uint8_t> area(static_cast<std::size_t>(layout.receiveAreaBytes), 0);
        const std::size_t n = std::min(area.size(), size - at);
        std::memcpy(area.data(), data + at, n);
        at += n;
        const int local =
            pci::localBytes(layout, static_cast<int>(std::min<unsigned long>(length, 0x7FFFFFFF)));
        if (local > layout.receiveAreaBytes)
            __builtin_trap();
        std::vector<std::uint8_t> block(pci::kBlockDataBytes);
        const int taken = pci::unpackBlock(layout, area.data(), local, length, block.data());
        if ((taken < 0) == pci::isValidBlockLength(length))
            __builtin_trap();
        for (int i = 0; i < taken; ++i)
            if (block[static_cast<std::size_t>(i)] != area[static_cast<std::size_t>(i * layout.stride)])
                __builtin_trap();
    }
    return 0;
}
