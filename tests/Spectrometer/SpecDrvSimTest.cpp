/*
 * Checks the simulated driver library directly, without the launcher: the size of its two function
 * tables, the refusal of other sizes and the behaviour of the handle calls. The order is fixed:
 * load the library, fetch the entry points, let them fill a table, then call through it. Steps
 * that the next one depends on are assertions, since going on would call through a null pointer.
 */
#include "Spectrometer/LxSpecDrvFunc.h"
#include "platform/Loader.h"

#include <gtest/gtest.h>

namespace {

// Reads the table as an array of pointers, which works because it consists of pointer-sized slots;
// size is in bytes.
bool allSlotsEmpty(const void* table, size_t size) {
    const auto* slots = static_cast<void* const*>(table);
    for (size_t i = 0; i < size / sizeof(void*); ++i)
        if (slots[i])
            return false;
    return true;
}

// With 4-byte pointers these counts give 344 and 132 bytes, the sizes refused below; with 8-byte
// pointers they give 688 and 264.
TEST(SpecDrvSim, TablesAreCountedInPointerSizedSlots) {
    EXPECT_EQ(sizeof(LXSPECDRV_FUNC), 86 * sizeof(void*));
    EXPECT_EQ(sizeof(LXSPECFILE_FUNC), 33 * sizeof(void*));
}

TEST(SpecDrvSim, InitEntryPointsRefuseAnotherTableSize) {
    plat::setLibrarySearchPath({LX_SIM_LIBRARY_DIR});
    plat::Library library("LxSpecDrvJeti-BC.dll");
    ASSERT_TRUE(library.isOpen()) << library.lastErrorText();
    const auto drvInit = library.function<LxSpecDrvInitFunc>("ulSpecDrv_Init");
    const auto fileInit = library.function<LxSpecFileInitFunc>("ulSpecFile_Init");
    ASSERT_NE(drvInit, nullptr);
    ASSERT_NE(fileInit, nullptr);

    // The byte sizes of the 32-bit platform, one slot more and one less are refused.
    LXSPECDRV_FUNC driver{};
    for (int size : {344, kLxSpecDrvFuncSize + 8, kLxSpecDrvFuncSize - 8, 0})
        EXPECT_NE(drvInit(&driver, size), 0u) << size;
    EXPECT_TRUE(allSlotsEmpty(&driver, sizeof driver)) << "a refused table stays untouched";
    EXPECT_NE(drvInit(nullptr, kLxSpecDrvFuncSize), 0u);
    ASSERT_EQ(drvInit(&driver, kLxSpecDrvFuncSize), 0u);
    EXPECT_TRUE(driver.CreateHandle && driver.DeleteHandle && driver.GetErrorText && driver.InitFromIniFile &&
                driver.SetLanguage && driver.SearchDevices);

    LXSPECFILE_FUNC file{};
    for (int size : {132, kLxSpecFileFuncSize + 8})
        EXPECT_NE(fileInit(&file, size), 0u) << size;
    EXPECT_TRUE(allSlotsEmpty(&file, sizeof file));
    ASSERT_EQ(fileInit(&file, kLxSpecFileFuncSize), 0u);
    EXPECT_TRUE(file.CreateHandle && file.DeleteHandle && file.GetErrorText && file.SetLanguage);

    // Handles: a bad handle is an error with a text, DeleteHandle clears the pointer.
    void* handle = nullptr;
    ASSERT_EQ(driver.CreateHandle(&handle), 0u);
    int count = -1;
    EXPECT_EQ(driver.SearchDevices(handle, &count), 0u);
    EXPECT_EQ(count, 1) << "one device without settings";
    EXPECT_NE(driver.SetLanguage(handle, "FRA"), 0u);
    char text[kLxSpecErrorTextSize];
    // GetErrorText takes no handle, so the text is fetched right after the call that failed.
    driver.GetErrorText(text, sizeof text);
    EXPECT_STREQ(text, "SetLanguage: unsupported language 'FRA'");
    // The address of a local variable serves as a handle that is not null but was never handed
    // out.
    int other = 0;
    EXPECT_NE(driver.SearchDevices(&other, &count), 0u);
    EXPECT_EQ(driver.DeleteHandle(&handle), 0u);
    EXPECT_EQ(handle, nullptr);
    // The pointer is null by now, and deleting it again counts as an error.
    EXPECT_NE(driver.DeleteHandle(&handle), 0u);
    plat::setLibrarySearchPath({});
}

} // namespace
