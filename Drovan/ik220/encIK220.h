#pragma once
// The IK 220 counter card as an absolute encoder: the counter of one card axis, read through the
// card library IK220DLL.DLL, which each encoder loads for itself. The raw code is the count times
// 100, so the code keeps hundredths of a count; the value in axis units is count / sensitivity.
#include "Drovan/core/Encoder.h"
#include "platform/Loader.h"

#include <cstdint>

// Holds the lock flag of one encoder for one card access: waits up to 5000 ms for the flag to be
// free, sets it, and clears it on every path out.
class TIK220Lock {
public:
    explicit TIK220Lock(int* flag);
    ~TIK220Lock();
    TIK220Lock(const TIK220Lock&) = delete;
    TIK220Lock& operator=(const TIK220Lock&) = delete;

    static constexpr unsigned long kTimeoutMs = 5000;
    static constexpr int kPollMs = 10;

private:
    int* piLock;
};

class TIK220Encoder : public TEncoder {
public:
    TIK220Encoder(TMotorDriver* driver, double offset, double sensitivity);
    ~TIK220Encoder() override;

    long ReadCodeIndex() override;
    void SetDevice(int device) override;
    void ResetPosition() override;

    void InitFunctions();
    void Init();
    void SetResetMode(int mode) { iResetMode = mode; }

    static constexpr int kCardAxes = 16;
    // A latch takes microseconds; one that has not come within this time never will.
    static constexpr unsigned long kLatchTimeoutMs = 1000;
    // The names of the card library, in the order of the process-wide pointers.
    static const char* const kFunctionNames[83];

protected:
    std::uint16_t usAxis() const { return static_cast<std::uint16_t>(iDevice & 0xFFFF); }
    void vReset();
    void vWaitLatch();

    std::uint32_t ulCardAxes[kCardAxes] = {};
    std::uint16_t EncType = 0;
    std::uint16_t SigType = 1;
    plat::Library hDll;
    int iLock = 0;
    int iResetMode = 0;
};
