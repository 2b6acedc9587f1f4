#pragma once
// Encoders turn a raw reading of an axis (a step count, a code word) into a position in the axis
// unit; a code object does the conversion, the encoder adds offset, mirroring and the handling of
// the 0°/360° crossing of absolute angle codes.
#include <vector>

class TMotorDriver;

// Conversion between raw values and axis units.
class TCode {
public:
    TCode() = default;
    virtual double GetValue(long code);
    virtual long GetCode(double value);
    // After the conversion slots, so that an owner may delete any code through this class.
    virtual ~TCode() = default;

    int bWrap = 0; // 1 for codes of an absolute angle that wraps at 360°
};

// Steps per unit.
class TStepCode : public TCode {
public:
    explicit TStepCode(double stepsPerUnit) : dStepsPerUnit(stepsPerUnit) {}
    double GetValue(long code) override;
    long GetCode(double value) override;

protected:
    double dStepsPerUnit;
};

// Reflected binary Gray code of an absolute angle over 360°, with a table of 2^bits angles. Bit
// counts outside 0 to kMaxBits are refused (thrown as a configuration error).
class TGrayCode : public TCode {
public:
    static constexpr int kMaxBits = 20;

    explicit TGrayCode(int bits);
    double GetValue(long code) override;

protected:
    int iBits;
    int iCount;
    std::vector<double> angles_; // angle of each code word
};

class TEncoder {
public:
    TEncoder(TMotorDriver* driver, double offset, double sensitivity);
    TEncoder(const TEncoder&) = delete;
    TEncoder& operator=(const TEncoder&) = delete;

    virtual long ReadCodeIndex();
    virtual void SetDevice(int device);
    virtual int SetCode(TCode* code);
    virtual int SetInvers(int invers);
    // Without an override of its own, a reset sets the offset to the current reading minus the
    // old offset.
    virtual void ResetPosition();
    virtual int SetPosition(double p);
    virtual double GetPosition();
    virtual double SetToOffset(double offset);
    virtual double GetToOffset();
    virtual double GetSensitivity();
    // After the slots of the interface, so that an owner may delete any encoder through this class.
    virtual ~TEncoder();

    void SetDirection(int direction) { iDirection = direction; }
    // 0°/360° crossing of wrapping codes: the value continued beyond one turn where the
    // direction and the previous reading say the axis crossed zero.
    double SetOverload(double value);
    int CheckOverload(double value);

protected:
    double dToOffset;
    double dSensitivity;
    int iInvers = 0;
    int iDevice = 0;
    int iDirection = 1;
    double dLastValue = 0;
    int iOverloadState = 2;
    TCode* pCode = nullptr;
    TMotorDriver* pDriver;
};

// Step counter of a controller channel, or a software counter without a driver.
class TStepEncoder : public TEncoder {
public:
    TStepEncoder(TMotorDriver* driver, double offset, double sensitivity);
    long ReadCodeIndex() override;
    void ResetPosition() override;
    int SetPosition(double p) override;

    long iGetSteps() const { return iSteps; }
    void vAddSteps(long steps) { iSteps += steps; }

protected:
    long iSteps = 0;
};

// Step encoder of the Pase controllers, with its own step code.
class TPaseEncoder : public TStepEncoder {
public:
    TPaseEncoder(TMotorDriver* driver, double offset, double sensitivity);
};

// Encoder behind an Intel 8255 programmable peripheral interface: three data ports and the
// control port at base + 3, programmed with the control word on construction.
class TPIOEncoder : public TEncoder {
public:
    TPIOEncoder(TMotorDriver* driver, unsigned short port, unsigned char control, double offset,
                double sensitivity);
    void ResetPosition() override {}

protected:
    unsigned short usBaseAddress;
    unsigned short usPortA;
    unsigned short usPortB;
    unsigned short usPortC;
    unsigned short usControlPort;
};
