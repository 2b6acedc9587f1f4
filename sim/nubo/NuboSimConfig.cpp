/*
 * Turns a KEY=VALUE file into checked library settings. The lines are first collected in a map
 * with their line numbers; the settings are then fetched key by key, with defaults for optional
 * ones, and tested against each other. The first problem ends the reading with a text that names
 * the file and, where known, the line. Keys that are not asked for are ignored.
 */
#include "sim/nubo/NuboSimConfig.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>

namespace nubosim {
namespace {

// Removes the carriage return as well, so files with Windows line ends read the same.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string upper(std::string text) {
    // The unsigned char matters: toupper is undefined for negative values, which plain char can
    // hold for non-ASCII letters.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Holds the entries under upper-case keys, so lookups ignore case. read() has to succeed before
// the other methods are of use.
class KeyFile {
public:
    KeyFile(std::string file) : file_(std::move(file)) {}

    bool read(std::string& error) {
        std::ifstream in(file_);
        if (!in) {
            error = "configuration file '" + file_ + "' cannot be read";
            return false;
        }
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::string text = trimmed(line);
            if (text.empty() || text[0] == '#' || text[0] == ';')
                continue;
            // The first equals sign splits the line, so "A = b=c" gives key A with value "b=c". A
            // # behind a value belongs to the value; comments need a line of their own.
            const auto equals = text.find('=');
            if (equals == std::string::npos || trimmed(text.substr(0, equals)).empty()) {
                error = file_ + ":" + std::to_string(number) + ": not a KEY=VALUE line";
                return false;
            }
            const std::string key = upper(trimmed(text.substr(0, equals)));
            // Compared in upper case, so "Axes" and "AXES" clash.
            if (values_.contains(key)) {
                error = file_ + ":" + std::to_string(number) + ": " + key + " given twice";
                return false;
            }
            values_[key] = {trimmed(text.substr(equals + 1)), number};
        }
        return true;
    }

    bool has(const std::string& key) const { return values_.contains(upper(key)); }

    // A missing optional key is a success that leaves out unchanged. Callers rely on this and put
    // the default there beforehand.
    bool text(const std::string& key, std::string& out, bool mandatory, std::string& error) const {
        const auto found = values_.find(upper(key));
        if (found == values_.end()) {
            if (mandatory)
                error = file_ + ": " + key + " missing";
            return !mandatory;
        }
        out = found->second.text;
        return true;
    }

    bool number(const std::string& key, double& out, bool mandatory, std::string& error) const {
        std::string value;
        if (!text(key, value, mandatory, error))
            return false;
        // Separates a missing key, which keeps the default, from one given without a value, which
        // is refused below.
        if (!has(key))
            return true;
        char* end = nullptr;
        errno = 0;
        const double parsed = std::strtod(value.c_str(), &end);
        // An empty value needs its own test, because strtod then stops at the terminator as it
        // does after a complete number. "12 mm" is refused at the blank, and "inf" and "nan" by
        // isfinite.
        if (value.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(parsed)) {
            error = where(key) + ": '" + value + "' is not a number";
            return false;
        }
        out = parsed;
        return true;
    }

    bool integer(const std::string& key, int& out, int low, int high, bool mandatory,
                 std::string& error) const {
        // Starts from the default, which passes through the same range check if the key is
        // missing. "2.5" is refused, while "1e2" counts as 100 where the range allows it.
        double value = out;
        if (!number(key, value, mandatory, error))
            return false;
        if (value != std::floor(value) || value < low || value > high) {
            std::string given;
            text(key, given, false, error);
            error = where(key) + ": '" + given + "' is not a whole number from " + std::to_string(low) +
                    " to " + std::to_string(high);
            return false;
        }
        out = static_cast<int>(value);
        return true;
    }

    // Leaves the line number out when the key is not in the file, as for a limit broken by a
    // default.
    std::string where(const std::string& key) const {
        const auto found = values_.find(upper(key));
        const std::string line = found == values_.end() ? "" : ":" + std::to_string(found->second.line);
        return file_ + line + ": " + key;
    }

private:
    struct Value {
        std::string text;
        int line = 0;
    };
    std::string file_;
    std::map<std::string, Value> values_;
};

// Expects an axis with its default values; on failure it may be partly filled.
bool readAxis(const KeyFile& keys, int index, AxisSettings& axis, std::string& error) {
    const std::string prefix = "AXIS" + std::to_string(index) + "-";
    const auto key = [&](const char* name) { return prefix + name; };
    if (!keys.text(key("NAME"), axis.name, true, error) || !keys.text(key("UNIT"), axis.unit, true, error) ||
        !keys.number(key("MINPOSITION"), axis.minPosition, true, error) ||
        !keys.number(key("MAXPOSITION"), axis.maxPosition, true, error) ||
        !keys.number(key("NORMPOSITION"), axis.normPosition, false, error) ||
        !keys.number(key("TOLERANCE"), axis.tolerance, false, error) ||
        !keys.number(key("MINSPEED"), axis.minSpeed, false, error) ||
        !keys.number(key("MAXSPEED"), axis.maxSpeed, true, error) ||
        !keys.number(key("ACCELERATION"), axis.acceleration, false, error))
        return false;
    // These defaults depend on values from the file, so they are set after the first group of keys
    // and before the two keys that may override them.
    axis.startPosition = axis.normPosition;
    axis.normSpeed = axis.maxSpeed;
    if (!keys.number(key("POSITION"), axis.startPosition, false, error) ||
        !keys.number(key("NORMSPEED"), axis.normSpeed, false, error))
        return false;

    const auto fails = [&](const char* name, const std::string& why) {
        error = keys.where(key(name)) + ": " + why;
        return false;
    };
    if (axis.minPosition >= axis.maxPosition)
        return fails("MAXPOSITION", "must lie above MINPOSITION");
    if (axis.normPosition < axis.minPosition || axis.normPosition > axis.maxPosition)
        return fails("NORMPOSITION", "must lie within MINPOSITION .. MAXPOSITION");
    if (axis.tolerance < 0)
        return fails("TOLERANCE", "must not be negative");
    // A maximum speed of 0 stands for an axis that is locked: it reports its limits but does not move.
    if (axis.maxSpeed < 0)
        return fails("MAXSPEED", "must not be negative");
    if (axis.minSpeed < 0 || axis.minSpeed > axis.maxSpeed)
        return fails("MINSPEED", "must lie within 0 .. MAXSPEED");
    // A normal speed of 0 passes just for a locked axis, where the maximum is 0 too.
    if (axis.normSpeed < axis.minSpeed || axis.normSpeed > axis.maxSpeed ||
        (axis.normSpeed == 0 && axis.maxSpeed > 0))
        return fails("NORMSPEED", "must lie within MINSPEED .. MAXSPEED and above 0");
    if (axis.acceleration < 0)
        return fails("ACCELERATION", "must not be negative");

    int sensors = 1;
    if (!keys.integer(key("SENSORS"), sensors, 1, kMaxSensors, false, error))
        return false;
    // Sensors without keys of their own still exist: SENSORS=2 alone gives "Sensor0" and
    // "Sensor1".
    for (int s = 0; s < sensors; ++s) {
        SensorSettings sensor;
        sensor.name = "Sensor" + std::to_string(s);
        const std::string sensorKey = "SENSOR" + std::to_string(s) + "-";
        if (!keys.text(key((sensorKey + "NAME").c_str()), sensor.name, false, error) ||
            !keys.number(key((sensorKey + "OFFSET").c_str()), sensor.offset, false, error))
            return false;
        axis.sensors.push_back(sensor);
    }
    return true;
}

bool readFailure(const KeyFile& keys, FailureRequest& failure, std::string& error) {
    std::string request;
    // A missing or empty FAIL is no error and leaves the request as it was.
    if (!keys.text("FAIL", request, false, error) || request.empty())
        return true;
    char* end = nullptr;
    // The second number is parsed from where the first ended. "7 3 Lamp off" gives entry 7, number
    // 3 and text "Lamp off"; "7 3" gets the default text; "7" and "7 3x" are refused.
    const long entry = std::strtol(request.c_str(), &end, 10);
    char* numberEnd = nullptr;
    const unsigned long number = std::strtoul(end, &numberEnd, 10);
    if (end == request.c_str() || numberEnd == end || entry < 0 || entry >= kTableEntries || number == 0 ||
        (*numberEnd != '\0' && *numberEnd != ' ' && *numberEnd != '\t')) {
        error =
            keys.where("FAIL") + ": '" + request + "' is not '<entry 0 to 52> <error number above 0> <text>'";
        return false;
    }
    failure.entry = static_cast<int>(entry);
    failure.number = number;
    failure.text = trimmed(numberEnd);
    if (failure.text.empty())
        failure.text = "Simulated failure of entry " + std::to_string(entry);
    return true;
}

} // namespace

bool readSettings(const std::string& file, LibrarySettings& settings, std::string& error) {
    KeyFile keys(file);
    if (!keys.read(error))
        return false;
    // Filled separately and moved out at the end, so a failed read leaves the caller's settings
    // untouched.
    LibrarySettings result;
    int axes = 0;
    if (!keys.integer("AXES", axes, 1, kMaxAxes, true, error) ||
        !keys.integer("SCANINTERVAL", result.scanIntervalMs, 1, 60000, false, error) ||
        !readFailure(keys, result.failure, error))
        return false;
    result.axes.resize(static_cast<size_t>(axes));
    for (int i = 0; i < axes; ++i)
        if (!readAxis(keys, i, result.axes[static_cast<size_t>(i)], error))
            return false;
    settings = std::move(result);
    return true;
}

} // namespace nubosim
