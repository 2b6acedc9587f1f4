/*
 * Checks how configuration text is read at each level, from bounded line reading and the number at
 * the start of a text up to single keys, composed motor keys and set files with sections. Tests
 * that need a file write it through a small helper that deletes it at the end of its scope.
 * Failures show in two ways: as a return value, or as a thrown unsigned long whose message is kept
 * in an error store. That store outlives a single call, so the tests clear it with lx::deleteError
 * around the checks that read it.
 */
#include "services/CfgKeyReader.h"
#include "services/CfgParameter.h"
#include "services/LxIniFile.h"
#include "services/NumberText.h"
#include "services/TextFile.h"
#include "services/lxexception.h"

#include <climits>
#include <cstring>
#include <limits>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Owns one file for the length of a scope. The process id in the name separates test programs
// running at the same time, and the counter separates the files within one. The pointer from
// c_str() is valid only as long as the object lives.
class TempFile {
public:
    explicit TempFile(const std::string& text, const std::string& name = "cfg") {
        path_ = (std::filesystem::temp_directory_path() /
                 (name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".txt"))
                    .string();
        // Binary mode writes CR, LF and control bytes exactly as given. The stream is a temporary,
        // so it is flushed and closed at the end of this statement and the file is complete before
        // anyone reads it.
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
    // The lines without a separator, without a key and with control bytes stand before
    // motor3-name, so finding that entry shows that the reader goes on past them.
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
    // The blank and the CR behind 12.5 are cut off, and the later entry with 99 is ignored.
    EXPECT_STREQ(value, "12.5") << "first entry counts";
    ASSERT_EQ(GetCfgParameter(file.c_str(), value, "MOTOR3-NAME"), 0) << "keys compared without case";
    EXPECT_STREQ(value, "Theta axis");
    ASSERT_EQ(GetCfgParameter(file.c_str(), value, "MOTOR3-EMPTY"), 0);
    EXPECT_STREQ(value, "");
    ASSERT_EQ(GetCfgParameter(file.c_str(), value, "MOTOR3-LONG"), 0);
    // The buffer has 256 bytes, so the 400 characters are cut to 255 and the terminator still
    // fits.
    EXPECT_EQ(std::string(value), std::string(255, 'x'));

    // Preset again to show that a key that is not found leaves the caller's buffer alone, so a
    // default placed there beforehand survives.
    std::strcpy(value, "unchanged");
    EXPECT_NE(GetCfgParameter(file.c_str(), value, "MOTOR4-MAXSPEED"), 0);
    EXPECT_STREQ(value, "unchanged");
    EXPECT_NE(GetCfgParameter("/nonexistent/file.cfg", value, "MOTOR3-MAXSPEED"), 0);

    int number = -1;
    ASSERT_EQ(GetCfgParameter(file.c_str(), &number, "MOTOR3-MAXSPEED"), 0);
    // The whole number at the start of "12.5" is taken: it is cut, not rounded.
    EXPECT_EQ(number, 12);
    ASSERT_EQ(GetCfgParameter(file.c_str(), &number, "MOTOR3-NAME"), 0);
    EXPECT_EQ(number, 0) << "a text without a number reads as 0";
}

TEST(KeyFile, SeesChangesOfTheFile) {
    TempFile file("A=1\n");
    char value[256];
    ASSERT_EQ(GetCfgParameter(file.c_str(), value, "A"), 0);
    // The file grows from 4 to 12 bytes and gains a key. Answers from the old content would miss B
    // and return 1 for A.
    std::ofstream(file.path(), std::ios::trunc) << "A=22222\nB=3\n";
    ASSERT_EQ(GetCfgParameter(file.c_str(), value, "B"), 0);
    ASSERT_EQ(GetCfgParameter(file.c_str(), value, "A"), 0);
    EXPECT_STREQ(value, "22222");
}

TEST(KeyFile, CheckNamesMissingAndUnreadableFiles) {
    lx::deleteError();
    try {
        lx::checkConfigFile("/nonexistent/axis.cfg", "Mechanic", 42);
        // Reached only if nothing was thrown; FAIL then leaves the test.
        FAIL();
    } catch (unsigned long code) {
        EXPECT_EQ(code, lx::kErrConfig);
        EXPECT_EQ(lx::errorMessage(), "Configurationfile '/nonexistent/axis.cfg' not found");
    }
    const std::string folder = std::filesystem::temp_directory_path().string();
    try {
        // A folder exists but cannot be read as a file, so it gets the message about read access
        // and not the one about a missing file.
        lx::checkConfigFile(folder.c_str(), "Mechanic", 42);
        FAIL();
    } catch (unsigned long) {
        EXPECT_EQ(lx::errorMessage(), "Configurationfile '" + folder + "': kein Lesezugriff");
    }
    TempFile file("A=1\n");
    EXPECT_NO_THROW(lx::checkConfigFile(file.c_str(), "Mechanic", 42));
    // Root may read a file whatever its permission bits say, so the check would fail there. The
    // file can still be removed afterwards, since that depends on the rights of its folder.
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
    // The reader puts its prefix before each name: motor(…, 2) turns "SPEED" into "MOTOR2-SPEED",
    // while motorDriver(…, 2) looks for "MOTORDRIVER2-COMMNUMBER".
    const auto reader = lx::CfgKeyReader::motor(file.path(), 2);
    double speed = 0;
    // Each conversion stops at the first character that does not belong to the number: "3.5e1
    // unit/s" gives 35, "3bC" gives hexadecimal 3bc and "-7abc" gives -7.
    EXPECT_TRUE(reader.decimal("SPEED", speed));
    EXPECT_DOUBLE_EQ(speed, 35.0);
    unsigned long mask = 0;
    EXPECT_TRUE(reader.hex("MASK", mask));
    EXPECT_EQ(mask, 0x3bcu);
    int count = 0;
    EXPECT_TRUE(reader.integer("COUNT", count));
    EXPECT_EQ(count, -7);
    int untouched = 11;
    // An optional key that is missing returns false and keeps the preset 11. The require functions
    // throw for the same case and name the complete key.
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

TEST(KeyReader, ANumberThatDoesNotFitItsTypeIsAnInvalidValue) {
    // The type letter picks the reader function and the overload under test. 2147483648 is one
    // more than the largest 32-bit int, and the hexadecimal value needs more than 64 bits. A
    // number too small for a double, such as 1e-400, is refused like one too large and not read as
    // 0.
    struct Case {
        const char* value;
        char type; // d decimal, i int, l long, x hex
        const char* detail;
    } cases[] = {
        {"1e400", 'd', "'1e400' (out of range)"},
        {"-1e400", 'd', "'-1e400' (out of range)"},
        {"1e-400", 'd', "'1e-400' (out of range)"},
        {"nan", 'd', "'nan' (not a finite number)"},
        {"-inf", 'd', "'-inf' (not a finite number)"},
        {"2147483648", 'i', "'2147483648' (out of range)"},
        {"-99999999999", 'i', "'-99999999999' (out of range)"},
        {"99999999999999999999", 'l', "'99999999999999999999' (out of range)"},
        {"1ffffffffffffffff", 'x', "'1ffffffffffffffff' (out of range)"},
    };
    for (const auto& c : cases) {
        TempFile file(std::string("MOTOR2-X=") + c.value + "\n");
        const auto reader = lx::CfgKeyReader::motor(file.path(), 2);
        // Clears the message of the previous case, so the comparison below cannot be met by an old
        // text.
        lx::deleteError();
        try {
            double d = 0;
            int i = 0;
            long l = 0;
            unsigned long x = 0;
            if (c.type == 'd')
                reader.decimal("X", d);
            else if (c.type == 'i')
                reader.integer("X", i);
            else if (c.type == 'l')
                reader.integer("X", l);
            else
                reader.hex("X", x);
            // ADD_FAILURE notes the error and lets the loop go on, where FAIL would skip the
            // remaining cases.
            ADD_FAILURE() << c.value << " was read";
        } catch (unsigned long code) {
            EXPECT_EQ(code, lx::kErrConfig) << c.value;
            EXPECT_EQ(lx::errorMessage(),
                      "Configurationfile '" + file.path() + "', entry 'MOTOR2-X': invalid value " + c.detail);
        }
    }
    // The limits themselves and texts without a number still read.
    TempFile file("MOTOR1-I=-2147483648\nMOTOR1-D=1.7976931348623157e308\nMOTOR1-T=none\n");
    const auto reader = lx::CfgKeyReader::motor(file.path(), 1);
    int i = 0;
    double d = 0;
    EXPECT_TRUE(reader.integer("I", i));
    EXPECT_EQ(i, INT_MIN);
    EXPECT_TRUE(reader.decimal("D", d));
    EXPECT_EQ(d, 1.7976931348623157e308);
    // Preset to 5 to show that "none" really writes 0 and does not just leave the value as it was.
    d = 5;
    EXPECT_TRUE(reader.decimal("T", d));
    EXPECT_EQ(d, 0.0);
    // A mandatory key names the caller's location.
    TempFile limits("MOTOR1-MAXPOSITION=1e400\n");
    lx::deleteError();
    EXPECT_THROW(lx::CfgKeyReader::motor(limits.path(), 1).requireDecimal("MAXPOSITION", "Mechanic", 7),
                 unsigned long);
    EXPECT_EQ(lx::errorMessage(), "Configurationfile '" + limits.path() +
                                      "', entry 'MOTOR1-MAXPOSITION': invalid value '1e400' (out of range)");
    // The location given to the require call is the first one recorded with the error.
    EXPECT_EQ(lx::errorLocations().front().file, "Mechanic");
    lx::deleteError();
}

// Leading blanks and a sign are accepted and reading ends at the first foreign character; a text
// without a number gives an empty result. A whole number that is too large is held at LONG_MAX,
// whereas the key reader above refuses it.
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
    // The equality with LONG_MIN holds where long has 64 bits.
    EXPECT_EQ(lx::leadingLong("-9223372036854775808"), LONG_MIN);
    // Beyond the range of double: the sign's infinity; below its smallest magnitude: zero.
    EXPECT_EQ(lx::leadingDouble("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(lx::leadingDouble(" -12.5e399"), -std::numeric_limits<double>::infinity());
    // Digits and exponent count together: this is 1e-409 and the next 1.23456e-405, both too small
    // for a double. 0.001e312 is 1e309 and lies above the largest double of about 1.8e308,
    // although its digits are small.
    EXPECT_EQ(lx::leadingDouble("0.0000000001e-399"), 0.0);
    EXPECT_EQ(lx::leadingDouble("123456e-410"), 0.0);
    EXPECT_EQ(lx::leadingDouble("0.001e312"), std::numeric_limits<double>::infinity());
    double value = 7;
    // Unlike leadingDouble, this function tells why no number was stored, which lets a caller
    // refuse 1e400 and still accept a text without a number.
    EXPECT_EQ(lx::scanLeadingDouble("1e400", value), lx::NumberFit::kOutOfRange);
    EXPECT_EQ(lx::scanLeadingDouble("inf", value), lx::NumberFit::kNotFinite);
    EXPECT_EQ(lx::scanLeadingDouble("x", value), lx::NumberFit::kNone);
    EXPECT_EQ(value, 7.0) << "written only when the number fits";
}

// Files beyond any real key or set file: a device without end, one over-long line, too many bytes.
TEST(TextFile, LinesAndFilesAreBounded) {
    std::vector<std::string> lines;
    std::string problem;
    // The device never sends a newline, so all it gives is one endless line. The line bound must
    // act while reading, or the call would not return.
    EXPECT_FALSE(lx::readTextLines("/dev/zero", lines, &problem));
    EXPECT_EQ(problem, "line 1 longer than 65536 bytes");
    EXPECT_TRUE(lines.empty());

    TempFile longLine("a=1\nb=" + std::string(lx::kMaxTextLineBytes - 2, 'x') +
                      "\nc=" + std::string(lx::kMaxTextLineBytes, 'y') + "\n");
    EXPECT_FALSE(lx::readTextLines(longLine.path(), lines, &problem));
    EXPECT_EQ(problem, "line 3 longer than 65536 bytes");

    // With its CR the first line is one byte over the bound and must still be accepted. The last
    // line has no newline and counts as a line too.
    TempFile atTheBound("b=" + std::string(lx::kMaxTextLineBytes - 2, 'x') + "\r\nlast");
    ASSERT_TRUE(lx::readTextLines(atTheBound.path(), lines, &problem)) << problem;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), lx::kMaxTextLineBytes) << "at the bound, its CR not counted";
    EXPECT_EQ(lines[1], "last");

    std::string big;
    // Lines of 100 bytes stay far below the line bound, so only the file bound can act. The loop
    // ends at 16777300 bytes, the first multiple of 100 above 16777216.
    while (big.size() <= lx::kMaxTextFileBytes)
        big += std::string(99, 'z') + "\n";
    TempFile large(big);
    EXPECT_FALSE(lx::readTextLines(large.path(), lines, &problem));
    EXPECT_EQ(problem, "larger than 16777216 bytes");

    EXPECT_FALSE(lx::readTextLines("/nonexistent/file", lines, &problem));
    // The text left by the previous call must be cleared, or a missing file would be reported as
    // too large.
    EXPECT_EQ(problem, "") << "a missing file is named by the callers";

    // The key-file check names the file and the bound; the set file carries it for its reader.
    lx::deleteError();
    EXPECT_THROW(lx::checkConfigFile(longLine.c_str(), "Mechanic", 42), unsigned long);
    EXPECT_EQ(lx::errorMessage(),
              "Configurationfile '" + longLine.path() + "': line 3 longer than 65536 bytes");
    char value[256];
    // "a" stands in the first, undamaged line and is still not found: a file that breaks a bound
    // is refused as a whole.
    EXPECT_NE(GetCfgParameter(longLine.c_str(), value, "a"), 0);
    lx::deleteError();
    LxStdIniFile zero("/dev/zero");
    EXPECT_FALSE(zero.bIsLoaded());
    EXPECT_EQ(zero.sGetLoadProblem(), "line 1 longer than 65536 bytes");
}

TEST(IniFile, SectionsMissingEntriesAndDamagedLines) {
    // "[broken" has no closing bracket and the line after it no separator. Neither may keep the
    // reader from finding [motor1] behind them. Sections and keys are asked for in other letter
    // cases than the file uses.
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
    // Stricter than GetCfgParameter, which reads a text without a number as 0.
    EXPECT_FALSE(ReadIniInteger(ini, "Motor1", "Device", device)) << "no number: output unchanged";
    EXPECT_EQ(device, 5);
    // Cut to 32 bits this number would become 1215752191, a positive value that nobody would
    // notice as wrong.
    TempFile wide("[Motor0]\nDevice=99999999999\n");
    EXPECT_FALSE(ReadIniInteger(LxStdIniFile(wide.path()), "Motor0", "Device", device))
        << "beyond int: output unchanged, not wrapped";
    EXPECT_EQ(device, 5);
    // The size includes the terminating zero, so a buffer of this size holds the whole text.
    EXPECT_EQ(ini.uGetStringSize(), ini.toString().size() + 1);

    LxStdIniFile missing("/nonexistent/set.ini");
    EXPECT_FALSE(missing.bIsLoaded());
    // A set that was not loaded answers like one without the entry, with false and no exception.
    EXPECT_FALSE(ReadIniInteger(missing, "Number", "Number", number));
}

} // namespace
