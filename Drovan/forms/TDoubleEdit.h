#pragma once
// The numeric edit of the forms: minimum, maximum, value, increment, factor and the digits shown.
// The decimal separator follows the services' one (ModPunkt).
//
// What the operator types is kept as typed, also outside minimum and maximum: the edit never
// turns a typed number into another one (a spin box would cut 200 to 20 at a maximum of 95). The
// arrows step within minimum and maximum; whoever takes the value checks it against the limits
// (bGetTypedValue, bInRange).
#include <QDoubleSpinBox>

class TDoubleEdit : public QDoubleSpinBox {
public:
    explicit TDoubleEdit(QWidget* parent = nullptr);

    double dGetValue() const { return value(); }
    void vSetValue(double value) { setValue(value); }
    void vSetMin(double min);
    void vSetMax(double max);
    double dGetMin() const { return min_; }
    double dGetMax() const { return max_; }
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

    // The number the text shows now, typed or set; false when the text is no complete number.
    bool bGetTypedValue(double& value) const;
    bool bInRange(double value) const { return value >= min_ && value <= max_; }

    void stepBy(int steps) override;
    QValidator::State validate(QString& text, int& pos) const override;
    QString textFromValue(double value) const override;

protected:
    StepEnabled stepEnabled() const override;

private:
    void vApplyDigits();
    // The spin box's own range only bounds what can be typed; min_ and max_ are the edit's.
    void vWidenRange();

    double factor_ = 1.0;
    int digits_ = 0;
    double min_ = 0.0;
    double max_ = 99.99;
};
