/*
 * Returns the text of the first table entry with the given code; an unlisted code is shown as a
 * signed int, so 4294967295 reads as -1.
 */
#include "Drovan/isc/IscErrorText.h"

namespace isc {

std::string sErrorText(std::span<const TErrorText> table, unsigned long code) {
    for (const auto& entry : table)
        if (entry.ulCode == code)
            return entry.cpText;
    return "unbekannter Fehler: " + std::to_string(static_cast<int>(code));
}

} // namespace isc
