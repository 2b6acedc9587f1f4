#pragma once
// Error texts of the ISC drivers: each driver keeps a table of its codes and their texts.
#include <span>
#include <string>

namespace isc {

struct TErrorText {
    unsigned long ulCode;
    const char* cpText;
};

// The text of a code in the table; "unbekannter Fehler: <code>" for a code it lacks.
std::string sErrorText(std::span<const TErrorText> table, unsigned long code);

} // namespace isc
