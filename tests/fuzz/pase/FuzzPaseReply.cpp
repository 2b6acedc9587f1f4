// Feeds arbitrary bytes to the Pase reply reading: the input is cut into bursts at 0xFF bytes,
// each burst arriving after the reader waited; the clock moves only by the reader's own waits.
// Each read must end within its deadlines and inside the 256-byte buffer, and the value scan of
// what was read must hold to its form.
#include "Drovan/pase/PaseLine.h"
#include "Drovan/pase/PaseReplyReader.h"
#include "services/LxTime.h"
#include "tests/support/ByteBursts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

lx::ManualTickSource fuzzClock;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lx::setTickSource(&fuzzClock);
    if (size == 0)
        return 0;
    // The first byte chooses the count: 0 (open length), or 1 to 255.
    const int number = data[0];
    testsupport::BurstSource<pase::TByteSource> source(
        testsupport::ByteBursts::split(data + 1, size - 1, 0xFF));
    for (int read = 0; read < 64 && !source.bEmpty(); ++read) {
        char in[pase::kLineSize];
        const unsigned long start = lx::timeGetTime();
        const pase::TReply reply = pase::readReply(source, in, number);
        const int limit = number <= 0 ? pase::kLineSize - 1 : number;
        if (reply.iBytes < 0 || reply.iBytes > limit ||
            std::strlen(in) > static_cast<std::size_t>(reply.iBytes))
            std::abort();
        // One deadline for the first byte, one after each byte.
        if (lx::timeGetTime() - start >
            static_cast<unsigned long>(pase::kReplyTimeoutMs) * (reply.iBytes + 1) + 300)
            std::abort();
        long value = 0;
        if (pase::bScanReplyValue(in, value)) {
            const std::size_t length = std::strlen(in);
            if (length < 3 || in[length - 1] != ';')
                std::abort();
            for (std::size_t i = 2; i + 1 < length; ++i)
                if (in[i] < '0' || in[i] > '9')
                    std::abort();
        }
    }
    return 0;
}
