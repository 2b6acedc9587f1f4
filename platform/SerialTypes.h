#pragma once
// Records and codes of the serial communication interface the system's port classes are written
// against: device control block, time-outs, queue status, properties and configuration, with the
// field names and values the callers use. Our own layout; 32-bit words where the callers expect
// them, and a control block of 28 bytes.
#include <cstdint>

struct DCB {
    std::uint32_t DCBlength;
    std::uint32_t BaudRate;
    std::uint32_t fBinary : 1;
    std::uint32_t fParity : 1;
    std::uint32_t fOutxCtsFlow : 1;
    std::uint32_t fOutxDsrFlow : 1;
    std::uint32_t fDtrControl : 2;
    std::uint32_t fDsrSensitivity : 1;
    std::uint32_t fTXContinueOnXoff : 1;
    std::uint32_t fOutX : 1;
    std::uint32_t fInX : 1;
    std::uint32_t fErrorChar : 1;
    std::uint32_t fNull : 1;
    std::uint32_t fRtsControl : 2;
    std::uint32_t fAbortOnError : 1;
    std::uint32_t fDummy2 : 17;
    std::uint16_t wReserved;
    std::uint16_t XonLim;
    std::uint16_t XoffLim;
    std::uint8_t ByteSize;
    std::uint8_t Parity;
    std::uint8_t StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    std::uint16_t wReserved1;
};
static_assert(sizeof(DCB) == 28, "the control block is 28 bytes long");

struct COMMTIMEOUTS {
    std::uint32_t ReadIntervalTimeout;
    std::uint32_t ReadTotalTimeoutMultiplier;
    std::uint32_t ReadTotalTimeoutConstant;
    std::uint32_t WriteTotalTimeoutMultiplier;
    std::uint32_t WriteTotalTimeoutConstant;
};

struct COMSTAT {
    std::uint32_t fCtsHold : 1;
    std::uint32_t fDsrHold : 1;
    std::uint32_t fRlsdHold : 1;
    std::uint32_t fXoffHold : 1;
    std::uint32_t fXoffSent : 1;
    std::uint32_t fEof : 1;
    std::uint32_t fTxim : 1;
    std::uint32_t fReserved : 25;
    std::uint32_t cbInQue;
    std::uint32_t cbOutQue;
};

struct COMMPROP {
    std::uint16_t wPacketLength;
    std::uint16_t wPacketVersion;
    std::uint32_t dwServiceMask;
    std::uint32_t dwMaxTxQueue;
    std::uint32_t dwMaxRxQueue;
    std::uint32_t dwMaxBaud;
    std::uint32_t dwProvSubType;
    std::uint32_t dwSettableBaud;
    std::uint16_t wSettableData;
    std::uint16_t wSettableStopParity;
    std::uint32_t dwCurrentTxQueue;
    std::uint32_t dwCurrentRxQueue;
};

struct COMMCONFIG {
    std::uint32_t dwSize;
    std::uint16_t wVersion;
    std::uint16_t wReserved;
    DCB dcb;
    std::uint32_t dwProviderSubType;
    std::uint32_t dwProviderOffset;
    std::uint32_t dwProviderSize;
};

// Control block values.
constexpr unsigned kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3, kSpaceParity = 4;
constexpr unsigned kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;
constexpr unsigned kDtrControlDisable = 0, kDtrControlEnable = 1, kDtrControlHandshake = 2;
constexpr unsigned kRtsControlDisable = 0, kRtsControlEnable = 1, kRtsControlHandshake = 2,
                   kRtsControlToggle = 3;

// Purge flags.
constexpr unsigned long kPurgeTxAbort = 0x1, kPurgeRxAbort = 0x2, kPurgeTxClear = 0x4, kPurgeRxClear = 0x8;

// Event mask: a character was received.
constexpr unsigned long kEvRxChar = 0x1;

// Escape functions.
constexpr unsigned long kSetXoff = 1, kSetXon = 2, kSetRts = 3, kClrRts = 4, kSetDtr = 5, kClrDtr = 6,
                        kSetBreak = 8, kClrBreak = 9;

// Modem status bits.
constexpr unsigned long kMsCtsOn = 0x10, kMsDsrOn = 0x20, kMsRingOn = 0x40, kMsRlsdOn = 0x80;

// The largest 32-bit value: with a zero multiplier and constant, a read returns at once.
constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;
