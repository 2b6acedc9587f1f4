/*
 * Strict parsing of decimal texts, where one bad character or empty field rejects the whole input,
 * and trimming of received lines.
 */
#include "sim/isc/IscNumberScan.h"

#include <cstdint>
#include <limits>

namespace iscsim {

std::optional<long> scanNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Ten digits at most, leading zeros included, so the sum below cannot overflow before the
    // range check.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<long>(value);
}

std::optional<std::vector<long>> scanNumbers(std::string_view text) {
    std::vector<long> values;
    for (;;) {
        const auto comma = text.find(',');
        // Without a comma, substr takes the whole rest. "1,,2" and "1," fail on their empty field.
        const auto value = scanNumber(text.substr(0, comma));
        if (!value)
            return std::nullopt;
        values.push_back(*value);
        if (comma == std::string_view::npos)
            return values;
        text.remove_prefix(comma + 1);
    }
}

std::string_view replyText(std::string_view line) {
    const auto end = line.find('\r');
    if (end == std::string_view::npos)
        return line;
    // For "YK$\r" the end is 3, which leaves "YK"; a lone carriage return gives an empty text.
    return line.substr(0, end == 0 ? 0 : end - 1);
}

} // namespace iscsim
