/*
 * Cuts paths into drive, directory, name and extension, and brings them into slash form before the
 * file system is asked.
 */
#include "services/FileName.h"

#include <cctype>
#include <cstring>
#include <sys/stat.h>

namespace lx {
namespace {

constexpr size_t kPathSize = 260;

bool hasDrive(const std::string& path) {
    // isalpha needs the cast, as a negative char is outside its domain.
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

} // namespace

// Finds three cut points and joins the selected pieces in path order. "C:\Station\motor.ini" has
// driveEnd 2, nameStart 11 and extensionStart 16, so mask 12 gives "motor.ini".
std::string splitFileName(const std::string& path, unsigned short parts) {
    const size_t driveEnd = hasDrive(path) ? 2 : 0;
    const auto lastSeparator = path.find_last_of("/\\");
    const size_t nameStart =
        (lastSeparator == std::string::npos || lastSeparator < driveEnd) ? driveEnd : lastSeparator + 1;
    const auto dot = path.find_last_of('.');
    // A dot before the name belongs to a folder: "/conf.d/motor" has no extension. In ".profile"
    // the whole name counts as extension.
    const size_t extensionStart = (dot == std::string::npos || dot < nameStart) ? path.size() : dot;

    std::string result;
    if (parts & kDrive)
        result += path.substr(0, driveEnd);
    if (parts & kDirectory)
        result += path.substr(driveEnd, nameStart - driveEnd);
    if (parts & kName)
        result += path.substr(nameStart, extensionStart - nameStart);
    if (parts & kExtension)
        result += path.substr(extensionStart);
    return result;
}

void splitFileName(const char* path, char* out, unsigned short parts) {
    if (!out)
        return;
    const std::string result = splitFileName(std::string(path ? path : ""), parts);
    // Keeps one character for the terminating zero; longer results are cut to 259.
    const size_t length = std::min(result.size(), kPathSize - 1);
    std::memcpy(out, result.data(), length);
    out[length] = '\0';
}

std::string nativePath(const std::string& path) {
    std::string result = hasDrive(path) ? path.substr(2) : path;
    for (auto& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(nativePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace lx
