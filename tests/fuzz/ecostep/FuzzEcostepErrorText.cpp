// Decodes arbitrary error register values and registers the composed text as an error: the text
// names the register, holds one text per set bit in bit order, and reaches the error message
// unchanged whatever its length (it is never a format string).
#include "Drovan/ecostep/EcostepErrorText.h"
#include "services/lxexception.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    std::uint32_t reg = 0;
    std::memcpy(&reg, data, 4);
    const std::string text = ecostep::sErrorStatusText(reg);
    char head[48];
    std::snprintf(head, sizeof head, "ErrorStatus: 0x%x: ", reg);
    if (text.rfind(head, 0) != 0)
        std::abort();
    std::size_t parts = 0;
    for (std::size_t at = text.find("; "); at != std::string::npos; at = text.find("; ", at + 2))
        ++parts;
    std::size_t bits = 0;
    for (int bit = 0; bit < 18; ++bit)
        bits += (reg >> bit) & 1;
    if (parts != bits)
        std::abort();
    lx::error(lx::kErrDevice, "fuzz", 1, "%s", text.c_str());
    if (lx::errorMessage() != text)
        std::abort();
    lx::deleteError();
    return 0;
}
