#pragma once
// Key-file text for tests: one "<prefix><key>=<value>" line per key.
#include <map>
#include <string>

namespace testsupport {

// Entries of changes replace or add keys; an empty value removes the key.
inline std::string keyLines(const std::string& prefix, std::map<std::string, std::string> keys,
                            const std::map<std::string, std::string>& changes = {}) {
    for (const auto& [key, value] : changes) {
        if (value.empty())
            keys.erase(key);
        else
            keys[key] = value;
    }
    std::string text;
    for (const auto& [key, value] : keys)
        text += prefix + key + "=" + value + "\n";
    return text;
}

} // namespace testsupport
