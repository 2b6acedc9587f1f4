// A PCI2016.dll that has only its first entry point.
#include "Interfac/lpt/LptLibraries.h"

extern "C" std::int32_t i_PCI2016_GetNumberOfBoards(std::uint8_t* count) {
    *count = 1;
    return 0;
}
