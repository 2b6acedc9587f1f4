/*
 * Chooses the decimal separator on each call, the process-wide override first and otherwise the
 * current language, and puts it into already formatted number texts in place of '.'.
 */
#include "services/ModPunkt.h"

#include "services/TLanguage.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<char> chosenSeparator{'\0'};
}

char lx::cDecimalSeparator() {
    const char chosen = chosenSeparator;
    if (chosen != '\0')
        return chosen;
    return TLanguage::isEnglisch() ? '.' : ',';
}

void lx::vSetDecimalSeparator(char separator) {
    chosenSeparator = separator;
}

std::string modPunkt(std::string text) {
    std::replace(text.begin(), text.end(), '.', lx::cDecimalSeparator());
    return text;
}
