#pragma once
// The numeric edit of the forms: minimum, maximum, value, increment, factor and the digits shown.
// The decimal separator follows the services' one (ModPunkt).
#include <QDoubleSpinBox>

class TDoubleEdit : public QDoubleSpinBox {
public:
    explicit TDoubleEdit(QWidget* parent = nullptr);

    double dGetValue() const { return value(); }
    void vSetValue(double value) { setValue(value); }
    void vSetMin(double min);
    void vSetMax(double max);
    void vSetIncrement(double increment) { setSingleStep(increment); }
    // A factor above 1 speeds the stepping up while an arrow is held.
    void vSetFactor(double factor);
    double dGetFactor() const { return factor_; }
    // Decimals after the separator.
    void vSetDecimals(int decimals);
    // Significant digits: the decimals are what the largest limit leaves of them.
    void vSetDigits(int digits);
    // Takes the services' decimal separator (after a change of language).
    void vFollowDecimalSeparator();

private:
    void vApplyDigits();

    double factor_ = 1.0;
    int digits_ = 0;
};
