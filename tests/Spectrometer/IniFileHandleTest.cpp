/*
 * Exercises the handle-based ini reader through its plain calls: create a handle for a file, read
 * strings by section and key, delete the handle. Each test works on a small file written before it
 * and removed after it, and checks the status code together with what the call leaves in its
 * output parameters.
 */
#include "services/IniFileHandle.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class IniFileHandle : public ::testing::Test {
protected:
    // The process id in the name keeps parallel test processes apart. Binary mode keeps the line
    // ends as written, so the reader meets both \r\n and \n in one file.
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() / ("inihandle-" + std::to_string(getpid()) + ".ini");
        std::ofstream(path_, std::ios::binary) << "[Driver]\r\nLibrary = LxSpecDrvJeti-BC.dll\r\n"
                                                  "[Long]\nValue=0123456789\n";
    }
    void TearDown() override { std::filesystem::remove(path_); }
    std::filesystem::path path_;
};

TEST_F(IniFileHandle, ReadsValuesDefaultsAndCutsLongValues) {
    int handle = 0;
    ASSERT_EQ(ulIniFile_CreateHandleA(1, 0, path_.c_str(), &handle), kIniFileOk);
    EXPECT_NE(handle, 0);

    char buffer[260] = "unchanged";
    unsigned long copied = 0;
    // Section and key are found in another letter case, and neither the blanks around "=" nor the
    // \r may end up in the value.
    EXPECT_EQ(ulIniFile_ReadStringA(handle, "driver", "LIBRARY", "", buffer, sizeof buffer, &copied, 0),
              kIniFileOk);
    EXPECT_STREQ(buffer, "LxSpecDrvJeti-BC.dll");
    EXPECT_EQ(copied, std::strlen(buffer));
    EXPECT_EQ(
        ulIniFile_ReadStringA(handle, "Driver", "Missing", "fallback", buffer, sizeof buffer, nullptr, 0),
        kIniFileOk);
    EXPECT_STREQ(buffer, "fallback");
    char small[5];
    // Five bytes hold four characters and the terminator, so "0123456789" is cut to "0123" and
    // copied is 4, not counting the terminator.
    EXPECT_EQ(ulIniFile_ReadStringA(handle, "Long", "Value", "", small, sizeof small, &copied, 0),
              kIniFileMoreData);
    EXPECT_STREQ(small, "0123");
    EXPECT_EQ(copied, 4u);

    EXPECT_EQ(ulIniFile_DeleteHandle(&handle), kIniFileOk);
    EXPECT_EQ(handle, 0);
}

TEST_F(IniFileHandle, RefusesBadHandlesAndArguments) {
    // Starts non-zero to show that a failed create sets the handle to 0.
    int handle = 12345;
    EXPECT_EQ(ulIniFile_CreateHandleA(1, 0, (path_.string() + ".absent").c_str(), &handle), kIniFileNotFound);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(ulIniFile_CreateHandleA(1, 0, "", &handle), kIniFileInvalidArgument);
    EXPECT_EQ(ulIniFile_CreateHandleA(2, 0, path_.c_str(), &handle), kIniFileInvalidArgument);
    EXPECT_EQ(ulIniFile_CreateHandleA(1, 0, path_.c_str(), nullptr), kIniFileInvalidArgument);
    EXPECT_EQ(ulIniFile_CreateHandleA(1, 0, path_.parent_path().c_str(), &handle), kIniFileNotFound)
        << "a folder is not a file";

    char buffer[16] = "unchanged";
    EXPECT_EQ(ulIniFile_ReadStringA(999999, "Driver", "Library", "x", buffer, sizeof buffer, nullptr, 0),
              kIniFileInvalidHandle);
    EXPECT_STREQ(buffer, "") << "the buffer holds a terminated text";
    // Handle and size are both bad here; the size is the one reported.
    EXPECT_EQ(ulIniFile_ReadStringA(999999, "Driver", "Library", "x", buffer, 0, nullptr, 0),
              kIniFileInvalidArgument);

    ASSERT_EQ(ulIniFile_CreateHandleA(1, 0, path_.c_str(), &handle), kIniFileOk);
    // DeleteHandle zeroes the variable it is given, so the copy keeps the old number for a second
    // try.
    int copy = handle;
    EXPECT_EQ(ulIniFile_DeleteHandle(&handle), kIniFileOk);
    EXPECT_EQ(ulIniFile_DeleteHandle(&copy), kIniFileInvalidHandle) << "a closed handle stays closed";
    EXPECT_EQ(ulIniFile_ReadStringA(copy, "Driver", "Library", "", buffer, sizeof buffer, nullptr, 0),
              kIniFileInvalidHandle);
}

TEST_F(IniFileHandle, AcceptsBackslashPathsAndKeepsHandlesApart) {
    // For example "/tmp/a.ini" becomes "C:\tmp\a.ini" and must still open the same file.
    std::string windowsPath = "C:" + path_.string();
    for (auto& c : windowsPath)
        if (c == '/')
            c = '\\';
    int first = 0;
    int second = 0;
    ASSERT_EQ(ulIniFile_CreateHandleA(1, 0, windowsPath.c_str(), &first), kIniFileOk);
    ASSERT_EQ(ulIniFile_CreateHandleA(1, 0, path_.c_str(), &second), kIniFileOk);
    EXPECT_NE(first, second);
    // Deleting one handle must leave the other on the same file readable.
    EXPECT_EQ(ulIniFile_DeleteHandle(&first), kIniFileOk);
    char buffer[64];
    EXPECT_EQ(ulIniFile_ReadStringA(second, "Driver", "Library", "", buffer, sizeof buffer, nullptr, 0),
              kIniFileOk);
    EXPECT_STREQ(buffer, "LxSpecDrvJeti-BC.dll");
    EXPECT_EQ(ulIniFile_DeleteHandle(&second), kIniFileOk);
}

} // namespace
