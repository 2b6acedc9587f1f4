#pragma once
// The global configuration of the station's programs: sections of entries that operators and
// engineers write by hand, for example the user predefined positions of the axis control form.
//
// The file is a sectioned initialisation file (services/LxIniFile.h). Its location is the
// setting LX_HALVEX_CONFIG; without it $XDG_CONFIG_HOME/halvex/halvex.ini (XDG_CONFIG_HOME
// defaults to $HOME/.config). Common sections and configuration sections are the sections of
// that one file; section names may contain '/' ("UserPreDefPosition/Position1").
#include "services/LxIniFile.h"

#include <memory>
#include <string>

class THalvexConfig {
public:
    // Reads the file; a missing file gives an empty configuration.
    explicit THalvexConfig(const std::string& fileName);

    const std::string& sGetFileName() const { return fileName_; }
    bool bIsLoaded() const { return ini_->bIsLoaded(); }

    bool bCommonSectionExists(const char* section) const;
    // The entry as a leading decimal integer; the default when the section or entry is missing
    // or holds no number.
    long lCommonReadLong(const char* section, const char* entry, long defaultValue) const;
    bool bConfigSectionExists(const char* section) const;
    bool bConfigEntryExists(const char* section, const char* entry) const;
    // The entry as a leading floating-point number; the default when missing or not a number.
    double dConfigReadFloat(const char* section, const char* entry, double defaultValue) const;
    // The entry's text; the default when missing.
    std::string sConfigReadString(const char* section, const char* entry,
                                  const std::string& defaultValue) const;

private:
    bool bSectionExists(const char* section) const;

    std::string fileName_;
    std::unique_ptr<LxStdIniFile> ini_;
};

namespace lx {
// The file the global configuration is read from (LX_HALVEX_CONFIG or the default).
std::string halvexConfigFile();
} // namespace lx

// The process-wide configuration, read again when its file or setting has changed since the last
// call. The reference stays valid until the next call.
THalvexConfig& getHalvexGlobalConfig();
