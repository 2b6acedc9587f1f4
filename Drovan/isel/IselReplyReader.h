#pragma once
// Reading an Isel reply with the controller's deadlines: the first byte within 500 ms (50 ms for
// an optional reply), the rest until 500 ms of silence.
#include <string>

namespace isel {

constexpr int kFirstByteMs = 500;
constexpr int kOptionalFirstByteMs = 50;
constexpr int kSilenceMs = 500;
constexpr int kMaxReply = 255; // bytes kept of a reply
constexpr int kDrainCount = 30;

// Where reply bytes come from: the driver's serial line, or memory in tests and fuzzing.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    // One byte when one is queued, without waiting.
    virtual bool bReadByte(char& c) = 0;
    // Waits until a byte is queued, at most timeoutMs of the services' tick source.
    virtual void vWaitForByte(int timeoutMs) = 0;
};

struct TReadResult {
    unsigned long ulCode = 0; // 0, kNoReply, kReplyIncomplete or kLineDisturbed
    std::string sText;
};

// n > 0: exactly n bytes; 0: an optional reply; -1: a reply of open length (until silence).
TReadResult readReply(TByteSource& source, int n, int silenceMs = kSilenceMs);

// Reads and drops what is queued, at most count bytes; returns how many.
int iDiscard(TByteSource& source, int count);

} // namespace isel
