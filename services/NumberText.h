#pragma once
// Conversion of configuration and controller texts to numbers, as the callers read them:
// a leading number after optional blanks, the rest of the text ignored, independent of locale.
#include <optional>
#include <string_view>

namespace lx {

// How the leading number of a text fits the type it is read into.
enum class NumberFit {
    kNone,       // the text has no leading number
    kFits,       // read
    kOutOfRange, // beyond the type's range (floating point: also below its smallest magnitude)
    kNotFinite,  // floating point: "inf", "infinity" or "nan"
};

// The leading number of a text with its fit; out is written only when it fits.
NumberFit scanLeadingLong(std::string_view text, long& out);
NumberFit scanLeadingDouble(std::string_view text, double& out);
NumberFit scanLeadingHex(std::string_view text, unsigned long& out);

// Leading decimal integer; nullopt when the text has none; beyond the range of long the nearest
// limit.
std::optional<long> leadingLong(std::string_view text);
// Leading floating-point number ("1.5", "-2e3", ".5", "inf"); nullopt when the text has none;
// beyond the range of double infinity with its sign, below the smallest magnitude zero.
std::optional<double> leadingDouble(std::string_view text);
// Leading hexadecimal number as scanned with "%x" (an optional "0x" prefix is accepted); beyond
// the range the largest value.
std::optional<unsigned long> leadingHex(std::string_view text);

// The same with the callers' fall-back of 0 for a text without a number.
inline long toLong(std::string_view text) {
    return leadingLong(text).value_or(0);
}
inline int toInt(std::string_view text) {
    return static_cast<int>(toLong(text));
}
inline double toDouble(std::string_view text) {
    return leadingDouble(text).value_or(0.0);
}
inline unsigned long toHex(std::string_view text) {
    return leadingHex(text).value_or(0);
}

} // namespace lx
