/*
 * Keeps the process language in one atomic flag, German until changed, and picks a pair's text by
 * it when the caller names no language.
 */
#include "services/TLanguage.h"

#include <atomic>

namespace {
std::atomic<bool> english{false};
}

void TLanguage::setDeutsch() {
    english = false;
}
void TLanguage::setEnglisch() {
    english = true;
}
bool TLanguage::isEnglisch() {
    return english;
}
eTLanguage TLanguage::current() {
    return english ? eEnglisch : eDeutsch;
}

const char* TLanguage::TLanguageString::operator()(eTLanguage language) const {
    if (language == eCurrentLanguage)
        language = current();
    return language == eEnglisch ? english_ : german_;
}
