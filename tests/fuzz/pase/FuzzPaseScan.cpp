// The value scan of a Pase reply on arbitrary text: a value it accepts is exactly the digits it
// checked, printed back in the reply's form.
#include "Drovan/pase/PaseLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos)
        return 0;
    long value = 0;
    if (!pase::bScanReplyValue(text.c_str(), value))
        return 0;
    // Leading zeros and an explicit '+' are the only differences to the printed form.
    std::string digits = text.substr(1, text.size() - 2);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-'))
        digits.erase(0, 1);
    const std::size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    char printed[32];
    const unsigned long magnitude =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    std::snprintf(printed, sizeof printed, "%lu", magnitude);
    if (digits != printed || (value < 0) != (negative && value != 0))
        std::abort();
    return 0;
}
