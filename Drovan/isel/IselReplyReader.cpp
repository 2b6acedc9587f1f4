#include "Drovan/isel/IselReplyReader.h"

#include "Drovan/isel/IselProtocol.h"
#include "services/LxTime.h"

namespace isel {
namespace {

// Waits for a byte until the deadline; false when none came.
bool bNextByte(TByteSource& source, unsigned long deadline, char& c) {
    for (;;) {
        if (source.bReadByte(c))
            return true;
        const unsigned long now = lx::timeGetTime();
        if (now >= deadline)
            return false;
        source.vWaitForByte(static_cast<int>(deadline - now));
    }
}

} // namespace

int iDiscard(TByteSource& source, int count) {
    int dropped = 0;
    char c;
    while (dropped < count && source.bReadByte(c))
        ++dropped;
    return dropped;
}

TReadResult readReply(TByteSource& source, int n, int silenceMs) {
    TReadResult result;
    const int firstMs = n == 0 ? kOptionalFirstByteMs : kFirstByteMs;
    char c;
    if (!bNextByte(source, lx::timeGetTime() + static_cast<unsigned long>(firstMs), c)) {
        result.ulCode = n <= 0 ? 0 : kNoReply;
        return result;
    }
    result.sText += c;
    const bool open = n <= 0;
    const size_t wanted = open ? static_cast<size_t>(kMaxReply) : static_cast<size_t>(n);
    while (result.sText.size() < wanted &&
           bNextByte(source, lx::timeGetTime() + static_cast<unsigned long>(silenceMs), c))
        result.sText += c;
    if (!open && result.sText.size() < wanted) {
        result.ulCode = kReplyIncomplete;
        return result;
    }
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
