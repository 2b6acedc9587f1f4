#pragma once
// Reads the keys of one owner from a key file: the full key is the owner's prefix followed by
// the name ("MOTOR3-" + "MAXSPEED"). Optional reads leave the output unchanged when the key is
// missing; mandatory reads throw "Configurationfile '%s', entry '%s' not found". A number that
// does not fit its type (beyond its range; for decimals also infinity and NaN) throws
// "Configurationfile '%s', entry '%s': invalid value" with the text as written, from optional
// and mandatory reads alike; a text without a leading number still reads as 0.
#include <string>

namespace lx {

class CfgKeyReader {
public:
    CfgKeyReader(std::string file, std::string prefix);
    // "MOTOR%d-" and "MOTORDRIVER%d-" prefixes.
    static CfgKeyReader motor(const std::string& file, int id);
    static CfgKeyReader motorDriver(const std::string& file, int id);

    const std::string& file() const { return file_; }
    std::string key(const std::string& name) const { return prefix_ + name; }
    bool has(const std::string& name) const;

    bool text(const std::string& name, std::string& out) const;
    bool integer(const std::string& name, int& out) const; // leading decimal, 0 without one
    bool integer(const std::string& name, long& out) const;
    bool decimal(const std::string& name, double& out) const;    // leading floating point, 0 without one
    bool hex(const std::string& name, unsigned long& out) const; // "%x"

    // Mandatory keys; unit and line name the caller's location in the error.
    std::string requireText(const std::string& name, const char* unit, int line) const;
    int requireInteger(const std::string& name, const char* unit, int line) const;
    double requireDecimal(const std::string& name, const char* unit, int line) const;
    [[noreturn]] void throwMissing(const std::string& name, const char* unit, int line) const;
    // 0x5100000 "Configurationfile '%s', entry '%s': invalid value", followed by a blank and the
    // detail when one is given (the value, what is wrong with it).
    [[noreturn]] void throwInvalid(const std::string& name, const char* unit, int line,
                                   const std::string& detail = {}) const;

private:
    int toInt(const std::string& name, const std::string& value, const char* unit, int line) const;
    long toLong(const std::string& name, const std::string& value, const char* unit, int line) const;
    double toDouble(const std::string& name, const std::string& value, const char* unit, int line) const;

    std::string file_;
    std::string prefix_;
};

} // namespace lx
