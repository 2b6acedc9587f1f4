// Feeds arbitrary line bytes to the reference watch of an ISC line, with well-formed error lines
// of known numbers, arming and overlong lines mixed in by marker bytes:
//   0xFE hi lo   an error line "?N" with its check sum and carriage return
//   0xFD hi lo   vArm(N): N is not reported right after
//   0xFC hi lo   vArm(N), then "?N" with more than a line's worth of bytes: still not reported
// An error line that starts a line must be reported, an armed or overlong one not. The rest of
// the input, cut at zero bytes into reply, command and expected prefix, goes to bAnswersAnother,
// which must keep to the forms its contract names.
#include "Drovan/isc/IscLine.h"
#include "Drovan/isc/IscReferenceWatch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Feed {
    isc::TReferenceWatch& watch;
    bool lineStart = true;

    void byte(char c) {
        watch.vByte(c);
        lineStart = c == isc::kLineEnd;
    }
    void text(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            byte(s[i]);
    }
};

unsigned long numberOf(std::uint8_t hi, std::uint8_t lo) {
    return (static_cast<unsigned long>(hi) << 8 | lo) * 15 + 1; // 1 to 983026, within 999999
}

void checkAnswersAnother(const std::uint8_t* data, std::size_t size) {
    std::string parts[3];
    int part = 0;
    for (std::size_t i = 0; i < size && part < 3; ++i) {
        if (data[i] == 0)
            ++part;
        else if (parts[part].size() < isc::kLineSize - 1)
            parts[part] += static_cast<char>(data[i]);
    }
    const std::string& reply = parts[0];
    const std::string& command = parts[1];
    const std::string& check = parts[2];
    const bool other = isc::bAnswersAnother(reply.c_str(), command.c_str(), check.c_str());
    if (other && (reply.empty() || reply[0] == '?' || check.empty()))
        std::abort();
    if (!reply.empty() && reply[0] == 'Y' && !check.empty()) {
        const bool ownPrefix = reply.compare(0, check.size(), check) == 0;
        if (other != (check[0] == '!' || !ownPrefix))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int key = 0; // a line of its own per input
    {
        const auto watch = isc::TReferenceWatch::forLine(&key);
        if (isc::TReferenceWatch::forLine(&key) != watch)
            std::abort();
        Feed feed{*watch};
        std::size_t at = 0;
        for (; at < size && data[at] != 0; ++at) {
            const std::uint8_t b = data[at];
            if (b < 0xFC || at + 2 >= size) {
                feed.byte(static_cast<char>(b));
                continue;
            }
            const unsigned long number = numberOf(data[at + 1], data[at + 2]);
            at += 2;
            const std::string error = "?" + std::to_string(number);
            char frame[isc::kLineSize];
            const int length = isc::iBuildFrame(frame, "", error.c_str());
            if (b == 0xFD || b == 0xFC) {
                watch->vArm(number);
                if (watch->bReported(number))
                    std::abort();
            }
            if (b == 0xFC) {
                const bool start = feed.lineStart;
                feed.text(error.c_str(), error.size());
                const std::string filler(isc::kLineSize, '0');
                feed.text(filler.c_str(), filler.size());
                feed.byte(isc::kLineEnd);
                if (start && watch->bReported(number))
                    std::abort();
                continue;
            }
            if (b == 0xFE) {
                const bool start = feed.lineStart;
                feed.text(frame, static_cast<std::size_t>(length));
                if (start && !watch->bReported(number))
                    std::abort();
            }
        }
        if (at < size)
            checkAnswersAnother(data + at + 1, size - at - 1);
    }
    // The watch went with its last user.
    if (isc::TReferenceWatch::uWatchedLines() != 0)
        std::abort();
    return 0;
}
