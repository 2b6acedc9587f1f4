#include "Drovan/forms/TDoubleEdit.h"

#include "Drovan/forms/FormSupport.h"
#include "services/ModPunkt.h"

#include <QLineEdit>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {
// What can be typed at all: far beyond any axis, short of the digits a double keeps exactly.
constexpr double kTypedBound = 1e12;
} // namespace

TDoubleEdit::TDoubleEdit(QWidget* parent) : QDoubleSpinBox(parent) {
    setKeyboardTracking(false);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    min_ = minimum();
    max_ = maximum();
    vWidenRange();
    vFollowDecimalSeparator();
}

void TDoubleEdit::vWidenRange() {
    if (minimum() != -kTypedBound || maximum() != kTypedBound) {
        const double current = value();
        setRange(-kTypedBound, kTypedBound);
        setValue(current);
    }
}

void TDoubleEdit::vSetMin(double min) {
    min_ = min;
    if (max_ < min_)
        max_ = min_;
    vWidenRange();
    vApplyDigits();
}

void TDoubleEdit::vSetMax(double max) {
    max_ = max;
    if (min_ > max_)
        min_ = max_;
    vWidenRange();
    vApplyDigits();
}

void TDoubleEdit::vSetFactor(double factor) {
    factor_ = factor;
    setAccelerated(factor > 1.0);
}

void TDoubleEdit::vSetDecimals(int decimals) {
    digits_ = 0;
    const double current = value();
    setDecimals(decimals);
    vWidenRange();
    setValue(current);
}

void TDoubleEdit::vSetDigits(int digits) {
    digits_ = digits;
    vApplyDigits();
}

void TDoubleEdit::vApplyDigits() {
    if (digits_ <= 0)
        return;
    const double largest = std::max(std::fabs(min_), std::fabs(max_));
    const int integerDigits = largest >= 1.0 ? static_cast<int>(std::floor(std::log10(largest))) + 1 : 1;
    const double current = value();
    setDecimals(std::max(0, digits_ - integerDigits));
    // QDoubleSpinBox rounds its range to the decimals: the wide range is set again.
    setRange(-kTypedBound, kTypedBound);
    setValue(current);
}

void TDoubleEdit::vFollowDecimalSeparator() {
    QLocale locale = lx::cDecimalSeparator() == ',' ? QLocale(QLocale::German) : QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    setLocale(locale);
    // The shown text takes the new separator.
    setValue(value());
    lineEdit()->setText(textFromValue(value()));
}

QValidator::State TDoubleEdit::validate(QString& text, int& pos) const {
    // There is no group separator: the other separator ('.' in German, ',' in English) is taken
    // as the decimal separator rather than as a thousands mark (a typed 1.5 is never 15).
    const QChar point = locale().decimalPoint().at(0);
    const QChar other = point == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
    text.replace(other, point);
    return QDoubleSpinBox::validate(text, pos);
}

bool TDoubleEdit::bGetTypedValue(double& typed) const {
    QString text = cleanText();
    int pos = 0;
    if (validate(text, pos) != QValidator::Acceptable)
        return false;
    typed = valueFromText(text);
    return std::isfinite(typed);
}

QString TDoubleEdit::textFromValue(double value) const {
    return QString::fromStdString(drovanforms::sNumber(value, decimals()));
}

void TDoubleEdit::stepBy(int steps) {
    const double next = std::clamp(value() + steps * singleStep(), min_, max_);
    setValue(next);
    selectAll();
}

QAbstractSpinBox::StepEnabled TDoubleEdit::stepEnabled() const {
    if (isReadOnly())
        return StepNone;
    StepEnabled enabled = StepNone;
    if (value() < max_)
        enabled |= StepUpEnabled;
    if (value() > min_)
        enabled |= StepDownEnabled;
    return enabled;
}
