#pragma once
// Reading one Pase reply from a byte source with the controller's deadlines: 1000 ms for the
// first byte, then 1000 ms after each byte, until ';' or the byte count asked for.
#include "Drovan/core/ByteSource.h"

namespace pase {

constexpr int kReplyTimeoutMs = 1000;
constexpr int kPollMs = 20;
// What an earlier reply left on the line (the rest of an overlong or late one) is dropped before
// the next command, at most this many bytes.
constexpr int kDiscardCount = 1024;
// A count of 0 or less stands for this one: a reply of open length, at most kLineSize - 1 bytes.
constexpr int kOpenLength = 256;

using lx::TByteSource;

enum class EReply {
    Ok,         // ended with ';', or the count asked for was reached
    NoByte,     // nothing arrived within 1000 ms
    Incomplete, // bytes came, then none for 1000 ms (or the open-length buffer filled) before ';'
};

struct TReply {
    EReply eResult = EReply::NoByte;
    int iBytes = 0; // bytes stored in the buffer, terminated after them
};

// Reads one reply into in (kLineSize bytes). number: the most bytes to read; 0 or less is
// kOpenLength.
TReply readReply(TByteSource& source, char* in, int number);

} // namespace pase
