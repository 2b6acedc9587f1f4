#pragma once
// Where the PCI port's blocks lie on the board and how their bytes are laid out there. On the
// byte-wide local bus (type 2) every local byte carries data; on the 16-bit local bus (type 1)
// only every second byte does. Pure functions, driven directly by tests and the fuzzer.
#include <cstddef>

namespace pci {

// At most this many data bytes travel in one block, either way.
constexpr int kBlockDataBytes = 250;
// Results are at most this many data bytes.
constexpr unsigned long kResultDataBytes = 0x10000;
// Execution-error words the board may report.
constexpr unsigned long kExecutionErrorWords = 256;

struct BusLayout {
    unsigned char busType;
    int stride;                // local bytes per data byte
    unsigned long sendArea;    // host-to-board block
    int sendBlockBytes;        // local bytes of one send block
    unsigned long receiveArea; // board-to-host block
    int receiveAreaBytes;      // local bytes of the receive area
    unsigned long resultArea;
    unsigned long errorOffset; // execution-error words, offset in the memory region
};

// Bus type 1 is the 16-bit local bus; every other value the byte-wide bus of type 2.
const BusLayout& busLayout(unsigned char busType);

// Lays count (at most kBlockDataBytes) data bytes out in a send block of layout.sendBlockBytes,
// the rest zero. Returns the data bytes laid out.
int packBlock(const BusLayout& layout, const unsigned char* data, int count, unsigned char* block);

// A length the board reported for its block: 1 to kBlockDataBytes.
bool isValidBlockLength(unsigned long length);

// Local bytes to read for length data bytes.
int localBytes(const BusLayout& layout, int length);

// Collects length data bytes from localCount local bytes read at an area. Returns the data bytes
// collected, or -1 when the length is not valid or the local bytes do not hold it.
int unpackBlock(const BusLayout& layout, const unsigned char* local, int localCount, unsigned long length,
                unsigned char* data);

} // namespace pci
