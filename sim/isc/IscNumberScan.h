#pragma once
// Number scanning of ISC texts: command parameters and the values of a reply line.
#include <optional>
#include <string_view>
#include <vector>

namespace iscsim {

// One decimal number with an optional sign and nothing else; nullopt when the text is not
// exactly that or the value leaves the 32-bit range of the controller.
std::optional<long> scanNumber(std::string_view text);

// Decimal numbers separated by commas ("120,-45"); nullopt when any of them fails.
std::optional<std::vector<long>> scanNumbers(std::string_view text);

// The text of a received reply line: without its carriage return and the check-sum character
// in front of it. A line without carriage return is returned as it is.
std::string_view replyText(std::string_view line);

} // namespace iscsim
