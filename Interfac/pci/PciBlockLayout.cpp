/*
 * Spreads data bytes over the local bytes of a board block and gathers them again, one data byte
 * at every stride-th place. The bus type picks the layout; a reader sizes its transfer with
 * localBytes before it unpacks.
 */
#include "Interfac/pci/PciBlockLayout.h"

#include <algorithm>
#include <cstring>

namespace pci {
namespace {

constexpr BusLayout kByteWide{2, 1, 0xC00200, 256, 0xC00000, 250, 0xBF0000, 0xC00000};
constexpr BusLayout kWordWide{1, 2, 0x1800200, 512, 0x1800000, 500, 0x900000, 0x1800000};

} // namespace

const BusLayout& busLayout(unsigned char busType) {
    return busType == 1 ? kWordWide : kByteWide;
}

int packBlock(const BusLayout& layout, const unsigned char* data, int count, unsigned char* block) {
    const int n = std::clamp(count, 0, kBlockDataBytes);
    std::memset(block, 0, static_cast<std::size_t>(layout.sendBlockBytes));
    // At stride 2 the last byte, 249, lands at local byte 498, inside the 512 zeroed above.
    for (int i = 0; i < n; ++i)
        block[i * layout.stride] = data[i];
    return n;
}

bool isValidBlockLength(unsigned long length) {
    return length >= 1 && length <= static_cast<unsigned long>(kBlockDataBytes);
}

int localBytes(const BusLayout& layout, int length) {
    return std::clamp(length, 0, kBlockDataBytes) * layout.stride;
}

int unpackBlock(const BusLayout& layout, const unsigned char* local, int localCount, unsigned long length,
                unsigned char* data) {
    if (!isValidBlockLength(length))
        return -1;
    const int n = static_cast<int>(length);
    // At stride 2 a length of 250 needs 500 local bytes.
    if (localBytes(layout, n) > localCount)
        return -1;
    for (int i = 0; i < n; ++i)
        data[i] = local[i * layout.stride];
    return n;
}

} // namespace pci
