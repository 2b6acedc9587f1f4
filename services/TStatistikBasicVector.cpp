/*
 * Lets a result item show an axis position through a borrowed pointer. vSetReference drops an
 * earlier lifetime, so vSetReferenceLifetime must follow it, and each read checks the lifetime
 * before using the pointer.
 */
#include "services/TStatistikBasicVector.h"

#include <cmath>

TResultItem::~TResultItem() = default;
TStatistikBasic::~TStatistikBasic() = default;

void TResultCutMotor::vSetReference(const double* position) {
    pReference = position;
    bHasLifetime = false;
}

void TResultCutMotor::vSetReferenceLifetime(std::weak_ptr<const void> value) {
    lifetime = std::move(value);
    bHasLifetime = true;
}

bool TResultCutMotor::bHasReference() const {
    return pReference && (!bHasLifetime || !lifetime.expired());
}

double TResultCutMotor::dGetValue() const {
    return bHasReference() ? *pReference : std::nan("");
}
