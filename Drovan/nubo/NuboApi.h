#pragma once
// Function table of the goniometer API library ("NuboHalvexAPI.dll"), filled by its
// initialisation export. The table is a sequence of 53 pointer-sized entries numbered from 0;
// the entries the axis calls are named, the others are kept as reserved entries so the layout
// stays whole. Its size is counted in entries: 53 x pointer size bytes on this platform (212
// with 4-byte pointers, 424 with 8-byte pointers). Every entry returns 0 on success, otherwise
// the library's error number; entry 1 then gives the text of the last failed call.
#include <cstddef>

extern "C" {

typedef unsigned long (*NuboControlInitializeFunc)(char* cfgFile, double startPerfCounter);
typedef unsigned long (*NuboTextFunc)(char* buffer, int size, int reserved);
typedef unsigned long (*NuboAxisFunc)(int axis);
typedef unsigned long (*NuboAxisTextFunc)(int axis, char* buffer, int size, int reserved);
typedef unsigned long (*NuboAxisIntFunc)(int axis, int* value);
typedef unsigned long (*NuboAxisDoubleFunc)(int axis, double* value);
typedef unsigned long (*NuboAxisSetIntFunc)(int axis, int value);
typedef unsigned long (*NuboAxisSetDoubleFunc)(int axis, double value);
typedef unsigned long (*NuboSensorTextFunc)(int axis, int sensor, char* buffer, int size, int reserved);
typedef unsigned long (*NuboSensorDoubleFunc)(int axis, int sensor, double* value);
typedef unsigned long (*NuboPositionLimitsFunc)(int axis, double* minimum, double* maximum, double* normal,
                                                double* tolerance);
typedef unsigned long (*NuboSpeedLimitsFunc)(int axis, double* minimum, double* maximum, double* normal);
typedef unsigned long (*NuboPositionFunc)(int axis, double* position, double* seconds);
typedef unsigned long (*NuboMoveToFunc)(int axis, double target, int wait);
typedef unsigned long (*NuboMoveTimeFunc)(int axis, double from, double to, double speed, double* duration);
typedef unsigned long (*NuboNextScanPositionFunc)(double* position, double* seconds, int* valid);

struct TNuboApiFunctions {
    NuboControlInitializeFunc ulControl_Initialize;      // 0
    NuboTextFunc ulGetErrorText;                         // 1
    void* pEntries2to3[2];                               // 2-3
    NuboAxisTextFunc ulAxis_GetName;                     // 4
    NuboAxisTextFunc ulAxis_GetUnit;                     // 5
    NuboAxisIntFunc ulAxis_GetNumberCs;                  // 6
    NuboSensorTextFunc ulAxis_GetCsName;                 // 7
    NuboSensorDoubleFunc ulAxis_GetCsOffset;             // 8
    NuboAxisIntFunc ulAxis_GetCsSelected;                // 9
    NuboPositionLimitsFunc ulAxis_GetPositionLimits;     // 10
    NuboSpeedLimitsFunc ulAxis_GetSpeedLimits;           // 11
    void* pEntry12;                                      // 12
    NuboAxisFunc ulAxis_Init;                            // 13
    void* pEntry14;                                      // 14
    NuboAxisSetIntFunc ulAxis_SelectCs;                  // 15
    NuboAxisDoubleFunc ulAxis_GetSpeed;                  // 16
    NuboAxisSetDoubleFunc ulAxis_SetSpeed;               // 17
    NuboPositionFunc ulAxis_GetPosition;                 // 18
    NuboMoveToFunc ulAxis_MoveTo;                        // 19
    NuboAxisIntFunc ulAxis_IsMoving;                     // 20
    NuboAxisFunc ulAxis_Stop;                            // 21
    NuboMoveTimeFunc ulAxis_GetMoveTime;                 // 22
    NuboNextScanPositionFunc ulAxis_GetNextScanPosition; // 23
    void* pEntries24to52[29];                            // 24-52
};

// The initialisation export: fills the table when size is the table size the library was built
// for and returns 0, otherwise returns its error number.
typedef unsigned long (*NuboApiInitializeFunc)(TNuboApiFunctions* table, int size);

} // extern "C"

constexpr int kNuboApiEntries = 53;
constexpr int kNuboApiTableSize = kNuboApiEntries * static_cast<int>(sizeof(void*));
constexpr int kNuboTextSize = 256;

static_assert(sizeof(TNuboApiFunctions) == kNuboApiTableSize);
static_assert(offsetof(TNuboApiFunctions, ulAxis_GetName) == 4 * sizeof(void*));
static_assert(offsetof(TNuboApiFunctions, ulAxis_Init) == 13 * sizeof(void*));
static_assert(offsetof(TNuboApiFunctions, ulAxis_SelectCs) == 15 * sizeof(void*));
static_assert(offsetof(TNuboApiFunctions, ulAxis_GetNextScanPosition) == 23 * sizeof(void*));
