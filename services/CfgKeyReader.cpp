/*
 * Turns the text entries of one key file into typed values for one owner, whose prefix goes before
 * each name. Reads pass through text(), which asks GetCfgParameter for the value; the number reads
 * then convert that text by way of the NumberText scanners. A missing key ends in false or
 * throwMissing, a number that does not fit in throwInvalid. The object holds just the file name
 * and the prefix, so one read leaves nothing behind for the next.
 */
#include "services/CfgKeyReader.h"

#include "services/CfgParameter.h"
#include "services/NumberText.h"
#include "services/lxexception.h"

#include <climits>
#include <utility>

namespace lx {
namespace {

constexpr const char* kUnit = "CfgKeyReader";

// What is wrong with a value whose number does not fit.
std::string misfit(const std::string& value, NumberFit fit) {
    return "'" + value + "' (" + (fit == NumberFit::kNotFinite ? "not a finite number" : "out of range") +
           ")";
}

} // namespace

CfgKeyReader::CfgKeyReader(std::string file, std::string prefix)
    : file_(std::move(file)), prefix_(std::move(prefix)) {}

CfgKeyReader CfgKeyReader::motor(const std::string& file, int id) {
    return CfgKeyReader(file, "MOTOR" + std::to_string(id) + "-");
}

CfgKeyReader CfgKeyReader::motorDriver(const std::string& file, int id) {
    return CfgKeyReader(file, "MOTORDRIVER" + std::to_string(id) + "-");
}

bool CfgKeyReader::text(const std::string& name, std::string& out) const {
    // Must have the full kCfgValueSize characters: GetCfgParameter writes up to the last index
    // however short the text is.
    char value[kCfgValueSize] = {};
    if (GetCfgParameter(file_.c_str(), value, key(name).c_str()) != 0)
        return false;
    out = value;
    return true;
}

// An entry with nothing after the '=' counts as present, since the result of the lookup decides
// and not the text.
bool CfgKeyReader::has(const std::string& name) const {
    std::string ignored;
    return text(name, ignored);
}

long CfgKeyReader::toLong(const std::string& name, const std::string& value, const char* unit,
                          int line) const {
    long number = 0;
    const NumberFit fit = scanLeadingLong(value, number);
    // kNone passes, so a text like "abc" yields 0 and no error.
    if (fit != NumberFit::kFits && fit != NumberFit::kNone)
        throwInvalid(name, unit, line, misfit(value, fit));
    return number;
}

int CfgKeyReader::toInt(const std::string& name, const std::string& value, const char* unit, int line) const {
    const long number = toLong(name, value, unit, line);
    // Where long has 64 bits, 3000000000 gets through toLong but not through int. The test has to
    // come before the cast, which would silently change the number.
    if (number < INT_MIN || number > INT_MAX)
        throwInvalid(name, unit, line, misfit(value, NumberFit::kOutOfRange));
    return static_cast<int>(number);
}

double CfgKeyReader::toDouble(const std::string& name, const std::string& value, const char* unit,
                              int line) const {
    double number = 0;
    const NumberFit fit = scanLeadingDouble(value, number);
    if (fit != NumberFit::kFits && fit != NumberFit::kNone)
        throwInvalid(name, unit, line, misfit(value, fit));
    return number;
}

bool CfgKeyReader::integer(const std::string& name, int& out) const {
    std::string value;
    if (!text(name, value))
        return false;
    // An invalid number throws before the assignment happens, so out keeps its preset then as
    // well.
    out = toInt(name, value, kUnit, __LINE__);
    return true;
}

bool CfgKeyReader::integer(const std::string& name, long& out) const {
    std::string value;
    if (!text(name, value))
        return false;
    out = toLong(name, value, kUnit, __LINE__);
    return true;
}

bool CfgKeyReader::decimal(const std::string& name, double& out) const {
    std::string value;
    if (!text(name, value))
        return false;
    out = toDouble(name, value, kUnit, __LINE__);
    return true;
}

bool CfgKeyReader::hex(const std::string& name, unsigned long& out) const {
    std::string value;
    if (!text(name, value))
        return false;
    unsigned long number = 0;
    const NumberFit fit = scanLeadingHex(value, number);
    // Throws for the range alone; a text without hex digits is accepted, as in toLong. The scan
    // goes into a local, so out is untouched when this throws.
    if (fit == NumberFit::kOutOfRange)
        throwInvalid(name, kUnit, __LINE__, misfit(value, fit));
    out = number;
    return true;
}

void CfgKeyReader::throwMissing(const std::string& name, const char* unit, int line) const {
    throw error(kErrConfig, unit, line, "Configurationfile '%s', entry '%s' not found", file_.c_str(),
                key(name).c_str());
}

void CfgKeyReader::throwInvalid(const std::string& name, const char* unit, int line,
                                const std::string& detail) const {
    throw error(kErrConfig, unit, line, "Configurationfile '%s', entry '%s': invalid value%s%s",
                file_.c_str(), key(name).c_str(), detail.empty() ? "" : " ", detail.c_str());
}

std::string CfgKeyReader::requireText(const std::string& name, const char* unit, int line) const {
    std::string value;
    if (!text(name, value))
        throwMissing(name, unit, line);
    return value;
}

// Both steps receive the caller's unit and line, so a missing key and an unfit number alike report
// the place that asked. The optional reads report kUnit and a line of their own instead.
int CfgKeyReader::requireInteger(const std::string& name, const char* unit, int line) const {
    return toInt(name, requireText(name, unit, line), unit, line);
}

double CfgKeyReader::requireDecimal(const std::string& name, const char* unit, int line) const {
    return toDouble(name, requireText(name, unit, line), unit, line);
}

} // namespace lx
