// The texts of the Pase driver and controller codes, for any code and controller program date:
// the first twelve bytes are the code and the date, the rest a reply whose value, as the driver
// takes it for a code, is looked up too. Every text must fit the driver's error text buffer
// without being cut, be valid UTF-8, name an unknown code by its number, and depend on the date
// only for code 13.
#include "Drovan/pase/PaseLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool validUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80           ? 1
                              : (c >> 5) == 0x6  ? 2
                              : (c >> 4) == 0xE  ? 3
                              : (c >> 3) == 0x1E ? 4
                                                 : 0;
        if (n == 0 || i + n > text.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

bool known(unsigned long code) {
    return code <= 16 || code == 20 || code == 100 || code == 200;
}

void check(unsigned long code, unsigned long date) {
    const std::string text = pase::sErrorText(code, date);
    if (text.empty() || text.size() >= static_cast<std::size_t>(pase::kLineSize) || !validUtf8(text))
        std::abort();
    if (known(code) == (text.rfind("Unknown error code: ", 0) == 0))
        std::abort();
    if (!known(code)) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "Unknown error code: %d", static_cast<int>(code));
        if (text != expected)
            std::abort();
    }
    const bool otherDate = pase::sErrorText(code, date >= pase::kSpsNewReferenceDate ? 0 : 99999999) != text;
    if (otherDate != (code == 13))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 12)
        return 0;
    std::uint64_t code = 0;
    std::uint32_t date = 0;
    std::memcpy(&code, data, sizeof code);
    std::memcpy(&date, data + 8, sizeof date);
    // Small codes and dates near the switch are the interesting ones.
    if (code & 0x8000000000000000ull)
        code &= 0xFF;
    if (date & 0x80000000u)
        date = pase::kSpsNewReferenceDate - 2 + (date & 3);
    check(static_cast<unsigned long>(code), date);
    std::string reply(reinterpret_cast<const char*>(data + 12), size - 12);
    reply.resize(std::strlen(reply.c_str()));
    long value = 0;
    if (pase::bScanReplyValue(reply.c_str(), value))
        check(static_cast<unsigned long>(value), date);
    return 0;
}
