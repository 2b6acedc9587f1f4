/*
 * Turns the option texts kept in OptionValues into numbers and lists. Checking happens on each
 * read, so an unusable value throws only when a family asks for it.
 */
#include "tools/sim/SimOptions.h"

#include <cerrno>
#include <cstdlib>

namespace lxsim {

long parseNumber(const std::string& text, const std::string& option, long min, long max) {
    char* end = nullptr;
    // strtol reports overflow through errno but never clears it, so an earlier error would
    // otherwise count against this text.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // For "12x" end stops at the x. An empty text would pass that test as 0 and so has its own.
    if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max)
        throw UsageError("invalid value '" + text + "' for " + option + " (" + std::to_string(min) + " to " +
                         std::to_string(max) + ")");
    return value;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the length is still larger than what remains, and substr stops
        // at the end. "1,,2" gives three parts with an empty one between, which numbers() then
        // refuses.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

std::string OptionValues::text(const std::string& name, const std::string& fallback) const {
    const auto found = values_.find(name);
    return found == values_.end() ? fallback : found->second;
}

long OptionValues::number(const std::string& name, long fallback, long min, long max) const {
    return has(name) ? parseNumber(text(name), name, min, max) : fallback;
}

std::vector<std::string> OptionValues::list(const std::string& name) const {
    return has(name) ? splitList(text(name)) : std::vector<std::string>{};
}

std::vector<long> OptionValues::numbers(const std::string& name, long min, long max) const {
    std::vector<long> values;
    for (const std::string& part : list(name))
        values.push_back(parseNumber(part, name, min, max));
    return values;
}

} // namespace lxsim
