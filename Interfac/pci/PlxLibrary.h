#pragma once
// Entry points of the PCI bridge library lx_plx_sdk ("lx_plx_sdk.dll", on this platform
// liblx_plx_sdk.so). Every call returns a 16-bit status; kPlxStatusOk (512) is success. Records that
// cross the library boundary use fixed-width types.
#include <cstdint>

namespace plx {

using Status = std::uint16_t;
constexpr Status kPlxStatusOk = 512;
constexpr Status kPlxStatusFailed = 513;
constexpr Status kPlxStatusNullParam = 514;
constexpr Status kPlxStatusInvalidHandle = 515;
constexpr Status kPlxStatusInvalidAddress = 516;
constexpr Status kPlxStatusBusy = 517; // a DMA channel is in use
constexpr Status kPlxStatusDmaError = 518;
constexpr Status kPlxStatusNoDevice = 519;
constexpr Status kPlxStatusInvalidChannel = 520;

// Nonzero while the device is open.
using Handle = std::uint32_t;

// -1 in a field matches any device; all fields -1 opens the first device found.
struct DeviceLocation {
    std::int32_t bus;
    std::int32_t slot;
    std::int32_t deviceId;
    std::int32_t vendorId;
};

// Host addresses of the mapped PCI base address spaces (0 when not mapped).
struct VirtualAddresses {
    std::uint64_t space[6];
};

// The DMA buffer the driver keeps for block transfers.
struct CommonBuffer {
    std::uint64_t physicalAddress;
    std::uint64_t userAddress;
    std::uint32_t size;
};

constexpr std::uint32_t kPlxIntrDoorbell = 0x1; // IOP-to-PCI doorbell
constexpr std::uint32_t kPlxIntrPciMain = 0x2;

struct Interrupt {
    std::uint32_t sources;
};

struct DmaChannelDescriptor {
    std::uint32_t mode; // the caller's mode value, passed on as it is
};

constexpr std::uint32_t kPlxDmaHostToLocal = 0;
constexpr std::uint32_t kPlxDmaLocalToHost = 1;

// Scatter-gather: hostAddress is a user address. Block: hostAddress is an offset in the common buffer.
struct DmaTransfer {
    std::uint64_t hostAddress;
    std::uint32_t localAddress;
    std::uint32_t byteCount;
    std::uint32_t direction;
};

constexpr std::uint32_t kPlxDmaPause = 1;
constexpr std::uint32_t kPlxDmaResume = 2;
constexpr std::uint32_t kPlxDmaAbort = 3;

// Register offsets the system uses.
constexpr std::uint32_t kPlxRegLocalBusDescriptor = 0x08;
constexpr std::uint32_t kPlxRegPciToIopDoorbell = 0x60;
constexpr std::uint32_t kPlxRegIopToPciDoorbell = 100; // write 1 bits to clear them
constexpr std::uint32_t kPlxRegDmaArbitration = 0xF8;

using PciDeviceOpenFn = Status (*)(DeviceLocation* location, Handle* handle);
using PciDeviceCloseFn = Status (*)(Handle handle);
using PciBoardResetFn = Status (*)(Handle handle);
using PciBaseAddressesGetFn = Status (*)(Handle handle, VirtualAddresses* addresses);
using PciCommonBufferGetFn = Status (*)(Handle handle, CommonBuffer* buffer);
using RegisterReadFn = Status (*)(Handle handle, std::uint32_t offset, std::uint32_t* value);
using RegisterWriteFn = Status (*)(Handle handle, std::uint32_t offset, std::uint32_t value);
using RegisterMailboxReadFn = Status (*)(Handle handle, std::uint32_t mailbox, std::uint32_t* value);
using RegisterMailboxWriteFn = Status (*)(Handle handle, std::uint32_t mailbox, std::uint32_t value);
// Reads the IOP-to-PCI doorbell.
using RegisterDoorbellReadFn = Status (*)(Handle handle, std::uint32_t* value);
// Sets bits of the PCI-to-IOP doorbell; the board clears them when it has taken them.
using RegisterDoorbellSetFn = Status (*)(Handle handle, std::uint32_t value);
// The event is a descriptor that becomes readable on the interrupt; reading it resets it.
using IntrAttachFn = Status (*)(Handle handle, Interrupt interrupt, std::int32_t* event);
// Interrupts are one-shot: enabled again after each one.
using IntrEnableFn = Status (*)(Handle handle, const Interrupt* interrupt);
using DmaChannelOpenFn = Status (*)(Handle handle, std::uint32_t channel,
                                    const DmaChannelDescriptor* descriptor);
using DmaTransferFn = Status (*)(Handle handle, std::uint32_t channel, const DmaTransfer* transfer,
                                 std::uint8_t returnImmediately);
using DmaChannelCloseFn = Status (*)(Handle handle, std::uint32_t channel);
using DmaControlFn = Status (*)(Handle handle, std::uint32_t channel, std::uint32_t command);

} // namespace plx
