/*
 * Checks how library and entry point names are translated for this platform, and how plat::Library
 * finds, opens and reports on shared libraries. The first tests call pure mapping functions; the
 * later ones open real files and look at lastError and lastErrorText. Search path, environment
 * variable and working folder belong to the whole process, so the tests that change them put them
 * back.
 */
#include "platform/Loader.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

TEST(Loader, MapsSystemNamesToPlatformNames) {
    EXPECT_EQ(plat::mapLibraryName("PCANBasic.dll"), "libpcanbasic.so");
    // An exception to the plain rule of lower case between lib and .so, which would give
    // libpcan_pci.so.
    EXPECT_EQ(plat::mapLibraryName("Pcan_pci.dll"), "libpcan_light.so");
    EXPECT_EQ(plat::mapLibraryName("C:\\Programs\\LxSpecDrvJeti-BC.dll"), "liblxspecdrvjeti-bc.so");
    EXPECT_EQ(plat::mapLibraryName("libalready.so"), "libalready.so");
    EXPECT_EQ(plat::mapLibraryName("/abs/path/libx.so"), "/abs/path/libx.so");
}

// Only the complete pattern is stripped: an underscore, a name of at least one character, then @
// and digits up to the end. "_@8" has no name and "_name@8x" does not end in digits, so both stay
// unchanged.
TEST(Loader, MapsDecoratedEntryPointNamesToExportedNames) {
    EXPECT_EQ(plat::mapExportName("_ulNuboHalvexAPIInitialize@8"), "ulNuboHalvexAPIInitialize");
    EXPECT_EQ(plat::mapExportName("_f@0"), "f");
    for (const char* unchanged :
         {"ulSpecDrv_Init", "_private", "_name@", "_name@8x", "_@8", "name@8", "@f@8"})
        EXPECT_EQ(plat::mapExportName(unchanged), unchanged);
}

TEST(Loader, LoadsFromTheSearchPathAndReportsMissingParts) {
    plat::setLibrarySearchPath({LX_TESTLIB_DIR});
    plat::Library library("LxTestLib.dll");
    ASSERT_TRUE(library.isOpen()) << library.lastErrorText();
    auto answer = library.function<int (*)()>("lxTestAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library.symbol("noSuchEntry"), nullptr);
    EXPECT_EQ(library.lastError(), plat::kErrorProcNotFound);

    plat::Library missing("NoSuchLibrary.dll");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.lastError(), plat::kErrorModuleNotFound);
    EXPECT_FALSE(missing.lastErrorText().empty());
    plat::setLibrarySearchPath({});
}

// Nothing is loaded from where the program happens to run: relative search entries are skipped
// and named, a relative library path counts from the folder of the file that names it.
TEST(Loader, RelativePlacesNeverDependOnTheWorkingFolder) {
    testsupport::TempDir dir;
    const auto folder = std::filesystem::path(dir.path());
    // The copy gets a name of its own, so opening it can succeed only through this folder.
    std::filesystem::copy_file(std::filesystem::path(LX_TESTLIB_DIR) / "liblxtestlib.so",
                               folder / "liblxreloc.so");
    const auto saved = std::filesystem::current_path();
    // From the parent folder the relative name would lead to the copy. A loader that used the
    // working folder would therefore open it, and the checks below would fail.
    std::filesystem::current_path(folder.parent_path());
    const std::string relativeFolder = folder.filename().string();
    setenv("LX_LIBRARY_PATH", relativeFolder.c_str(), 1);
    plat::Library viaRelativeEntry("LxReloc.dll");
    EXPECT_FALSE(viaRelativeEntry.isOpen());
    EXPECT_NE(viaRelativeEntry.lastErrorText().find("LX_LIBRARY_PATH entry '" + relativeFolder +
                                                    "' not searched: it is relative"),
              std::string::npos)
        << viaRelativeEntry.lastErrorText();
    unsetenv("LX_LIBRARY_PATH");

    const std::string relativePath = relativeFolder + "/liblxreloc.so";
    plat::Library withoutBase(relativePath);
    EXPECT_FALSE(withoutBase.isOpen());
    EXPECT_EQ(withoutBase.lastError(), plat::kErrorModuleNotFound);
    // Back in the old folder, only the base passed to open can make the relative path lead to the
    // file.
    std::filesystem::current_path(saved);

    plat::Library withBase;
    EXPECT_TRUE(withBase.open(relativePath, folder.parent_path().string())) << withBase.lastErrorText();
    EXPECT_EQ(withBase.path(), folder.parent_path().string() + "/" + relativePath);
}
} // namespace
