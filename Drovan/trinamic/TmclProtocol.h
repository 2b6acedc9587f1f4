#pragma once
// TMCL over the CiA 301 OS command object: instruction and axis parameter numbers, the 9-byte
// command and the status values, shared by the driver, the simulated module and their tests.
//
// Command (object 0x1023, subindex 1): value bytes 0 to 3 (least significant first), the motor
// (0), the type, the instruction number, 0, 0. Status (subindex 2): one byte. Reply (subindex 3):
// the result in bytes 0 to 3, least significant first.
#include <array>
#include <cstdint>

namespace tmcl {

// Instructions.
constexpr int kMST = 3;   // stop the motor
constexpr int kMVP = 4;   // move to position; type 0 absolute
constexpr int kSAP = 5;   // set axis parameter (type = parameter number)
constexpr int kGAP = 6;   // get axis parameter
constexpr int kSTAP = 7;  // store axis parameter
constexpr int kSGP = 9;   // set global parameter
constexpr int kGGP = 10;  // get global parameter
constexpr int kSTGP = 11; // store global parameter
constexpr int kRFS = 13;  // reference search

constexpr int kMvpAbsolute = 0;
constexpr int kRfsStart = 0;
constexpr int kRfsStop = 1;
constexpr int kRfsStatus = 2;

// Axis parameters.
constexpr int kActualPosition = 1;
constexpr int kActualSpeed = 3;
constexpr int kMaxPositioningSpeed = 4;
constexpr int kMaxAcceleration = 5;
constexpr int kRunCurrent = 6;
constexpr int kStandbyCurrent = 7;
constexpr int kRightSwitchState = 10; // 1 while the right limit switch input is active
constexpr int kLeftSwitchState = 11;  // 1 while the left limit switch input is active
constexpr int kRightSwitchDisable = 12;
constexpr int kLeftSwitchDisable = 13;
constexpr int kSwitchConfig = 14;
constexpr int kMaxAccelerationTmcm142 = 15;
constexpr int kMicrostepResolution = 27;
constexpr int kMotionStatus = 129;
constexpr int kReferenceSearchMode = 193;
constexpr int kReferenceSearchSpeed = 194;
constexpr int kReferenceSwitchSpeed = 195;
constexpr int kUnitMode = 255;

// Bits of the switch configuration (parameter 14) and the motion status (parameter 129).
constexpr long kLeftPolarity = 0x4;
constexpr long kRightPolarity = 0x8;
constexpr long kSwapSwitches = 0x10;
constexpr long kSoftStop = 0x20;
constexpr long kAtTarget = 0x4;

// The OS command object and the module's unlock object.
constexpr int kOsCommandObject = 0x1023;
constexpr int kCommandSub = 1;
constexpr int kStatusSub = 2;
constexpr int kReplySub = 3;
constexpr int kUnlockObject = 0x2700;
constexpr std::uint32_t kUnlockValue = 0x089F008E;

// Status of the OS command (CiA 301).
constexpr int kStatusDone = 0;         // completed, no reply
constexpr int kStatusDoneReply = 1;    // completed, reply in subindex 3
constexpr int kStatusError = 2;        // completed with an error, no reply
constexpr int kStatusErrorReply = 3;   // completed with an error, reply in subindex 3
constexpr int kStatusExecuting = 0xFF; // still executing

constexpr int kCommandBytes = 9;
constexpr int kReplyValueBytes = 4;

inline std::array<std::uint8_t, kCommandBytes> encodeCommand(int instruction, int type, long value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(v),
            static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24),
            0,
            static_cast<std::uint8_t>(type),
            static_cast<std::uint8_t>(instruction),
            0,
            0};
}

// The 32-bit value of four bytes, least significant first, sign included.
inline long valueOf(const std::uint8_t* bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return static_cast<long>(static_cast<std::int32_t>(v));
}

} // namespace tmcl
