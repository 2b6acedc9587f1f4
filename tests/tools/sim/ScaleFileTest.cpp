// The scale file of the IK 220 stand-in is never written through a link or into a file of
// another user that was planted where it is to go.
#include "tools/sim/ScaleFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads through the stream buffer, so links are followed and bytes come unchanged. A path that
// cannot be opened gives an empty string, so a deleted victim fails the comparison with "keep" as
// well.
std::string contents(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

TEST(ScaleFile, PlantedLinksAndFilesOfOthersAreRefused) {
    struct Case {
        const char* what;
        std::function<void(const testsupport::TempDir&, const std::string& scales)> plant;
    };
    const Case cases[] = {
        {"a link as the scale file",
         [](const auto& dir, const std::string& scales) {
             ASSERT_EQ(symlink(dir.file("victim").c_str(), scales.c_str()), 0);
         }},
        {"a link as its lock file",
         [](const auto& dir, const std::string& scales) {
             ASSERT_EQ(symlink(dir.file("victim").c_str(), (scales + ".lock").c_str()), 0);
         }},
        {"a folder as the scale file",
         [](const auto&, const std::string& scales) { mkdir(scales.c_str(), 0700); }},
    };
    // A new folder for each case keeps one planted entry from meeting the next. The victim is
    // compared after the throw, because a refusal that comes after a first write would already
    // have damaged it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        dir.write("victim", "keep");
        const std::string scales = dir.file("scales");
        c.plant(dir, scales);
        EXPECT_THROW(lxsim::ScaleWriter(scales, {{'A', 0, 1.0}}, [](char) { return 0.0; }),
                     std::runtime_error);
        EXPECT_EQ(contents(dir.file("victim")), "keep");
    }

    // Giving a file to another user needs root, so this part is passed over in an ordinary run.
    if (geteuid() == 0) {
        testsupport::TempDir dir;
        const std::string scales = dir.write("scales", std::string(64, '\0'));
        ASSERT_EQ(chown(scales.c_str(), 65534, 65534), 0);
        EXPECT_THROW(lxsim::ScaleWriter(scales, {{'A', 0, 1.0}}, [](char) { return 0.0; }),
                     std::runtime_error)
            << "a scale file of another user";
    }

    testsupport::TempDir dir;
    const std::string scales = dir.file("scales");
    {
        // The inner scope ends the writer first, so the file looked at below is what remains after
        // its destructor.
        lxsim::ScaleWriter writer(scales, {{'A', 0, 1.0}}, [](char) { return 2.0; });
    }
    struct stat st {};
    // lstat does not follow links: a link to a regular file would pass with stat but fails here.
    ASSERT_EQ(lstat(scales.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "made as a file of its own";
}

} // namespace
