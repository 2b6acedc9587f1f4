/*
 * Collects one controller reply byte by byte, restarting the time-out for each byte, and
 * classifies it by how the reading ended.
 */
#include "Drovan/pase/PaseReplyReader.h"

#include "Drovan/pase/PaseLine.h"
#include "services/LxTime.h"

namespace pase {

TReply readReply(TByteSource& source, char* in, int number) {
    TReply reply;
    in[0] = '\0';
    if (number <= 0 || number > kOpenLength)
        number = kOpenLength;
    // One buffer byte stays free for the terminator.
    const int limit = number < kLineSize ? number : kLineSize - 1;

    char c;
    if (!lx::bReadByteBefore(source, c, lx::timeGetTime() + kReplyTimeoutMs))
        return reply;
    int count = 0;
    in[count++] = c;
    while (in[count - 1] != kReplyEnd && count < limit) {
        if (!lx::bReadByteBefore(source, c, lx::timeGetTime() + kReplyTimeoutMs))
            break;
        in[count++] = c;
    }
    in[count] = '\0';
    reply.iBytes = count;
    // With number 5, five bytes are Ok even without ';'; at open length only ';' completes.
    const bool complete = in[count - 1] == kReplyEnd || (number != kOpenLength && count == number);
    reply.eResult = complete ? EReply::Ok : EReply::Incomplete;
    return reply;
}

} // namespace pase
