#include "services/CfgKeyReader.h"
#include "services/CfgParameter.h"
#include "services/LxIniFile.h"
#include "services/NumberText.h"
#include "services/lxexception.h"

#include <climits>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class TempFile {
public:
    explicit TempFile(const std::string& text, const std::string& name = "cfg") {
        path_ = (std::filesystem::temp_directory_path() /
                 (name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".txt"))
                    .string();
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const char* c_str() const { return path_.c_str(); }
    const std::string& path() const { return path_; }

private:
    static inline int counter = 0;
    std::string path_;
};

TEST(KeyFile, ReadsValuesAndSurvivesDamagedLines) {
    TempFile file("# comment\r\n"
                  "; another\n"
                  "\n"
                  "[ignored section]\n"
                  "MOTOR3-MAXSPEED = 12.5 \r\n"
                  "this line has no separator\n"
                  "=no key\n"
                  "\x01\x02garbage\xff\n"
                  "motor3-name=Theta axis\n"
                  "MOTOR3-MAXSPEED=99\n"
                  "MOTOR3-EMPTY=\n"
                  "MOTOR3-LONG=" +
                  std::string(400, 'x') + "\n");
    char value[256] = "unchanged";
    ASSERT_EQ(GetCfgParameter(file.c_str(), value, "MOTOR3-MAXSPEED"), 0);
    EXPECT_STREQ(value, "12.5") << "first entry counts";
    ASSERT_EQ(GetCfgParameter(file.c_str(), value, "MOTOR3-NAME"), 0) << "keys compared without case";
    EXPECT_STREQ(value, "Theta axis");
    ASSERT_EQ(GetCfgParameter(file.c_str(), value, "MOTOR3-EMPTY"), 0);
    EXPECT_STREQ(value, "");
    ASSERT_EQ(GetCfgParameter(file.c_str(), value, "MOTOR3-LONG"), 0);
    EXPECT_EQ(std::string(value), std::string(255, 'x'));

    std::strcpy(value, "unchanged");
    EXPECT_NE(GetCfgParameter(file.c_str(), value, "MOTOR4-MAXSPEED"), 0);
    EXPECT_STREQ(value, "unchanged");
    EXPECT_NE(GetCfgParameter("/nonexistent/file.cfg", value, "MOTOR3-MAXSPEED"), 0);

    int number = -1;
    ASSERT_EQ(GetCfgParameter(file.c_str(), &number, "MOTOR3-MAXSPEED"), 0);
    EXPECT_EQ(number, 12);
    ASSERT_EQ(GetCfgParameter(file.c_str(), &number, "MOTOR3-NAME"), 0);
    EXPECT_EQ(number, 0) << "a text without a number reads as 0";
}

TEST(KeyFile, SeesChangesOfTheFile) {
    TempFile file("A=1\n");
    char value[256];
    ASSERT_EQ(GetCfgParameter(file.c_str(), value, "A"), 0);
    std::ofstream(file.path(), std::ios::trunc) << "A=22222\nB=3\n";
    ASSERT_EQ(GetCfgParameter(file.c_str(), value, "B"), 0);
    ASSERT_EQ(GetCfgParameter(file.c_str(), value, "A"), 0);
    EXPECT_STREQ(value, "22222");
}

TEST(KeyFile, CheckNamesMissingAndUnreadableFiles) {
    lx::deleteError();
    try {
        lx::checkConfigFile("/nonexistent/axis.cfg", "Mechanic", 42);
        FAIL();
    } catch (unsigned long code) {
        EXPECT_EQ(code, lx::kErrConfig);
        EXPECT_EQ(lx::errorMessage(), "Configurationfile '/nonexistent/axis.cfg' not found");
    }
    const std::string folder = std::filesystem::temp_directory_path().string();
    try {
        lx::checkConfigFile(folder.c_str(), "Mechanic", 42);
        FAIL();
    } catch (unsigned long) {
        EXPECT_EQ(lx::errorMessage(), "Configurationfile '" + folder + "': kein Lesezugriff");
    }
    TempFile file("A=1\n");
    EXPECT_NO_THROW(lx::checkConfigFile(file.c_str(), "Mechanic", 42));
    if (geteuid() != 0) {
        std::filesystem::permissions(file.path(), std::filesystem::perms::none);
        EXPECT_THROW(lx::checkConfigFile(file.c_str(), "Mechanic", 42), unsigned long);
        EXPECT_NE(lx::errorMessage().find("kein Lesezugriff"), std::string::npos);
    }
    lx::deleteError();
}

TEST(KeyReader, ComposesKeysConvertsAndNamesTheFullMissingKey) {
    TempFile file(
        "MOTOR2-SPEED=3.5e1 unit/s\nMOTOR2-MASK=3bC\nMOTOR2-COUNT=-7abc\nMOTORDRIVER2-COMMNUMBER=4\n");
    const auto reader = lx::CfgKeyReader::motor(file.path(), 2);
    double speed = 0;
    EXPECT_TRUE(reader.decimal("SPEED", speed));
    EXPECT_DOUBLE_EQ(speed, 35.0);
    unsigned long mask = 0;
    EXPECT_TRUE(reader.hex("MASK", mask));
    EXPECT_EQ(mask, 0x3bcu);
    int count = 0;
    EXPECT_TRUE(reader.integer("COUNT", count));
    EXPECT_EQ(count, -7);
    int untouched = 11;
    EXPECT_FALSE(reader.integer("MISSING", untouched));
    EXPECT_EQ(untouched, 11);
    EXPECT_EQ(lx::CfgKeyReader::motorDriver(file.path(), 2).requireInteger("COMMNUMBER", "U", 1), 4);
    try {
        reader.requireText("NAME", "Mechanic", 99);
        FAIL();
    } catch (unsigned long code) {
        EXPECT_EQ(code, lx::kErrConfig);
        EXPECT_EQ(lx::errorMessage(),
                  "Configurationfile '" + file.path() + "', entry 'MOTOR2-NAME' not found");
    }
    lx::deleteError();
}

TEST(NumberText, LeadingNumbersLikeTheCallersRead) {
    EXPECT_EQ(lx::leadingLong("  42abc"), 42);
    EXPECT_EQ(lx::leadingLong("+5"), 5);
    EXPECT_FALSE(lx::leadingLong("abc"));
    EXPECT_FALSE(lx::leadingLong(""));
    EXPECT_EQ(lx::leadingLong("99999999999999999999999"), LONG_MAX);
    EXPECT_DOUBLE_EQ(*lx::leadingDouble(" -1.25x"), -1.25);
    EXPECT_DOUBLE_EQ(*lx::leadingDouble(".5"), 0.5);
    EXPECT_FALSE(lx::leadingDouble("-"));
    EXPECT_EQ(lx::leadingHex("0x378"), 0x378u);
    EXPECT_EQ(lx::leadingHex("ffZ"), 0xffu);
    EXPECT_FALSE(lx::leadingHex("xyz"));
}

TEST(IniFile, SectionsMissingEntriesAndDamagedLines) {
    TempFile file("top=1\n[Number]\nNumber = 2\n[Motor0]\nClass=TSimMotor\nIniFile=theta.cfg\n"
                  "[broken\nnot an entry\n[motor1]\nclass=TSimMotor\nDevice=abc\n");
    LxStdIniFile ini(file.path());
    ASSERT_TRUE(ini.bIsLoaded());
    EXPECT_STREQ(ini.cpGetFileName(), file.c_str());
    int number = -1;
    EXPECT_TRUE(ReadIniInteger(ini, "NUMBER", "number", number));
    EXPECT_EQ(number, 2);
    std::string text = "preset";
    EXPECT_TRUE(ReadIniString(ini, "Motor1", "Class", text));
    EXPECT_EQ(text, "TSimMotor");
    text = "preset";
    EXPECT_FALSE(ReadIniString(ini, "Motor2", "Class", text));
    EXPECT_EQ(text, "preset");
    int device = 5;
    EXPECT_FALSE(ReadIniInteger(ini, "Motor1", "Device", device)) << "no number: output unchanged";
    EXPECT_EQ(device, 5);
    EXPECT_EQ(ini.uGetStringSize(), ini.toString().size() + 1);

    LxStdIniFile missing("/nonexistent/set.ini");
    EXPECT_FALSE(missing.bIsLoaded());
    EXPECT_FALSE(ReadIniInteger(missing, "Number", "Number", number));
}

} // namespace
