#pragma once
// Reading an Isel reply with the controller's deadlines: the first byte within 500 ms (50 ms for
// an optional reply), the rest until 500 ms of silence.
#include "Drovan/core/ByteSource.h"

#include <string>

namespace isel {

constexpr int kFirstByteMs = 500;
constexpr int kOptionalFirstByteMs = 50;
constexpr int kSilenceMs = 500;
constexpr int kMaxReply = 255; // bytes kept of a reply
constexpr int kDrainCount = 30;

using lx::iDiscard;
using lx::TByteSource;

struct TReadResult {
    unsigned long ulCode = 0; // 0, kNoReply, kReplyIncomplete or kLineDisturbed
    std::string sText;
};

// n > 0: exactly n bytes; 0: an optional reply; -1: a reply of open length (until silence).
TReadResult readReply(TByteSource& source, int n, int silenceMs = kSilenceMs);

} // namespace isel
