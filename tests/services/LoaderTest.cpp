#include "platform/Loader.h"

#include <gtest/gtest.h>

namespace {

TEST(Loader, MapsSystemNamesToPlatformNames) {
    EXPECT_EQ(plat::mapLibraryName("PCANBasic.dll"), "libpcanbasic.so");
    EXPECT_EQ(plat::mapLibraryName("Pcan_pci.dll"), "libpcan_light.so");
    EXPECT_EQ(plat::mapLibraryName("C:\\Programs\\LxSpecDrvJeti-BC.dll"), "liblxspecdrvjeti-bc.so");
    EXPECT_EQ(plat::mapLibraryName("libalready.so"), "libalready.so");
    EXPECT_EQ(plat::mapLibraryName("/abs/path/libx.so"), "/abs/path/libx.so");
}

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

} // namespace
