/*
 * Turns raw step counts or code words into axis positions. GetPosition reads the raw index, lets
 * the code object convert it, mirrors the result, continues it across the zero crossing for
 * wrapping codes and adds the offset last. Step encoders take the count from channel A or B of the
 * driver, or from their own counter when there is no driver. An encoder owns its code object and
 * deletes it, but never deletes the driver.
 */
#include "Drovan/core/Encoder.h"

#include "Drovan/core/Motordrv.h"
#include "Interfac/lpt/PortIO.h"
#include "services/lxexception.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr const char* kUnit = "Encoder";

// The channel B of a two-channel controller is device 2; every other device is channel A.
constexpr int kChannelB = 2;

// The bit count of a Gray code table, refused beyond the table size it allows.
int iCheckedGrayBits(int bits) {
    // Runs in the initialiser list, ahead of the shift that computes the table size.
    if (bits < 0 || bits > TGrayCode::kMaxBits)
        throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                        "TGrayCode(%d): a Gray code has 0 to %d bits (a table of 2^bits angles)", bits,
                        TGrayCode::kMaxBits);
    return bits;
}

} // namespace

double TCode::GetValue(long) {
    return 1.0;
}

long TCode::GetCode(double) {
    return 1;
}

double TStepCode::GetValue(long code) {
    return static_cast<double>(code) / dStepsPerUnit;
}

long TStepCode::GetCode(double value) {
    // Truncates towards zero: at 100 steps per unit, 1.239 gives 123 steps and -1.239 gives -123.
    const double steps = std::trunc(value * dStepsPerUnit);
    // A step count beyond the range of long (or a NaN) is no count at all.
    if (!(std::fabs(steps) < static_cast<double>(std::numeric_limits<long>::max())))
        return 0;
    return static_cast<long>(steps);
}

TGrayCode::TGrayCode(int bits) : iBits(iCheckedGrayBits(bits)), iCount(1 << iBits) {
    // The reflected Gray code as the sequence of flipped bits: step i flips the lowest set bit of i.
    std::vector<int> codes(static_cast<size_t>(iCount));
    codes[0] = 0;
    for (int i = 1; i < iCount; ++i) {
        int bit = 0;
        // i is at least 1 here, so a set bit is always found and the loop ends.
        while (((i >> bit) & 1) == 0)
            ++bit;
        codes[static_cast<size_t>(i)] = codes[static_cast<size_t>(i - 1)] ^ (1 << bit);
    }
    // The table is indexed by code word. For 2 bits the codes run 0, 1, 3, 2, so 180 degrees is
    // stored at index 3 and 270 at index 2.
    angles_.assign(static_cast<size_t>(iCount), 0.0);
    for (int i = 0; i < iCount; ++i)
        angles_[static_cast<size_t>(codes[static_cast<size_t>(i)])] = i * 360.0 / iCount;
    bWrap = 1;
}

// Code words outside the table read 0; a negative word gives the negated angle of its magnitude.
double TGrayCode::GetValue(long code) {
    if (code >= iCount || code <= -iCount)
        return 0.0;
    return code >= 0 ? angles_[static_cast<size_t>(code)] : -angles_[static_cast<size_t>(-code)];
}

TEncoder::TEncoder(TMotorDriver* driver, double offset, double sensitivity)
    : dToOffset(offset), dSensitivity(sensitivity), iDevice(driver ? driver->iGetDevice() : 0),
      pDriver(driver) {}

TEncoder::~TEncoder() {
    delete pCode;
}

long TEncoder::ReadCodeIndex() {
    return 0;
}

void TEncoder::SetDevice(int device) {
    iDevice = device;
}

int TEncoder::SetCode(TCode* code) {
    // Handing over the code object already held must not delete it.
    if (code != pCode) {
        delete pCode;
        pCode = code;
    }
    return 0;
}

int TEncoder::SetInvers(int invers) {
    iInvers = invers;
    return 0;
}

void TEncoder::ResetPosition() {
    dToOffset = GetPosition() - dToOffset;
}

// Moves only the offset: with a reading of 10 and p = 25 it grows by 15.
int TEncoder::SetPosition(double p) {
    dToOffset += p - GetPosition();
    return 0;
}

double TEncoder::GetPosition() {
    const long code = ReadCodeIndex();
    // Without a code object the position is a plain 0, without the offset.
    if (!pCode)
        return 0.0;
    double value = pCode->GetValue(code);
    if (iInvers)
        value = 360.0 - value;
    // Follows the mirroring, so the crossing logic compares mirrored angles with mirrored angles.
    if (pCode->bWrap)
        value = SetOverload(value);
    return value + dToOffset;
}

double TEncoder::SetToOffset(double offset) {
    const double previous = dToOffset;
    dToOffset = offset;
    return previous;
}

double TEncoder::GetToOffset() {
    return dToOffset;
}

double TEncoder::GetSensitivity() {
    return dSensitivity;
}

// State 2 means no reading yet, 0 the base turn, 1 a turn above, -1 a turn below. Within 2 degrees
// of zero, state and last value stay frozen and only the result is adjusted. Moving up from 350, a
// reading of 1 gives 361, then 5 switches to state 1 and gives 365.
double TEncoder::SetOverload(double value) {
    if (iOverloadState == 2) {
        dLastValue = value;
        iOverloadState = 0;
        return value;
    }
    const bool nearZero = value <= 2 || value >= 358;
    if (!nearZero) {
        // Compares with the previous reading, so dLastValue may only be updated afterwards.
        iOverloadState = CheckOverload(value);
        dLastValue = value;
    }
    switch (iOverloadState) {
    case -1:
        return (nearZero && value <= 180) ? value : value - 360;
    case 1:
        if (nearZero && value <= 180)
            return value + 360;
        return nearZero ? value : value + 360;
    default:
        if (!nearZero)
            return value;
        if (dLastValue >= 180)
            return value <= 180 ? value + 360 : value;
        return value <= 180 ? value : value - 360;
    }
}

// A turn above or below is left only when the direction no longer points that way and the angle is
// back on the other side of the half turn. The limits 178 and 182 leave a gap around 180.
int TEncoder::CheckOverload(double value) {
    switch (iOverloadState) {
    case -1:
        return (iDirection == -1 || value >= 178) ? -1 : 0;
    case 1:
        return (iDirection == 1 || value <= 182) ? 1 : 0;
    default:
        if (iDirection == -1)
            return (dLastValue < 178 && value > 182) ? -1 : 0;
        return (dLastValue > 182 && value < 178) ? 1 : 0;
    }
}

TStepEncoder::TStepEncoder(TMotorDriver* driver, double offset, double sensitivity)
    : TEncoder(driver, offset, sensitivity) {}

long TStepEncoder::ReadCodeIndex() {
    if (!pDriver)
        return iSteps;
    return iDevice == kChannelB ? pDriver->GetPosB() : pDriver->GetPosA();
}

void TStepEncoder::ResetPosition() {
    iSteps = 0;
    if (pDriver) {
        if (iDevice == kChannelB)
            pDriver->SetPosB(0);
        else
            pDriver->SetPosA(0);
    }
}

// Reverses GetPosition for step codes: offset 10, p = 25 and 100 steps per unit set the count to
// 1500. The offset itself stays; without a code object the count becomes 0.
int TStepEncoder::SetPosition(double p) {
    long steps = 0;
    if (pCode)
        steps = pCode->GetCode(iInvers ? 360.0 - (p - dToOffset) : p - dToOffset);
    iSteps = steps;
    if (pDriver) {
        if (iDevice == kChannelB)
            pDriver->SetPosB(steps);
        else
            pDriver->SetPosA(steps);
    }
    return 0;
}

TPaseEncoder::TPaseEncoder(TMotorDriver* driver, double offset, double sensitivity)
    : TStepEncoder(driver, offset, sensitivity) {
    // The sensitivity doubles as steps per unit here.
    SetCode(new TStepCode(sensitivity));
}

TPIOEncoder::TPIOEncoder(TMotorDriver* driver, unsigned short port, unsigned char control, double offset,
                         double sensitivity)
    : TEncoder(driver, offset, sensitivity), usBaseAddress(port), usPortA(port),
      usPortB(static_cast<unsigned short>(port + 1)), usPortC(static_cast<unsigned short>(port + 2)),
      usControlPort(static_cast<unsigned short>(port + 3)) {
    outportb(usControlPort, control);
}
