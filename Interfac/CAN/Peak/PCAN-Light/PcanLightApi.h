#pragma once
// The older PCAN-Light card library interface as published by the adapter maker (one channel
// per process): frame record, status codes and entry-point signatures, written down here for
// the driver and for the stand-in library. The library's DWORD is 32 bits, WORD 16, BYTE 8.
#include <cstdint>

namespace pcanlight {

struct TPCANMsg {
    std::uint32_t ID;
    std::uint8_t MSGTYPE;
    std::uint8_t LEN;
    std::uint8_t DATA[8];
};

struct TPCANTimestamp {
    std::uint32_t millis;
    std::uint16_t millis_overflow;
    std::uint16_t micros;
};

static_assert(sizeof(TPCANMsg) == 16 && sizeof(TPCANTimestamp) == 8, "published record layout");

constexpr std::uint8_t MSGTYPE_STANDARD = 0x00;
constexpr std::uint8_t MSGTYPE_RTR = 0x01;
constexpr std::uint8_t MSGTYPE_EXTENDED = 0x02;
constexpr std::uint8_t MSGTYPE_STATUS = 0x80;

constexpr int CAN_INIT_TYPE_ST = 0; // standard identifiers only
constexpr int CAN_INIT_TYPE_EX = 1; // extended identifiers too

constexpr std::uint32_t CAN_ERR_OK = 0x0000;
constexpr std::uint32_t CAN_ERR_XMTFULL = 0x0001;
constexpr std::uint32_t CAN_ERR_OVERRUN = 0x0002;
constexpr std::uint32_t CAN_ERR_BUSLIGHT = 0x0004;
constexpr std::uint32_t CAN_ERR_BUSHEAVY = 0x0008;
constexpr std::uint32_t CAN_ERR_BUSOFF = 0x0010;
constexpr std::uint32_t CAN_ERR_QRCVEMPTY = 0x0020;
constexpr std::uint32_t CAN_ERR_QOVERRUN = 0x0040;
constexpr std::uint32_t CAN_ERR_QXMTFULL = 0x0080;
constexpr std::uint32_t CAN_ERR_REGTEST = 0x0100;
constexpr std::uint32_t CAN_ERR_NOVXD = 0x0200;
constexpr std::uint32_t CAN_ERRMASK_ILLHANDLE = 0x1C00;
constexpr std::uint32_t CAN_ERR_RESOURCE = 0x2000;
constexpr std::uint32_t CAN_ERR_ILLPARAMTYPE = 0x4000;
constexpr std::uint32_t CAN_ERR_ILLPARAMVAL = 0x8000;

using CAN_Init_t = std::uint32_t (*)(std::uint16_t btr0btr1, int msgType);
using CAN_Close_t = std::uint32_t (*)();
using CAN_Write_t = std::uint32_t (*)(TPCANMsg*);
using CAN_Read_t = std::uint32_t (*)(TPCANMsg*);
using CAN_ResetClient_t = std::uint32_t (*)();

} // namespace pcanlight
