/*
 * Reads a text file into lines within fixed limits for line and file size, and provides helpers
 * for blanks and letter case. readTextLines reads chunks into a growing line and finish stores
 * each complete one; errors after the open go through fail, which closes the descriptor and
 * empties the result.
 */
#include "services/TextFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lx {

bool readTextLines(const std::string& path, std::vector<std::string>& lines, std::string* problem) {
    lines.clear();
    if (problem)
        problem->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // problem stays empty here, which tells a file that cannot be opened from one that fails while
    // being read.
    if (fd < 0)
        return false;
    const auto fail = [&](std::string why) {
        ::close(fd);
        lines.clear();
        if (problem)
            *problem = std::move(why);
        return false;
    };
    std::vector<char> chunk(kMaxTextLineBytes);
    std::size_t total = 0;
    std::string line;
    // Marks a line begun but not yet stored: "a\nb" gives two lines, "a\n" only one, an empty file
    // none.
    bool lineOpen = false;
    const auto tooLong = [&] {
        return fail("line " + std::to_string(lines.size() + 1) + " longer than " +
                    std::to_string(kMaxTextLineBytes) + " bytes");
    };
    // A line is complete: false when it is too long without its CR.
    const auto finish = [&] {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > kMaxTextLineBytes)
            return false;
        // The UTF-8 byte order mark is dropped from the first line only, after the length check.
        if (lines.empty() && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        lines.push_back(std::move(line));
        // A moved-from string has unspecified content, so it is emptied before the next line is
        // appended.
        line.clear();
        lineOpen = false;
        return true;
    };
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The message is built before fail calls close, which could change errno.
            return fail(std::string("read error (") + std::strerror(errno) + ")");
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
        if (total > kMaxTextFileBytes)
            return fail("larger than " + std::to_string(kMaxTextFileBytes) + " bytes");
        for (const char *at = chunk.data(), *end = chunk.data() + n; at < end;) {
            const char* newline =
                static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            const char* stop = newline ? newline : end;
            line.append(at, stop);
            lineOpen = true;
            // Checked for each piece, so that a line without LF cannot go on growing until the
            // file limit. One byte over the limit passes here, and finish then accepts it only if
            // the last byte is a CR.
            if (line.size() > kMaxTextLineBytes + 1) // room for the CR of a CR LF
                return tooLong();
            if (!newline)
                break;
            if (!finish())
                return tooLong();
            at = newline + 1;
        }
    }
    if (lineOpen && !finish())
        return tooLong();
    ::close(fd);
    return true;
}

std::string trim(std::string_view text) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

// Works byte by byte with the C locale in force, so a UTF-8 letter of several bytes is not treated
// as one character.
std::string lowerCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string upperCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many bytes from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace lx
