#pragma once
// Small text helpers shared by the readers of key, initialisation and description files.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lx {

// Bounds of a text file that no real key, set or station file comes near: a device, a binary or
// a runaway file fails at once instead of being read into memory without end.
constexpr std::size_t kMaxTextLineBytes = 64 * 1024;
constexpr std::size_t kMaxTextFileBytes = 16 * 1024 * 1024;

// Reads a text file as lines (LF or CR LF, a UTF-8 byte-order mark dropped). False when the file
// cannot be opened, cannot be read, has a line longer than kMaxTextLineBytes or holds more than
// kMaxTextFileBytes; lines is then empty. problem, when given, says why, except for a file that
// cannot be opened (the callers name missing files their own way): "line 3 longer than 65536
// bytes", "larger than 16777216 bytes", "read error (Input/output error)".
bool readTextLines(const std::string& path, std::vector<std::string>& lines, std::string* problem = nullptr);

std::string trim(std::string_view text);
std::string lowerCase(std::string_view text);
std::string upperCase(std::string_view text);
bool equalsNoCase(std::string_view a, std::string_view b);

} // namespace lx
