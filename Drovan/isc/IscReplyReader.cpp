#include "Drovan/isc/IscReplyReader.h"

#include "Drovan/isc/IscLine.h"
#include "services/LxTime.h"

#include <cstring>

namespace isc {

TReply readReply(TByteSource& source, char* in, int n) {
    TReply reply;
    const int expected = n > 0 ? (n < kLineSize ? n : kLineSize - 1) : 0;
    if (expected > 0)
        std::memset(in, 0, static_cast<std::size_t>(expected));
    else
        in[0] = '\0';

    char c;
    if (!lx::bReadByteBefore(source, c, lx::timeGetTime() + kReplyTimeoutMs)) {
        reply.eResult = n == 0 ? EReply::None : EReply::TimedOut;
        return reply;
    }
    in[0] = c;
    int count = 1;
    // A reply of open length ends with its carriage return, within the buffer.
    const int limit = expected > 0 ? expected : kLineSize - 1;
    const unsigned long deadline = lx::timeGetTime() + kReplyTimeoutMs;
    while (count < limit && in[count - 1] != kLineEnd) {
        if (!lx::bReadByteBefore(source, c, deadline)) {
            reply.bPeriodOut = true;
            break;
        }
        in[count++] = c;
    }
    in[count] = '\0';
    reply.iBytes = count;

    const bool terminated = in[count - 1] == kLineEnd;
    if (!terminated && (expected == 0 || count < expected)) {
        reply.eResult = EReply::TimedOut;
        return reply;
    }
    if (expected == 0 || count < expected) {
        if (source.bReadByte(c)) {
            // A completion message of a finished motion ran into the exchange: take it off the line.
            char rest[kLineSize];
            int restCount = 0;
            rest[restCount++] = c;
            const unsigned long restDeadline = lx::timeGetTime() + kReplyTimeoutMs;
            while (restCount < kLineSize - 1 && c != kLineEnd && lx::bReadByteBefore(source, c, restDeadline))
                rest[restCount++] = c;
            // The message ends with its carriage return: what is queued behind it goes too, and
            // whatever comes later is discarded by the next exchange.
            iDiscard(source, kDiscardCount);
            const int room = kLineSize - 1 - count;
            const int kept = restCount < room ? restCount : room;
            std::memcpy(in + count, rest, static_cast<std::size_t>(kept));
            in[count + kept] = '\0';
            reply.iBytes = count + kept;
            reply.eResult = EReply::Completion;
            return reply;
        }
    }
    if (in[0] == '?') {
        reply.ulNumber = ulErrorReplyNumber(in);
        reply.eResult = EReply::ErrorReply;
        return reply;
    }
    if (expected > 0 && count < expected) {
        reply.eResult = EReply::Short;
        return reply;
    }
    reply.eResult = EReply::Ok;
    return reply;
}

} // namespace isc
