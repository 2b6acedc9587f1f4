#pragma once
// Reading one ISC reply line from a byte source with the controller's deadlines: 1000 ms for
// the first byte and 1000 ms for the rest. A completion message that runs into the exchange is
// recognised by bytes that follow the reply at once.
#include "Drovan/core/ByteSource.h"

namespace isc {

constexpr int kReplyTimeoutMs = 1000;
constexpr int kPollMs = 20;
constexpr int kDiscardCount = 30;

using lx::iDiscard;
using lx::TByteSource;

enum class EReply {
    Ok,         // a complete reply
    None,       // no reply, and none was required
    TimedOut,   // nothing, or no complete reply, within the deadlines (code 200)
    Completion, // further bytes followed the reply at once (code 201)
    ErrorReply, // "?" and an error number
    Short,      // a fixed-length reply ended early (code 6)
};

struct TReply {
    EReply eResult = EReply::TimedOut;
    int iBytes = 0;             // bytes in the buffer, terminated after them
    bool bPeriodOut = false;    // the deadline of the rest ran out
    unsigned long ulNumber = 0; // the error number of an error reply
};

// Reads one reply into in (kLineSize bytes). n > 0: exactly n bytes are expected (at most
// kLineSize - 1); 0: a reply is optional; -1: a reply is required and ends with a carriage return.
TReply readReply(TByteSource& source, char* in, int n);

} // namespace isc
