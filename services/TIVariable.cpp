/*
 * Holds a script variable's content in one field per kind and gives out the field that sType
 * selects. A number goes into both the long and the double field, so a FLOAT variable set with a
 * long reads correctly and an INT variable set with 2.9 reads 2. vSetContentLifetime belongs after
 * setContent, which drops the lifetime.
 */
#include "services/TIVariable.h"

#include <cmath>
#include <limits>

void* TIVariable::getContent() {
    if (sType == "INT")
        return &lValue;
    if (sType == "FLOAT")
        return &dValue;
    if (sType == "LITERAL")
        return &cpText;
    return &pObject;
}

void TIVariable::setContent(long value) {
    lValue = value;
    dValue = static_cast<double>(value);
    bHasLifetime = false;
    bSet = true;
}

void TIVariable::setContent(double value) {
    dValue = value;
    // The long view of a double: cut towards zero, held at the long range, 0 for NaN.
    constexpr double limit = 9223372036854775808.0; // 2^63
    // 2^63 is exact as a double, while the largest long would round up to it, so >= guards the
    // top; -2^63 itself fits, so < guards the bottom.
    if (std::isnan(value))
        lValue = 0;
    else if (value >= limit)
        lValue = std::numeric_limits<long>::max();
    else if (value < -limit)
        lValue = std::numeric_limits<long>::min();
    else
        lValue = static_cast<long>(value);
    bHasLifetime = false;
    bSet = true;
}

void TIVariable::setContent(const char* value) {
    sText = value ? value : "";
    // The assignment may move the text's buffer, so the pointer is taken anew.
    cpText = sText.c_str();
    bHasLifetime = false;
    bSet = true;
}

void TIVariable::setContent(void* value) {
    pObject = value;
    bHasLifetime = false;
    bSet = true;
}

void TIVariable::vSetContentLifetime(std::weak_ptr<const void> value) {
    lifetime = std::move(value);
    bHasLifetime = true;
}

bool TIVariable::bContentAlive() const {
    return !bHasLifetime || !lifetime.expired();
}
