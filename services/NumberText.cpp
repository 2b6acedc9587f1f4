/*
 * Reads the number at the start of a text in two layers. The scan functions skip blanks, handle
 * the sign or prefix that std::from_chars does not take, and report the fit. The leading functions
 * build on them and turn the fit into a value: no number becomes nullopt, and a number out of
 * range becomes the nearest limit, infinity or zero. std::from_chars ignores the locale, so the
 * decimal point is '.' in every language setting.
 */
#include "services/NumberText.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>

namespace lx {
namespace {

std::string_view skipBlanks(std::string_view text) {
    // The cast is needed because std::isspace is undefined for negative values, which bytes above
    // 127 have where char is signed.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    return text;
}

// The sign of a number text, removed from it.
bool takeSign(std::string_view& text, bool allowMinus) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (allowMinus && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    return negative;
}

// Decimal exponent of the first significant digit of a number text ("123.4" 2, "0.05" -2,
// "5e3" 3). Called for texts that overflow or underflow a double, so a digit is significant.
long decimalExponent(std::string_view text) {
    bool point = false;
    bool significant = false;
    long beforePoint = 0;
    long zerosAfterPoint = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        // Zeros before the first significant digit count only when they follow the point: "0.05"
        // gives zerosAfterPoint 1 and so -(1 + 1) = -2.
        if (!significant && c == '0') {
            zerosAfterPoint += point ? 1 : 0;
            continue;
        }
        significant = true;
        beforePoint += point ? 0 : 1;
    }
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::string_view rest = text.substr(i + 1);
        const bool negative = takeSign(rest, true);
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), exponent);
        (void)end;
        // from_chars leaves exponent unchanged on overflow, so it is set here; half of LONG_MAX
        // leaves room to add the digit count without overflowing.
        if (ec == std::errc::result_out_of_range)
            exponent = LONG_MAX / 2;
        exponent = negative ? -exponent : exponent;
    }
    return (beforePoint > 0 ? beforePoint - 1 : -(zerosAfterPoint + 1)) + exponent;
}

} // namespace

NumberFit scanLeadingLong(std::string_view text, long& out) {
    text = skipBlanks(text);
    const bool negative = takeSign(text, true);
    // The magnitude is read unsigned because that of LONG_MIN is LONG_MAX + 1, which long cannot
    // hold. An unsigned from_chars takes no sign, so "--5" counts as no number.
    unsigned long magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (end == text.data())
        return NumberFit::kNone;
    const unsigned long limit = negative ? static_cast<unsigned long>(LONG_MAX) + 1 : LONG_MAX;
    if (ec == std::errc::result_out_of_range || magnitude > limit)
        return NumberFit::kOutOfRange;
    out = negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
    return NumberFit::kFits;
}

NumberFit scanLeadingDouble(std::string_view text, double& out) {
    text = skipBlanks(text);
    // Only a '+' is removed, since from_chars reads a '-' itself but rejects a '+'.
    takeSign(text, false);
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end == text.data() || ec == std::errc::invalid_argument)
        return NumberFit::kNone;
    if (ec == std::errc::result_out_of_range)
        return NumberFit::kOutOfRange;
    if (!std::isfinite(value))
        return NumberFit::kNotFinite;
    out = value;
    return NumberFit::kFits;
}

NumberFit scanLeadingHex(std::string_view text, unsigned long& out) {
    text = skipBlanks(text);
    // The prefix goes only when a hex digit follows; "0x" alone or "0xg" is read as the leading 0.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[2])))
        text.remove_prefix(2);
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (end == text.data())
        return NumberFit::kNone;
    if (ec == std::errc::result_out_of_range)
        return NumberFit::kOutOfRange;
    out = value;
    return NumberFit::kFits;
}

std::optional<long> leadingLong(std::string_view text) {
    long value = 0;
    switch (scanLeadingLong(text, value)) {
    case NumberFit::kNone:
        return std::nullopt;
    case NumberFit::kOutOfRange:
        return skipBlanks(text).substr(0, 1) == "-" ? LONG_MIN : LONG_MAX;
    default:
        break;
    }
    return value;
}

std::optional<double> leadingDouble(std::string_view text) {
    double value = 0;
    switch (scanLeadingDouble(text, value)) {
    case NumberFit::kNone:
        return std::nullopt;
    case NumberFit::kFits:
        return value;
    default:
        break;
    }
    // Infinity and NaN as written; a number beyond the range saturates, one below it is zero.
    std::string_view body = skipBlanks(text);
    const bool negative = takeSign(body, true);
    // The scan gave no value back, so the text is read again without its sign to tell infinity and
    // NaN from a number out of range.
    double written = 0;
    const auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), written, std::chars_format::general);
    (void)end;
    if (ec != std::errc::result_out_of_range)
        return negative ? -written : written;
    // from_chars reports overflow and underflow alike, so the exponent decides: "1e400" has 400
    // and gives infinity, "1e-400" has -400 and gives 0.
    const double magnitude = decimalExponent(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

std::optional<unsigned long> leadingHex(std::string_view text) {
    unsigned long value = 0;
    switch (scanLeadingHex(text, value)) {
    case NumberFit::kNone:
        return std::nullopt;
    case NumberFit::kOutOfRange:
        return ULONG_MAX;
    default:
        break;
    }
    return value;
}

} // namespace lx
