#include "services/TIVariable.h"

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
    lValue = static_cast<long>(value);
    bHasLifetime = false;
    bSet = true;
}

void TIVariable::setContent(const char* value) {
    sText = value ? value : "";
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
