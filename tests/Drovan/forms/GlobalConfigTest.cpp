/*
 * Checks the global configuration: how values are looked up in a file, how the file's path is
 * chosen from the environment, and when the shared object reads again. It also checks the decimal
 * separator used for shown numbers. Environment, language and separator belong to the whole
 * process, so the tests that change them put them back, the environment through a guard object
 * that must be created before the first change.
 */
#include "services/ModPunkt.h"
#include "services/THalvexConfig.h"
#include "services/TLanguage.h"
#include "tests/Drovan/core/TestSupport.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace {

// Restores one environment setting when the test ends.
class Setting {
public:
    // The value is copied because the pointer from getenv may become invalid once the variable is
    // changed.
    explicit Setting(const char* name) : name_(name) {
        if (const char* value = std::getenv(name))
            saved_ = value, had_ = true;
    }
    // A setting that was absent is removed again rather than left as an empty string, which had_
    // keeps apart.
    ~Setting() {
        if (had_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the same setting twice.
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

TEST(GlobalConfig, AnswersBySectionEntryAndDefault) {
    testsupport::TempDir dir;
    const std::string file = dir.write("halvex.ini", "[UserPreDefPosition]\nNumber=3 positions\n"
                                                     "[UserPreDefPosition/Position1]\nPositionAxis0=12.5\n"
                                                     "Name=Sample\nBroken=abc\n");
    const THalvexConfig config(file);
    EXPECT_TRUE(config.bIsLoaded());
    EXPECT_TRUE(config.bCommonSectionExists("UserPreDefPosition"));
    EXPECT_TRUE(config.bCommonSectionExists("userpredefposition"));
    EXPECT_FALSE(config.bCommonSectionExists("Other"));
    // The leading number counts: "3 positions" gives 3. Text without one, such as "abc" for Broken
    // below, gives the default, there 7.
    EXPECT_EQ(config.lCommonReadLong("UserPreDefPosition", "Number", -1), 3);
    EXPECT_EQ(config.lCommonReadLong("UserPreDefPosition", "Missing", -1), -1);
    EXPECT_TRUE(config.bConfigSectionExists("UserPreDefPosition/Position1"));
    EXPECT_FALSE(config.bConfigSectionExists("UserPreDefPosition/Position2"));
    EXPECT_TRUE(config.bConfigEntryExists("UserPreDefPosition/Position1", "PositionAxis0"));
    EXPECT_FALSE(config.bConfigEntryExists("UserPreDefPosition/Position1", "PositionAxis1"));
    EXPECT_DOUBLE_EQ(config.dConfigReadFloat("UserPreDefPosition/Position1", "PositionAxis0", 0), 12.5);
    EXPECT_DOUBLE_EQ(config.dConfigReadFloat("UserPreDefPosition/Position1", "Broken", 7), 7);
    EXPECT_EQ(config.sConfigReadString("UserPreDefPosition/Position1", "Name", ""), "Sample");

    const THalvexConfig missing(dir.file("absent.ini"));
    EXPECT_FALSE(missing.bIsLoaded());
    EXPECT_FALSE(missing.bCommonSectionExists("UserPreDefPosition"));
    EXPECT_EQ(missing.lCommonReadLong("UserPreDefPosition", "Number", 0), 0);
}

TEST(GlobalConfig, FileIsNamedByTheSettingOrLiesInTheUsersConfigFolder) {
    // All three are saved first, since the test removes them one after another to reach the next
    // choice: the named file, then XDG_CONFIG_HOME, then .config under HOME.
    Setting file("LX_HALVEX_CONFIG"), xdg("XDG_CONFIG_HOME"), home("HOME");
    setenv("LX_HALVEX_CONFIG", "/etc/station/halvex.ini", 1);
    EXPECT_EQ(lx::halvexConfigFile(), "/etc/station/halvex.ini");
    unsetenv("LX_HALVEX_CONFIG");
    setenv("XDG_CONFIG_HOME", "/home/op/.cfg", 1);
    EXPECT_EQ(lx::halvexConfigFile(), "/home/op/.cfg/halvex/halvex.ini");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/op", 1);
    EXPECT_EQ(lx::halvexConfigFile(), "/home/op/.config/halvex/halvex.ini");
}

TEST(GlobalConfig, TheGlobalObjectIsReadAgainWhenItsFileChanges) {
    Setting setting("LX_HALVEX_CONFIG");
    testsupport::TempDir dir;
    const std::string file = dir.file("halvex.ini");
    setenv("LX_HALVEX_CONFIG", file.c_str(), 1);
    EXPECT_FALSE(getHalvexGlobalConfig().bCommonSectionExists("UserPreDefPosition"));
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next read.
    std::ofstream(file) << "[UserPreDefPosition]\nNumber=1\n";
    EXPECT_EQ(getHalvexGlobalConfig().lCommonReadLong("UserPreDefPosition", "Number", 0), 1);
    std::ofstream(file) << "[UserPreDefPosition]\nNumber=12\n";
    EXPECT_EQ(getHalvexGlobalConfig().lCommonReadLong("UserPreDefPosition", "Number", 0), 12);

    const std::string other = dir.write("other.ini", "[Other]\n");
    // The path itself is looked up anew too, so changing the setting switches the file.
    setenv("LX_HALVEX_CONFIG", other.c_str(), 1);
    EXPECT_EQ(getHalvexGlobalConfig().sGetFileName(), other);
    EXPECT_TRUE(getHalvexGlobalConfig().bCommonSectionExists("Other"));
}

TEST(DecimalSeparator, FollowsTheLanguageUnlessAProgramSetsOne) {
    TLanguage::setDeutsch();
    EXPECT_EQ(modPunkt("12.50 deg"), "12,50 deg");
    TLanguage::setEnglisch();
    EXPECT_EQ(modPunkt("12.50 deg"), "12.50 deg");
    // Set while the language is English, so the comma shows that an explicit separator wins.
    lx::vSetDecimalSeparator(',');
    EXPECT_EQ(modPunkt("-0.5"), "-0,5");
    lx::vSetDecimalSeparator('\0');
    EXPECT_EQ(modPunkt("1.5.2"), "1.5.2");
    TLanguage::setDeutsch();
}

} // namespace
