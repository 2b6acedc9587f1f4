#pragma once
// Small text helpers shared by the readers of key, initialisation and description files.
#include <string>
#include <string_view>
#include <vector>

namespace lx {

// Reads a text file as lines (LF or CR LF, a UTF-8 byte-order mark dropped). False when the
// file cannot be opened.
bool readTextLines(const std::string& path, std::vector<std::string>& lines);

std::string trim(std::string_view text);
std::string lowerCase(std::string_view text);
std::string upperCase(std::string_view text);
bool equalsNoCase(std::string_view a, std::string_view b);

} // namespace lx
