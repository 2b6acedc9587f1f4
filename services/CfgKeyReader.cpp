#include "services/CfgKeyReader.h"

#include "services/CfgParameter.h"
#include "services/NumberText.h"
#include "services/lxexception.h"

#include <utility>

namespace lx {

CfgKeyReader::CfgKeyReader(std::string file, std::string prefix)
    : file_(std::move(file)), prefix_(std::move(prefix)) {}

CfgKeyReader CfgKeyReader::motor(const std::string& file, int id) {
    return CfgKeyReader(file, "MOTOR" + std::to_string(id) + "-");
}

CfgKeyReader CfgKeyReader::motorDriver(const std::string& file, int id) {
    return CfgKeyReader(file, "MOTORDRIVER" + std::to_string(id) + "-");
}

bool CfgKeyReader::text(const std::string& name, std::string& out) const {
    char value[kCfgValueSize] = {};
    if (GetCfgParameter(file_.c_str(), value, key(name).c_str()) != 0)
        return false;
    out = value;
    return true;
}

bool CfgKeyReader::has(const std::string& name) const {
    std::string ignored;
    return text(name, ignored);
}

bool CfgKeyReader::integer(const std::string& name, int& out) const {
    std::string value;
    if (!text(name, value))
        return false;
    out = toInt(value);
    return true;
}

bool CfgKeyReader::integer(const std::string& name, long& out) const {
    std::string value;
    if (!text(name, value))
        return false;
    out = toLong(value);
    return true;
}

bool CfgKeyReader::decimal(const std::string& name, double& out) const {
    std::string value;
    if (!text(name, value))
        return false;
    out = toDouble(value);
    return true;
}

bool CfgKeyReader::hex(const std::string& name, unsigned long& out) const {
    std::string value;
    if (!text(name, value))
        return false;
    out = toHex(value);
    return true;
}

void CfgKeyReader::throwMissing(const std::string& name, const char* unit, int line) const {
    throw error(kErrConfig, unit, line, "Configurationfile '%s', entry '%s' not found", file_.c_str(),
                key(name).c_str());
}

std::string CfgKeyReader::requireText(const std::string& name, const char* unit, int line) const {
    std::string value;
    if (!text(name, value))
        throwMissing(name, unit, line);
    return value;
}

int CfgKeyReader::requireInteger(const std::string& name, const char* unit, int line) const {
    return toInt(requireText(name, unit, line));
}

double CfgKeyReader::requireDecimal(const std::string& name, const char* unit, int line) const {
    return toDouble(requireText(name, unit, line));
}

} // namespace lx
