/*
 * Collects one controller reply byte by byte, giving each byte its own deadline, and reports the
 * outcome as a code beside whatever text arrived. The caller's n sets both the length wanted and
 * whether silence counts as an error.
 */
#include "Drovan/isel/IselReplyReader.h"

#include "Drovan/isel/IselProtocol.h"
#include "services/LxTime.h"

namespace isel {

TReadResult readReply(TByteSource& source, int n, int silenceMs) {
    TReadResult result;
    // Only n == 0 shortens this wait; -1 still waits 500 ms, though silence then gives code 0 as
    // well.
    const int firstMs = n == 0 ? kOptionalFirstByteMs : kFirstByteMs;
    char c;
    if (!lx::bReadByteBefore(source, c, lx::timeGetTime() + static_cast<unsigned long>(firstMs))) {
        result.ulCode = n <= 0 ? 0 : kNoReply;
        return result;
    }
    result.sText += c;
    const bool open = n <= 0;
    const size_t wanted = open ? static_cast<size_t>(kMaxReply) : static_cast<size_t>(n);
    while (result.sText.size() < wanted &&
           lx::bReadByteBefore(source, c, lx::timeGetTime() + static_cast<unsigned long>(silenceMs)))
        result.sText += c;
    if (!open && result.sText.size() < wanted) {
        result.ulCode = kReplyIncomplete;
        return result;
    }
    // Exactly 255 bytes with nothing behind them are still a good reply; a 256th byte read here
    // marks the disturbance.
    if (open && result.sText.size() >= wanted && source.bReadByte(c)) {
        // More than a reply can hold: the line is disturbed; drop what follows.
        iDiscard(source, kDrainCount - 1);
        source.vWaitForByte(20);
        iDiscard(source, kDrainCount);
        result.ulCode = kLineDisturbed;
    }
    return result;
}

} // namespace isel
