#pragma once
// Framing of ISC lines: every line ends in one check-sum character and a carriage return.
#include <string>
#include <string_view>

namespace iscsim {

constexpr char kIscLineEnd = '\r';

// Sum of the bytes modulo 128 with bit 0x20 set, so the character is always printable.
char checkSumCharacter(std::string_view text);

// The text followed by its check-sum character and the carriage return.
std::string iscFrame(std::string_view text);

// True when the last character of the line body (without carriage return) is the check sum of
// the characters before it.
bool checkSumMatches(std::string_view body);

} // namespace iscsim
