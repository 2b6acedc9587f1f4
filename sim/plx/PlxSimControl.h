#pragma once
// Control functions of the stand-in bridge library (liblx_plx_sdk.so), for tests, benchmarks
// and dry runs. They drive the one simulated board of the process.
#include <cstdint>

namespace plxsim {

extern "C" {
// Back to a fresh board: present, byte-wide bus, firmware idle, no failures, memory cleared.
// Only while no device is open.
using ResetFn = void (*)();
using SetPresentFn = void (*)(int present);
// Local bus layout the firmware uses: 2 byte-wide, 1 16-bit with a data byte in every second byte.
using SetBusTypeFn = void (*)(int busType);
using SetCommonBufferFn = void (*)(int available);
using RegisterFn = std::uint32_t (*)(std::uint32_t offset);
using SetRegisterFn = void (*)(std::uint32_t offset, std::uint32_t value);
using MailboxFn = std::uint32_t (*)(std::uint32_t mailbox);
using SetMailboxFn = void (*)(std::uint32_t mailbox, std::uint32_t value);
// Board-to-host doorbell bits with their interrupt.
using RingDoorbellFn = void (*)(std::uint32_t value);
// Firmware: echo every block received; produce blocks of bytes at a rate (0 stops).
using SetEchoFn = void (*)(int on);
// The firmware leaves the host-to-board doorbell set (a board that does not take it) while on.
using HoldDoorbellFn = void (*)(int on);
using SetProductionFn = void (*)(int bytesPerBlock, double blocksPerSecond);
// One block for the host, queued behind the others.
using PostBlockFn = void (*)(const std::uint8_t* data, int count);
// The next block for the host announces this length in mailbox 2 instead of its own.
using ForceNextLengthFn = void (*)(std::uint32_t length);
// Bytes the firmware kept (echo off): copies at most max, returns the total kept.
using ReceivedFn = int (*)(std::uint8_t* buffer, int max);
using CounterFn = std::uint64_t (*)();
// A result for the host: data in the result area, mailbox 5 := length, mailbox 6 := id.
using PostResultFn = void (*)(std::uint32_t id, const std::uint8_t* data, std::uint32_t count,
                              std::uint32_t announcedLength);
// Error words in the execution-error area and the count in mailbox 0.
using SetExecutionErrorsFn = void (*)(const std::uint32_t* words, std::uint32_t count,
                                      std::uint32_t announced);
// The next count calls of the entry point (with this argument, -1 any) return status (0: 513);
// count -1: until reset.
using FailFn = void (*)(const char* entryPoint, long long argument, int count, std::uint16_t status);
// Calls of the entry point take this long before they act.
using DelayFn = void (*)(const char* entryPoint, int milliseconds);
using SetLoggingFn = void (*)(int on);
// "name(arguments)=status" lines; the pointer stays valid until the next call.
using CallsFn = const char* (*)();
using ClearCallsFn = void (*)();
using LocalFn = void (*)(std::uint32_t address, std::uint8_t* buffer, std::uint32_t count);
using WriteLocalFn = void (*)(std::uint32_t address, const std::uint8_t* data, std::uint32_t count);
}

} // namespace plxsim
