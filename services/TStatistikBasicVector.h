#pragma once
// The measuring software's statistics as the script classes see them: a vector of statistics
// elements, each with a two-level collection of result items. A TResultCutMotor item shows the
// position of one axis through a reference to the axis's last read position.
#include <memory>
#include <vector>

class TResultItem {
public:
    virtual ~TResultItem();
};

class TResultCutMotor : public TResultItem {
public:
    explicit TResultCutMotor(int motorNumber) : iMotorNumber(motorNumber) {}
    int iGetMotorNumber() const { return iMotorNumber; }
    void vSetReference(const double* position);
    // The referenced position can go away with its axis: an expired lifetime reads as none.
    void vSetReferenceLifetime(std::weak_ptr<const void> lifetime);
    bool bHasReference() const;
    // The referenced position; NaN without a (living) reference.
    double dGetValue() const;

private:
    int iMotorNumber;
    const double* pReference = nullptr;
    bool bHasLifetime = false;
    std::weak_ptr<const void> lifetime;
};

using TResultCollection = std::vector<std::vector<std::unique_ptr<TResultItem>>>;

class TStatistikBasic {
public:
    virtual ~TStatistikBasic();
    virtual TResultCollection& GetResults() { return results; }

private:
    TResultCollection results;
};

class TStatistikBasicVector {
public:
    int iGetCount() const { return static_cast<int>(elements.size()); }
    TStatistikBasic* GetAt(int i) const { return elements.at(static_cast<size_t>(i)).get(); }
    TStatistikBasic& Add() { return *elements.emplace_back(std::make_unique<TStatistikBasic>()); }

private:
    std::vector<std::unique_ptr<TStatistikBasic>> elements;
};
