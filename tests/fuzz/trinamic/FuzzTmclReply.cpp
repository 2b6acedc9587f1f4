// Arbitrary module answers to the reply decoding of a TMCL instruction: the status byte, the SDO
// answer to the reply upload, and a segmented reply. Nothing may crash, and the decoded result
// must be the first four reply bytes whenever there are four.
#include "Drovan/trinamic/TmclReply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9)
        return 0;
    const tmcl::StatusMeaning meaning = tmcl::statusMeaning(data[0]);
    if (meaning == tmcl::StatusMeaning::Unknown && data[0] <= 3)
        std::abort();

    bool segmented = false;
    std::string reply = tmcl::expeditedReplyBytes(data + 1, segmented);
    if (reply.size() > 4 || (segmented && !reply.empty()))
        std::abort();
    if (segmented)
        reply.assign(reinterpret_cast<const char*>(data + 9), size - 9);

    long value = 0;
    const bool complete = tmcl::replyValue(reply, value);
    if (complete != (reply.size() >= 4))
        std::abort();
    if (complete) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(reply.data());
        const auto expected =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (b[1] << 8) | (b[2] << 16) |
                                      (static_cast<std::uint32_t>(b[3]) << 24));
        if (value != expected)
            std::abort();
        const long resolution = tmcl::microstepResolution(value);
        if (resolution >= 0 && tmcl::microstepCode(resolution) != value)
            std::abort();
    }
    return 0;
}
