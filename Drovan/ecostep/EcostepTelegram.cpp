/*
 * Builds the serial telegrams (node id, eight data bytes, checksum) and finds the drive's answer
 * in the bytes that come back. The reader keeps a window of one telegram length, drops the first
 * echo of the request and then shifts byte by byte until an answer fits. After that it takes no
 * further bytes.
 */
#include "Drovan/ecostep/EcostepTelegram.h"

#include <algorithm>
#include <cstdio>

namespace ecostep {
namespace {

constexpr unsigned char kAbort = 0x80;
constexpr unsigned char kDownloadAnswer = 0x60;

bool bIsUpload(unsigned char command) {
    return (command & 0xE0) == 0x40;
}

} // namespace

// Makes all bytes of a telegram add up to 0 modulo 256: a sum of 0x123 gives 0xDD, and 0x23 + 0xDD
// is 0x100.
unsigned char ucCheckSum(const unsigned char* bytes) {
    unsigned sum = 0;
    for (int i = 0; i < kTelegramSize - 1; ++i)
        sum += bytes[i];
    return static_cast<unsigned char>(0x100 - (sum & 0xFF));
}

TTelegram buildTelegram(int nodeId, const unsigned char* data) {
    TTelegram telegram{};
    telegram[0] = static_cast<unsigned char>(nodeId);
    std::copy(data, data + 8, telegram.begin() + 1);
    telegram[9] = ucCheckSum(telegram.data());
    return telegram;
}

std::string sTelegramHex(const unsigned char* bytes, int count) {
    std::string text;
    char byte[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += byte;
    }
    return text;
}

// An answer must match the request in node id and in bytes 2 to 4, which name the object.
bool TTelegramReader::bIsAnswer() const {
    // The request once more is a repeated echo, never the answer.
    if (window_ == request_ || !bCheckSumOk() || window_[0] != request_[0] ||
        !std::equal(&window_[2], &window_[5], &request_[2]))
        return false;
    const unsigned char command = window_[1];
    if (command == kAbort)
        return true;
    if (bIsUpload(request_[1]))
        return bIsUpload(command) && (command & 0x03) != 0; // an initiate upload answer
    return command == kDownloadAnswer;
}

EFeed TTelegramReader::eFeed(unsigned char byte) {
    if (answer_)
        return EFeed::Answer;
    // Dropping a single byte regains step after a stray one: the telegram behind it fits one byte
    // later.
    if (count_ == kTelegramSize) { // slide past a window that did not fit
        std::copy(window_.begin() + 1, window_.end(), window_.begin());
        --count_;
        ++discarded_;
    }
    window_[static_cast<std::size_t>(count_++)] = byte;
    if (count_ < kTelegramSize)
        return EFeed::More;
    if (!echoSeen_ && window_ == request_) {
        echoSeen_ = true;
        count_ = 0;
        return EFeed::Echo;
    }
    if (bIsAnswer()) {
        answer_ = true;
        return EFeed::Answer;
    }
    return EFeed::More;
}

} // namespace ecostep
