/*
 * Supplies the types and constants needed to call the adapter library through function pointers
 * looked up at run time; it declares no library function, so including it adds no link dependency.
 * Records cross the library boundary as raw memory, which makes field order and widths part of the
 * contract. Statuses, features and frame kinds are largely bit values that can be combined, while
 * channel handles and parameter numbers are plain identifiers.
 */
#pragma once
// The PCAN-Basic library interface as published by the adapter maker: record layouts, status
// codes, parameters and entry-point signatures, written down here for the driver and for the
// stand-in library. Fixed-width types: the library's DWORD is 32 bits, WORD 16, BYTE 8.
#include <cstdint>

namespace pcanbasic {

using TPCANHandle = std::uint16_t;
using TPCANStatus = std::uint32_t;
using TPCANParameter = std::uint8_t;
using TPCANBaudrate = std::uint16_t;
using TPCANMessageType = std::uint8_t;
using TPCANType = std::uint8_t;
using TPCANMode = std::uint8_t;

// The fields take 4 + 1 + 1 + 8 = 14 bytes; the alignment of ID pads the record to 16. Reordering
// fields could keep that size and still break the layout.
struct TPCANMsg {
    std::uint32_t ID;
    TPCANMessageType MSGTYPE;
    // Number of valid bytes in DATA, 0 to 8.
    std::uint8_t LEN;
    std::uint8_t DATA[8];
};

// The parts add up: millis 1500 with micros 250 is 1,500,250 microseconds. millis_overflow counts
// the wraps of the 32-bit millis, one about every 49.7 days.
struct TPCANTimestamp {
    std::uint32_t millis;
    std::uint16_t millis_overflow;
    std::uint16_t micros;
};

// A frame of a CAN FD channel: DLC is the data length code (0 to 15, up to 64 bytes).
struct TPCANMsgFD {
    std::uint32_t ID;
    TPCANMessageType MSGTYPE;
    // Not a byte count above 8: code 9 stands for 12 bytes, 13 for 32 and 15 for 64. Copying DLC
    // bytes would cut longer frames short.
    std::uint8_t DLC;
    std::uint8_t DATA[64];
};

// Microseconds, of CAN_ReadFD.
using TPCANTimestampFD = std::uint64_t;
// "f_clock=...,nom_brp=...,..." text of CAN_InitializeFD.
using TPCANBitrateFD = char*;

// These checks catch a change of size or padding at compile time, but not two swapped fields of
// equal width.
static_assert(sizeof(TPCANMsg) == 16 && sizeof(TPCANTimestamp) == 8, "published record layout");
// 4 + 1 + 1 + 64 = 70 bytes, padded to 72 by the alignment of ID.
static_assert(sizeof(TPCANMsgFD) == 72, "published record layout");

// Channel handles.
constexpr TPCANHandle PCAN_NONEBUS = 0x00;
// Handles of one bus type are consecutive: channel n is the first handle plus n - 1, so the third
// PCI channel is 0x43.
constexpr TPCANHandle PCAN_PCIBUS1 = 0x41; // to 0x48
// Likewise the third USB channel is 0x53.
constexpr TPCANHandle PCAN_USBBUS1 = 0x51; // to 0x58

// Status codes.
constexpr TPCANStatus PCAN_ERROR_OK = 0x00000;
constexpr TPCANStatus PCAN_ERROR_XMTFULL = 0x00001;
constexpr TPCANStatus PCAN_ERROR_OVERRUN = 0x00002;
constexpr TPCANStatus PCAN_ERROR_BUSLIGHT = 0x00004;
constexpr TPCANStatus PCAN_ERROR_BUSHEAVY = 0x00008;
// Same value as PCAN_ERROR_BUSHEAVY, so the two names cannot both be case labels in one switch.
constexpr TPCANStatus PCAN_ERROR_BUSWARNING = PCAN_ERROR_BUSHEAVY;
constexpr TPCANStatus PCAN_ERROR_BUSPASSIVE = 0x40000;
constexpr TPCANStatus PCAN_ERROR_BUSOFF = 0x00010;
// Mask of the bus states: 0x40000 + 0x10 + 0x08 + 0x04 = 0x4001C. Test it with a bitwise and,
// since a status may carry other bits too.
constexpr TPCANStatus PCAN_ERROR_ANYBUSERR = 0x4001C;
// Says that no frame is waiting, which is the normal result of reading an idle channel.
constexpr TPCANStatus PCAN_ERROR_QRCVEMPTY = 0x00020;
constexpr TPCANStatus PCAN_ERROR_QOVERRUN = 0x00040;
constexpr TPCANStatus PCAN_ERROR_QXMTFULL = 0x00080;
constexpr TPCANStatus PCAN_ERROR_REGTEST = 0x00100;
constexpr TPCANStatus PCAN_ERROR_NODRIVER = 0x00200;
constexpr TPCANStatus PCAN_ERROR_HWINUSE = 0x00400;
constexpr TPCANStatus PCAN_ERROR_NETINUSE = 0x00800;
// The handle errors share bits with the two codes above: 0x1400 contains 0x400 and 0x1800 contains
// 0x800. To tell them apart, mask with 0x1C00 and compare the whole result instead of testing one
// bit.
constexpr TPCANStatus PCAN_ERROR_ILLHW = 0x01400;
constexpr TPCANStatus PCAN_ERROR_ILLNET = 0x01800;
constexpr TPCANStatus PCAN_ERROR_ILLCLIENT = 0x01C00;
// Equal to PCAN_ERROR_ILLCLIENT; a status alone cannot tell the two apart.
constexpr TPCANStatus PCAN_ERROR_ILLHANDLE = 0x01C00;
constexpr TPCANStatus PCAN_ERROR_RESOURCE = 0x02000;
constexpr TPCANStatus PCAN_ERROR_ILLPARAMTYPE = 0x04000;
constexpr TPCANStatus PCAN_ERROR_ILLPARAMVAL = 0x08000;
constexpr TPCANStatus PCAN_ERROR_UNKNOWN = 0x10000;
constexpr TPCANStatus PCAN_ERROR_ILLDATA = 0x20000;
constexpr TPCANStatus PCAN_ERROR_ILLMODE = 0x80000;
constexpr TPCANStatus PCAN_ERROR_CAUTION = 0x2000000;
constexpr TPCANStatus PCAN_ERROR_INITIALIZE = 0x4000000;
constexpr TPCANStatus PCAN_ERROR_ILLOPERATION = 0x8000000;

// Parameters of CAN_GetValue / CAN_SetValue.
constexpr TPCANParameter PCAN_DEVICE_ID = 0x01;
constexpr TPCANParameter PCAN_DEVICE_NUMBER = PCAN_DEVICE_ID; // the earlier name
constexpr TPCANParameter PCAN_RECEIVE_EVENT = 0x03; // on Linux: a descriptor readable while frames wait
constexpr TPCANParameter PCAN_MESSAGE_FILTER = 0x04;
constexpr TPCANParameter PCAN_API_VERSION = 0x05;
constexpr TPCANParameter PCAN_CHANNEL_VERSION = 0x06;
constexpr TPCANParameter PCAN_BUSOFF_AUTORESET = 0x07;
constexpr TPCANParameter PCAN_LISTEN_ONLY = 0x08;
constexpr TPCANParameter PCAN_CHANNEL_CONDITION = 0x0D;
constexpr TPCANParameter PCAN_HARDWARE_NAME = 0x0E;
constexpr TPCANParameter PCAN_RECEIVE_STATUS = 0x0F;
constexpr TPCANParameter PCAN_CONTROLLER_NUMBER = 0x10;
constexpr TPCANParameter PCAN_CHANNEL_IDENTIFYING = 0x15;
constexpr TPCANParameter PCAN_CHANNEL_FEATURES = 0x16;
constexpr TPCANParameter PCAN_BITRATE_INFO = 0x18;
constexpr TPCANParameter PCAN_BITRATE_INFO_FD = 0x19;
constexpr TPCANParameter PCAN_BUSSPEED_NOMINAL = 0x1A;
constexpr TPCANParameter PCAN_BUSSPEED_DATA = 0x1B;
constexpr TPCANParameter PCAN_ALLOW_STATUS_FRAMES = 0x1E;
constexpr TPCANParameter PCAN_ALLOW_RTR_FRAMES = 0x1F;
constexpr TPCANParameter PCAN_ALLOW_ERROR_FRAMES = 0x20;
constexpr TPCANParameter PCAN_ALLOW_ECHO_FRAMES = 0x2C;

// Capabilities of PCAN_CHANNEL_FEATURES.
constexpr std::uint32_t FEATURE_FD_CAPABLE = 0x01;
// Features are single bits: a value of 0x05 means FD and IO capable without delay support.
constexpr std::uint32_t FEATURE_DELAY_CAPABLE = 0x02;
constexpr std::uint32_t FEATURE_IO_CAPABLE = 0x04;

// Switch values are passed by pointer as 32-bit numbers with size 4, so a bool or a byte variable
// will not do.
constexpr std::uint32_t PCAN_PARAMETER_OFF = 0;
constexpr std::uint32_t PCAN_PARAMETER_ON = 1;
// States of PCAN_MESSAGE_FILTER.
constexpr std::uint32_t PCAN_FILTER_CLOSE = 0;
constexpr std::uint32_t PCAN_FILTER_OPEN = 1;
constexpr std::uint32_t PCAN_FILTER_CUSTOM = 2;
// Values of PCAN_CHANNEL_CONDITION. PCAN_CHANNEL_PCANVIEW is 3, the bits of available and occupied
// together, so a test for equality with PCAN_CHANNEL_AVAILABLE misses it.
constexpr std::uint32_t PCAN_CHANNEL_UNAVAILABLE = 0;
constexpr std::uint32_t PCAN_CHANNEL_AVAILABLE = 1;
constexpr std::uint32_t PCAN_CHANNEL_OCCUPIED = 2;
constexpr std::uint32_t PCAN_CHANNEL_PCANVIEW = 3;

// Languages of CAN_GetErrorText (primary language ids).
constexpr std::uint16_t PCAN_LANGUAGE_NEUTRAL = 0x00;
constexpr std::uint16_t PCAN_LANGUAGE_GERMAN = 0x07;
constexpr std::uint16_t PCAN_LANGUAGE_ENGLISH = 0x09;

// Frame kinds.
constexpr TPCANMessageType PCAN_MESSAGE_STANDARD = 0x00;
// Kinds combine as bits: an extended remote frame is 0x03, an FD frame with bit rate switch 0x0C.
// PCAN_MESSAGE_STANDARD is 0 and cannot be tested with a mask; a standard frame is one without the
// extended bit.
constexpr TPCANMessageType PCAN_MESSAGE_RTR = 0x01;
constexpr TPCANMessageType PCAN_MESSAGE_EXTENDED = 0x02;
constexpr TPCANMessageType PCAN_MESSAGE_FD = 0x04;  // a CAN FD frame
constexpr TPCANMessageType PCAN_MESSAGE_BRS = 0x08; // FD: data phase at the data bit rate
constexpr TPCANMessageType PCAN_MESSAGE_ESI = 0x10; // FD: the transmitter was error passive
constexpr TPCANMessageType PCAN_MESSAGE_ECHO = 0x20;
constexpr TPCANMessageType PCAN_MESSAGE_ERRFRAME = 0x40;
constexpr TPCANMessageType PCAN_MESSAGE_STATUS = 0x80;

// Identifier width for CAN_FilterMessages; the values match the standard and extended frame kinds.
constexpr TPCANMode PCAN_MODE_STANDARD = 0x00;
constexpr TPCANMode PCAN_MODE_EXTENDED = 0x02;

using CAN_Initialize_t = TPCANStatus (*)(TPCANHandle, TPCANBaudrate, TPCANType, std::uint32_t, std::uint16_t);
using CAN_Uninitialize_t = TPCANStatus (*)(TPCANHandle);
using CAN_Read_t = TPCANStatus (*)(TPCANHandle, TPCANMsg*, TPCANTimestamp*);
using CAN_Write_t = TPCANStatus (*)(TPCANHandle, TPCANMsg*);
using CAN_FilterMessages_t = TPCANStatus (*)(TPCANHandle, std::uint32_t, std::uint32_t, TPCANMode);
using CAN_GetValue_t = TPCANStatus (*)(TPCANHandle, TPCANParameter, void*, std::uint32_t);
using CAN_SetValue_t = TPCANStatus (*)(TPCANHandle, TPCANParameter, void*, std::uint32_t);
using CAN_GetErrorText_t = TPCANStatus (*)(TPCANStatus, std::uint16_t, char*);
using CAN_Reset_t = TPCANStatus (*)(TPCANHandle);
using CAN_GetStatus_t = TPCANStatus (*)(TPCANHandle);
using CAN_InitializeFD_t = TPCANStatus (*)(TPCANHandle, TPCANBitrateFD);
using CAN_ReadFD_t = TPCANStatus (*)(TPCANHandle, TPCANMsgFD*, TPCANTimestampFD*);
using CAN_WriteFD_t = TPCANStatus (*)(TPCANHandle, TPCANMsgFD*);

} // namespace pcanbasic
