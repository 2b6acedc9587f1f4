#include "services/NumberText.h"

#include <cctype>
#include <charconv>
#include <climits>

namespace lx {
namespace {

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    return text;
}

} // namespace

std::optional<long> leadingLong(std::string_view text) {
    text = skipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned long magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (end == text.data())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range || magnitude > static_cast<unsigned long>(LONG_MAX))
        return negative ? LONG_MIN : LONG_MAX;
    const long value = static_cast<long>(magnitude);
    return negative ? -value : value;
}

std::optional<double> leadingDouble(std::string_view text) {
    text = skipBlanks(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end == text.data() || ec == std::errc::invalid_argument)
        return std::nullopt;
    return value;
}

std::optional<unsigned long> leadingHex(std::string_view text) {
    text = skipBlanks(text);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[2])))
        text.remove_prefix(2);
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (end == text.data())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range)
        return ULONG_MAX;
    return value;
}

} // namespace lx
