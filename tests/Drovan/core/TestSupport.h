#pragma once
// Helpers of the motion-core tests: a temporary folder for key files, complete axis key files
// with changes, and a manual clock that also advances while an axis waits for the user interface.
#include "platform/MessageHook.h"
#include "services/CfgParameter.h"
#include "services/LxTime.h"
#include "services/lxexception.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lxcoreXXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const {
        const std::string target = file(name);
        std::ofstream(target) << content;
        lx::clearCfgCache();
        return target;
    }

private:
    std::string path_;
};

// The keys of a complete simulated axis with identifier id: 2 unit/s, 1 unit/s², range -100 to
// 100, no noise. Entries of `changes` replace or add keys; an empty value removes the key.
inline std::string axisKeys(int id, const std::map<std::string, std::string>& changes = {}) {
    std::map<std::string, std::string> keys = {
        {"NAME", "theta"},     {"Dimension", "deg"},      {"MINSPEED", "0.1"},     {"MAXSPEED", "10"},
        {"NORMSPEED", "2"},    {"NORMACCELERATION", "1"}, {"MINPOSITION", "-100"}, {"MAXPOSITION", "100"},
        {"NORMPOSITION", "0"}, {"TOLERANZ", "0.01"},      {"PositionNoise", "0"},
    };
    for (const auto& [key, value] : changes) {
        if (value.empty())
            keys.erase(key);
        else
            keys[key] = value;
    }
    std::string text = "# axis " + std::to_string(id) + "\n";
    for (const auto& [key, value] : keys)
        text += "MOTOR" + std::to_string(id) + "-" + key + "=" + value + "\n";
    return text;
}

// Installs a manual clock for the life of the object. Waits that let the user interface process
// its messages advance it by one millisecond per round, so they end as on the real clock.
class ManualClock {
public:
    ManualClock() {
        lx::setTickSource(&source_);
        previous_ = plat::setPendingEventsHook([this] { source_.advance(0.001); });
    }
    ~ManualClock() {
        plat::setPendingEventsHook(previous_);
        lx::setTickSource(nullptr);
    }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advance(double seconds) { source_.advance(seconds); }
    double seconds() { return source_.seconds(); }

private:
    lx::ManualTickSource source_;
    plat::PendingEventsHook previous_;
};

// The code of a thrown error, registered error cleared by the caller.
template <typename Body> unsigned long thrownCode(Body&& body) {
    try {
        body();
    } catch (unsigned long code) {
        return code;
    }
    return 0;
}

} // namespace testsupport
