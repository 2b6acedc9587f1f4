#pragma once
// The decimal separator of numbers shown to the operator: ',' in German, '.' in English (the
// services' current language), unless a program sets one.
#include <string>

namespace lx {

char cDecimalSeparator();
// Sets the separator for the process; '\0' returns to the one of the current language.
void vSetDecimalSeparator(char separator);

} // namespace lx

// The text with every '.' replaced by the decimal separator.
std::string modPunkt(std::string text);
