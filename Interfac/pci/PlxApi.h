#pragma once
// The bridge library, loaded by file name and bound entry point by entry point.
#include "Interfac/pci/PlxLibrary.h"
#include "platform/Loader.h"

#include <memory>

namespace plx {

// The system's file name of the library; the loader maps it to liblx_plx_sdk.so.
constexpr const char* kPlxLibraryName = "lx_plx_sdk.dll";

struct Api {
    plat::Library library;
    PciDeviceOpenFn PciDeviceOpen = nullptr;
    PciDeviceCloseFn PciDeviceClose = nullptr;
    PciBoardResetFn PciBoardReset = nullptr;
    PciBaseAddressesGetFn PciBaseAddressesGet = nullptr;
    PciCommonBufferGetFn PciCommonBufferGet = nullptr;
    RegisterReadFn RegisterRead = nullptr;
    RegisterWriteFn RegisterWrite = nullptr;
    RegisterMailboxReadFn RegisterMailboxRead = nullptr;
    RegisterMailboxWriteFn RegisterMailboxWrite = nullptr;
    RegisterDoorbellReadFn RegisterDoorbellRead = nullptr;
    RegisterDoorbellSetFn RegisterDoorbellSet = nullptr;
    IntrAttachFn IntrAttach = nullptr;
    IntrEnableFn IntrEnable = nullptr;
    DmaChannelOpenFn DmaSglChannelOpen = nullptr;
    DmaTransferFn DmaSglTransfer = nullptr;
    DmaChannelCloseFn DmaSglChannelClose = nullptr;
    DmaChannelOpenFn DmaBlockChannelOpen = nullptr;
    DmaTransferFn DmaBlockTransfer = nullptr;
    DmaChannelCloseFn DmaBlockChannelClose = nullptr;
    DmaControlFn DmaControl = nullptr;
};

// Loads the library and binds all 20 entry points; a missing library or entry point is
// registered and thrown (0xe9028005).
std::shared_ptr<Api> loadApi(const char* systemName = kPlxLibraryName);

} // namespace plx
