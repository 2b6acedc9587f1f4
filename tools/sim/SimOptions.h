#pragma once
// Options of the simulator program: each family describes its options in a table; the parser
// checks a command line against it and keeps the values for the family to read.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace lxsim {

// A command line that cannot be run as written.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OptionSpec {
    const char* name;  // "--controllers"
    const char* value; // what the value is, for the help ("N"); null for a switch without value
    const char* help;  // lines separated by '\n'
};

// The options given on a command line, by name; a switch has an empty value. An option given
// twice keeps its last value.
class OptionValues {
public:
    void set(const std::string& name, const std::string& value) { values_[name] = value; }
    bool has(const std::string& name) const { return values_.count(name) != 0; }
    std::string text(const std::string& name, const std::string& fallback = "") const;
    // The value as a whole decimal number from min to max, or the fallback when not given.
    long number(const std::string& name, long fallback, long min, long max) const;
    // The comma-separated parts of the value; none when not given.
    std::vector<std::string> list(const std::string& name) const;
    std::vector<long> numbers(const std::string& name, long min, long max) const;

private:
    std::map<std::string, std::string> values_;
};

// A whole decimal number from min to max; anything else throws UsageError naming the option.
long parseNumber(const std::string& text, const std::string& option, long min, long max);
std::vector<std::string> splitList(const std::string& text);

} // namespace lxsim
