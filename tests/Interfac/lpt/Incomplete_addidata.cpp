// An ADDIDATA.dll that has only its first entry point.
#include "Interfac/lpt/LptLibraries.h"

extern "C" std::int32_t i_ADDIDATA_OpenWin32Driver(lpt::CardHandle* driver) {
    *driver = 1;
    return 0;
}
