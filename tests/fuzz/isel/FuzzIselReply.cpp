// Feeds arbitrary bytes to the Isel reply reading and parsing: the input is cut into bursts at
// 0xFF bytes, each arriving after the reader waited; the clock moves only by the reader's waits.
// Each read must end within its deadlines and keep at most a reply's bytes; what it read is
// parsed as a status reply and as a position reply.
#include "Drovan/isel/IselProtocol.h"
#include "Drovan/isel/IselReplyReader.h"
#include "services/LxTime.h"
#include "tests/support/ByteBursts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

lx::ManualTickSource fuzzClock;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lx::setTickSource(&fuzzClock);
    if (size == 0)
        return 0;
    // The first byte chooses the kind of read: optional, open length, or 1 to 254 bytes.
    const int n = data[0] == 0 ? 0 : data[0] == 1 ? -1 : data[0] - 1;
    testsupport::BurstSource<isel::TByteSource> source(
        testsupport::ByteBursts::split(data + 1, size - 1, 0xFF));
    for (int read = 0; read < 64 && !source.bEmpty(); ++read) {
        const unsigned long start = lx::timeGetTime();
        const isel::TReadResult reply = isel::readReply(source, n);
        const unsigned long took = lx::timeGetTime() - start;
        if (reply.sText.size() > static_cast<std::size_t>(isel::kMaxReply) || took > 600 + 256 * 501)
            std::abort();
        isel::TPositions positions;
        if (isel::bParsePositionReply(reply.sText, positions) &&
            (positions.ulStatus > 9 || positions.lX < -8388608 || positions.lX > 8388607))
            std::abort();
        (void)isel::ulStatusOfReply(reply.sText);
        (void)isel::sErrorText(isel::ulStatusOfReply(reply.sText));
    }
    return 0;
}
