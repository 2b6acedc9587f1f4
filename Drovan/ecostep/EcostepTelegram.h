#pragma once
// The serial telegram of the Ecostep drives: 10 bytes, the node id, the eight bytes of a CANopen
// SDO message and a check byte that makes all ten add up to 0 modulo 256. The reader finds the
// line's echo of a request and the drive's answer to it in a stream of bytes; a window that is
// neither (a stray byte before it, another node's answer) slides on by one byte.
#include <array>
#include <string>

namespace ecostep {

constexpr int kTelegramSize = 10;
using TTelegram = std::array<unsigned char, kTelegramSize>;

// The two's complement of the 8-bit sum of bytes 0 to 8.
unsigned char ucCheckSum(const unsigned char* bytes);
// Node id, eight data bytes and the check byte.
TTelegram buildTelegram(int nodeId, const unsigned char* data);
// "01 40 41 60 00 00 00 00 00 1e"
std::string sTelegramHex(const unsigned char* bytes, int count);

enum class EFeed {
    More,   // the window is not complete, or holds a telegram that does not fit the request
    Echo,   // the line returned the request; the window starts again
    Answer, // the window holds the drive's answer to the request
};

class TTelegramReader {
public:
    explicit TTelegramReader(const TTelegram& request) : request_(request) {}

    EFeed eFeed(unsigned char byte);

    int iCount() const { return count_; }
    bool bEchoSeen() const { return echoSeen_; }
    // A complete window that is neither the echo nor the answer.
    bool bMismatch() const { return count_ == kTelegramSize && !answer_; }
    bool bCheckSumOk() const { return count_ == kTelegramSize && ucCheckSum(window_.data()) == window_[9]; }
    // Bytes passed over while sliding.
    int iDiscarded() const { return discarded_; }
    const TTelegram& window() const { return window_; }

private:
    bool bIsAnswer() const;

    TTelegram request_;
    TTelegram window_{};
    int count_ = 0;
    int discarded_ = 0;
    bool echoSeen_ = false;
    bool answer_ = false;
};

} // namespace ecostep
