#pragma once
// Function tables of a spectrometer driver library, filled by its entry points ulSpecDrv_Init
// and ulSpecFile_Init. A table is a sequence of pointer-sized slots numbered from 0; the slots
// this system calls are named, the others are kept as reserved slots so the layout stays whole.
// Sizes are counted in slots (86 and 33, which are 344 and 132 bytes with 4-byte pointers); the
// byte size handed to the entry points is slots x pointer size on this platform.
#include <cstddef>

extern "C" {

typedef unsigned long (*LxSpecHandleFunc)(void** handle);
typedef unsigned long (*LxSpecErrorTextFunc)(char* buffer, int size);
typedef unsigned long (*LxSpecInitFromIniFileFunc)(void* handle, int iniHandle);
typedef unsigned long (*LxSpecSetLanguageFunc)(void* handle, const char* language);
typedef unsigned long (*LxSpecSearchDevicesFunc)(void* handle, int* count);

struct LXSPECDRV_FUNC {
    LxSpecHandleFunc CreateHandle;             // 0
    LxSpecHandleFunc DeleteHandle;             // 1
    LxSpecErrorTextFunc GetErrorText;          // 2
    void* pSlot3;                              // 3
    LxSpecInitFromIniFileFunc InitFromIniFile; // 4
    void* pSlots5to8[4];                       // 5-8
    LxSpecSetLanguageFunc SetLanguage;         // 9
    void* pSlots10to11[2];                     // 10-11
    LxSpecSearchDevicesFunc SearchDevices;     // 12
    void* pSlots13to85[73];                    // 13-85
};

struct LXSPECFILE_FUNC {
    LxSpecHandleFunc CreateHandle;     // 0
    LxSpecHandleFunc DeleteHandle;     // 1
    LxSpecErrorTextFunc GetErrorText;  // 2
    void* pSlot3;                      // 3
    LxSpecSetLanguageFunc SetLanguage; // 4
    void* pSlots5to32[28];             // 5-32
};

// Entry points: fill the table when size is the table size the library was built for and
// return 0, otherwise return non-zero (incompatible library version).
typedef unsigned long (*LxSpecDrvInitFunc)(LXSPECDRV_FUNC* table, int size);
typedef unsigned long (*LxSpecFileInitFunc)(LXSPECFILE_FUNC* table, int size);

} // extern "C"

constexpr int kLxSpecDrvFuncSlots = 86;
constexpr int kLxSpecFileFuncSlots = 33;
constexpr int kLxSpecDrvFuncSize = kLxSpecDrvFuncSlots * static_cast<int>(sizeof(void*));
constexpr int kLxSpecFileFuncSize = kLxSpecFileFuncSlots * static_cast<int>(sizeof(void*));
constexpr int kLxSpecErrorTextSize = 1024;

static_assert(sizeof(LXSPECDRV_FUNC) == kLxSpecDrvFuncSize);
static_assert(sizeof(LXSPECFILE_FUNC) == kLxSpecFileFuncSize);
static_assert(offsetof(LXSPECDRV_FUNC, InitFromIniFile) == 4 * sizeof(void*));
static_assert(offsetof(LXSPECDRV_FUNC, SetLanguage) == 9 * sizeof(void*));
static_assert(offsetof(LXSPECDRV_FUNC, SearchDevices) == 12 * sizeof(void*));
static_assert(offsetof(LXSPECFILE_FUNC, SetLanguage) == 4 * sizeof(void*));
