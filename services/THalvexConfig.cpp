/*
 * Answers typed questions about one initialisation file and keeps the process-wide instance up to
 * date. The readers fetch the entry's text from the LxStdIniFile and fall back to the caller's
 * default; numbers then go through the leading functions of NumberText, so text after the number
 * is ignored. getHalvexGlobalConfig works out the path and the file's stamp on each call and
 * builds a new THalvexConfig when the stamp differs from the loaded one.
 */
#include "services/THalvexConfig.h"

#include "services/NumberText.h"
#include "services/TextFile.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

THalvexConfig::THalvexConfig(const std::string& fileName)
    : fileName_(fileName), ini_(std::make_unique<LxStdIniFile>(fileName)) {}

// Names are compared without regard to case, and a null section counts as missing.
bool THalvexConfig::bSectionExists(const char* section) const {
    if (!section)
        return false;
    for (const auto& name : ini_->sectionNames())
        if (lx::equalsNoCase(name, section))
            return true;
    return false;
}

bool THalvexConfig::bCommonSectionExists(const char* section) const {
    return bSectionExists(section);
}

long THalvexConfig::lCommonReadLong(const char* section, const char* entry, long defaultValue) const {
    std::string text;
    if (!section || !entry || !ini_->bReadString(section, entry, text))
        return defaultValue;
    return lx::leadingLong(text).value_or(defaultValue);
}

bool THalvexConfig::bConfigSectionExists(const char* section) const {
    return bSectionExists(section);
}

bool THalvexConfig::bConfigEntryExists(const char* section, const char* entry) const {
    std::string text;
    return section && entry && ini_->bReadString(section, entry, text);
}

double THalvexConfig::dConfigReadFloat(const char* section, const char* entry, double defaultValue) const {
    std::string text;
    if (!section || !entry || !ini_->bReadString(section, entry, text))
        return defaultValue;
    return lx::leadingDouble(text).value_or(defaultValue);
}

std::string THalvexConfig::sConfigReadString(const char* section, const char* entry,
                                             const std::string& defaultValue) const {
    std::string text;
    if (!section || !entry || !ini_->bReadString(section, entry, text))
        return defaultValue;
    return text;
}

// An empty variable counts as unset. With neither XDG_CONFIG_HOME nor HOME the path is
// "./halvex/halvex.ini", without ".config".
std::string lx::halvexConfigFile() {
    if (const char* file = std::getenv("LX_HALVEX_CONFIG"); file && *file)
        return file;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = ".";
    return base + "/halvex/halvex.ini";
}

namespace {

// What identifies one state of the file: its name, modification time and size.
struct FileStamp {
    std::string name;
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
    bool exists = false;

    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& name) {
    FileStamp stamp{name};
    std::error_code ec;
    // The error_code overload does not throw for a missing file. Such a file gets the same stamp
    // on each call, so it is not loaded again until it appears.
    stamp.time = std::filesystem::last_write_time(name, ec);
    if (ec)
        return stamp;
    stamp.size = std::filesystem::file_size(name, ec);
    stamp.exists = !ec;
    return stamp;
}

} // namespace

THalvexConfig& getHalvexGlobalConfig() {
    static std::mutex mutex;
    static std::unique_ptr<THalvexConfig> config;
    static FileStamp loaded;
    std::lock_guard lock(mutex);
    // Taken before the file is read, so that a change during the reading can still show against
    // the stored stamp on the next call.
    const FileStamp now = stampOf(lx::halvexConfigFile());
    if (!config || !(now == loaded)) {
        config = std::make_unique<THalvexConfig>(now.name);
        loaded = now;
    }
    return *config;
}
