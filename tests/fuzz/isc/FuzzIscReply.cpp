// Feeds arbitrary bytes to the reply reading: the input is cut into bursts at 0xFF bytes, each
// burst arriving after the reader waited; the clock moves only by the reader's own waits. Each
// read must end in a result within its deadlines, inside the 256-byte buffer, and the reply of
// an addressed command must lose its address part without leaving the buffer.
#include "Drovan/isc/IscLine.h"
#include "Drovan/isc/IscReplyReader.h"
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
    // The first byte chooses the kind of read: fixed length 1 to 255, optional or required.
    const int mode = data[0];
    const int n = mode == 0 ? 0 : mode == 1 ? -1 : mode - 1;
    testsupport::BurstSource<isc::TByteSource> source(
        testsupport::ByteBursts::split(data + 1, size - 1, 0xFF));
    for (int read = 0; read < 64 && !source.bEmpty(); ++read) {
        char in[isc::kLineSize];
        const unsigned long start = lx::timeGetTime();
        const isc::TReply reply = isc::readReply(source, in, n);
        if (lx::timeGetTime() - start > 3100 || reply.iBytes < 0 || reply.iBytes >= isc::kLineSize ||
            std::strlen(in) > static_cast<std::size_t>(reply.iBytes))
            std::abort();
        if (reply.eResult == isc::EReply::ErrorReply && reply.ulNumber > 999999)
            std::abort();
        isc::vDropAddressPart(in);
        if (std::strlen(in) >= isc::kLineSize)
            std::abort();
        isc::ulErrorReplyNumber(in);
    }
    return 0;
}
