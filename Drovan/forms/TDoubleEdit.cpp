#include "Drovan/forms/TDoubleEdit.h"

#include "services/ModPunkt.h"

#include <QLineEdit>
#include <QLocale>

#include <algorithm>
#include <cmath>

TDoubleEdit::TDoubleEdit(QWidget* parent) : QDoubleSpinBox(parent) {
    setKeyboardTracking(false);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    vFollowDecimalSeparator();
}

void TDoubleEdit::vSetMin(double min) {
    setMinimum(min);
    vApplyDigits();
}

void TDoubleEdit::vSetMax(double max) {
    setMaximum(max);
    vApplyDigits();
}

void TDoubleEdit::vSetFactor(double factor) {
    factor_ = factor;
    setAccelerated(factor > 1.0);
}

void TDoubleEdit::vSetDecimals(int decimals) {
    digits_ = 0;
    setDecimals(decimals);
}

void TDoubleEdit::vSetDigits(int digits) {
    digits_ = digits;
    vApplyDigits();
}

void TDoubleEdit::vApplyDigits() {
    if (digits_ <= 0)
        return;
    const double largest = std::max(std::fabs(minimum()), std::fabs(maximum()));
    const int integerDigits = largest >= 1.0 ? static_cast<int>(std::floor(std::log10(largest))) + 1 : 1;
    // The range is kept while the decimals change (QDoubleSpinBox rounds its limits to them).
    const double min = minimum(), max = maximum(), current = value();
    setDecimals(std::max(0, digits_ - integerDigits));
    setRange(min, max);
    setValue(current);
}

void TDoubleEdit::vFollowDecimalSeparator() {
    QLocale locale = lx::cDecimalSeparator() == ',' ? QLocale(QLocale::German) : QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    setLocale(locale);
    // The shown text takes the new separator.
    setValue(value());
    lineEdit()->setText(textFromValue(value()));
}
