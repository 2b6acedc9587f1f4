/*
 * Looks keys up in key files and keeps the parsed contents of each file in a process-wide cache.
 * GetCfgParameter goes through lookUp, which locks cacheMutex and has cached() compare the file's
 * modification time and size with the stored ones; a difference leads to load(). The pointer
 * cached() returns is good only while the lock is held, because a later call may refill or erase
 * the entry. checkConfigFile uses the same path to learn why a file cannot be read.
 */
#include "services/CfgParameter.h"

#include "services/NumberText.h"
#include "services/TextFile.h"
#include "services/lxexception.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct KeyFile {
    struct timespec modified {};
    off_t size = 0;
    std::map<std::string, std::string> values; // lower-case key -> value
};

std::mutex cacheMutex;
std::map<std::string, KeyFile> cache;

bool load(const std::string& path, KeyFile& file, std::string* problem) {
    std::vector<std::string> lines;
    if (!lx::readTextLines(path, lines, problem))
        return false;
    file.values.clear();
    for (const auto& raw : lines) {
        const std::string line = lx::trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[')
            continue;
        const auto eq = line.find('=');
        // The line is already trimmed, so a '=' at position 0 means there is no key, as in "=5".
        if (eq == std::string::npos || eq == 0)
            continue;
        std::string key = lx::lowerCase(lx::trim(line.substr(0, eq)));
        std::string value = lx::trim(line.substr(eq + 1));
        if (value.size() >= lx::kCfgValueSize)
            value.resize(lx::kCfgValueSize - 1);
        // emplace does nothing when the key is already there, which makes the first entry count.
        file.values.emplace(std::move(key), std::move(value));
    }
    return true;
}

// The cached contents of a regular key file, read again when it changed; null when it cannot be
// read (problem, when given, says why, see lx::readTextLines). Called with the cache locked.
const KeyFile* cached(const char* file, std::string* problem) {
    struct stat info {};
    if (stat(file, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    auto& entry = cache[file];
    // A new entry from cache[file] has no values and is therefore loaded whatever its time stamp.
    // A file without keys is for the same reason read again at each lookup.
    if (entry.modified.tv_sec != info.st_mtim.tv_sec || entry.modified.tv_nsec != info.st_mtim.tv_nsec ||
        entry.size != info.st_size || entry.values.empty()) {
        if (!load(file, entry, problem)) {
            // Removes the entry, so that old or half-filled values are not found later and the
            // next call tries again.
            cache.erase(file);
            return nullptr;
        }
        // The stamp comes from the stat before the read: a file rewritten during the read then
        // differs at the next call and is loaded again.
        entry.modified = info.st_mtim;
        entry.size = info.st_size;
    }
    return &entry;
}

bool lookUp(const char* file, const char* key, std::string& value) {
    if (!file || !key)
        return false;
    std::lock_guard lock(cacheMutex);
    const KeyFile* entry = cached(file, nullptr);
    if (!entry)
        return false;
    const auto it = entry->values.find(lx::lowerCase(key));
    if (it == entry->values.end())
        return false;
    // Copied while the lock is still held, as the map node may be gone afterwards.
    value = it->second;
    return true;
}

bool canOpenForReading(const char* file) {
    std::FILE* f = std::fopen(file, "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

} // namespace

int GetCfgParameter(const char* file, char* value, const char* key) {
    std::string text;
    if (!lookUp(file, key, text))
        return 1;
    // A null value pointer makes the call a mere test for the key.
    if (value) {
        std::strncpy(value, text.c_str(), lx::kCfgValueSize - 1);
        value[lx::kCfgValueSize - 1] = '\0';
    }
    return 0;
}

int GetCfgParameter(const char* file, int* value, const char* key) {
    std::string text;
    if (!lookUp(file, key, text))
        return 1;
    // The limits are applied to the long, before narrowing: 3000000000 in a 64-bit long becomes
    // 2147483647.
    if (value)
        *value = static_cast<int>(std::clamp<long>(lx::toLong(text), INT_MIN, INT_MAX));
    return 0;
}

namespace lx {

void checkConfigFile(const char* file, const char* unit, int line) {
    struct stat info {};
    if (!file || stat(file, &info) != 0)
        throw error(kErrConfig, unit, line, "Configurationfile '%s' not found", file ? file : "");
    // A folder of that name, or a file the process may not open, cannot be read.
    if (S_ISDIR(info.st_mode) || access(file, R_OK) != 0 || !canOpenForReading(file))
        throw error(kErrConfig, unit, line, "Configurationfile '%s': kein Lesezugriff", file);
    // A file beyond the bounds of a text file would read as one without keys.
    std::string problem;
    {
        // Only problem matters here, so the returned pointer is dropped. A successful load stays
        // cached for later lookups.
        std::lock_guard lock(cacheMutex);
        cached(file, &problem);
    }
    if (!problem.empty())
        throw error(kErrConfig, unit, line, "Configurationfile '%s': %s", file, problem.c_str());
}

void clearCfgCache() {
    std::lock_guard lock(cacheMutex);
    cache.clear();
}

} // namespace lx
