/*
 * Escapes bytes one by one for display; a literal '<' passes unchanged, so the result cannot
 * always be turned back into the bytes.
 */
#include "sim/isc/IscPrintable.h"

#include <cstdio>

namespace iscsim {

std::string printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "<CR>";
        } else if (c < 0x20 || c > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace iscsim
