/*
 * Opens the bridge library and fills a table of function pointers by name. The library has to be
 * open before the first bind, which looks its entry up there. The table reaches the caller only
 * when every lookup has succeeded; a throw on the way drops it half filled.
 */
#include "Interfac/pci/PlxApi.h"

#include "services/lxexception.h"

namespace plx {
namespace {

constexpr const char* kUnit = "TPLX_Device";
constexpr unsigned long kErrPlxDevice = 0xe9028005;

// F is deduced from the field, so each entry is asked for with the type its field declares. The
// name is the only link to the library's side.
template <typename F> void bind(Api& api, F& entry, const char* name) {
    entry = api.library.function<F>(name);
    if (!entry)
        throw lx::error(kErrPlxDevice, kUnit, __LINE__, "%s: %s", api.library.path().c_str(),
                        api.library.lastErrorText().c_str());
}

} // namespace

std::shared_ptr<Api> loadApi(const char* systemName) {
    // The library object lives in the same struct as the pointers into it, so whoever holds the
    // shared_ptr holds both.
    auto api = std::make_shared<Api>();
    if (!api->library.open(systemName))
        throw lx::error(kErrPlxDevice, kUnit, __LINE__, "%s: %s", systemName,
                        api->library.lastErrorText().c_str());
    bind(*api, api->PciDeviceOpen, "LX_PlxPciDeviceOpen");
    bind(*api, api->PciDeviceClose, "LX_PlxPciDeviceClose");
    bind(*api, api->PciBoardReset, "LX_PlxPciBoardReset");
    bind(*api, api->PciBaseAddressesGet, "LX_PlxPciBaseAddressesGet");
    bind(*api, api->PciCommonBufferGet, "LX_PlxPciCommonBufferGet");
    bind(*api, api->RegisterRead, "LX_PlxRegisterRead");
    bind(*api, api->RegisterWrite, "LX_PlxRegisterWrite");
    bind(*api, api->RegisterMailboxRead, "LX_PlxRegisterMailboxRead");
    bind(*api, api->RegisterMailboxWrite, "LX_PlxRegisterMailboxWrite");
    bind(*api, api->RegisterDoorbellRead, "LX_PlxRegisterDoorbellRead");
    bind(*api, api->RegisterDoorbellSet, "LX_PlxRegisterDoorbellSet");
    bind(*api, api->IntrAttach, "LX_PlxIntrAttach");
    bind(*api, api->IntrEnable, "LX_PlxIntrEnable");
    bind(*api, api->DmaSglChannelOpen, "LX_PlxDmaSglChannelOpen");
    bind(*api, api->DmaSglTransfer, "LX_PlxDmaSglTransfer");
    bind(*api, api->DmaSglChannelClose, "LX_PlxDmaSglChannelClose");
    bind(*api, api->DmaBlockChannelOpen, "LX_PlxDmaBlockChannelOpen");
    bind(*api, api->DmaBlockTransfer, "LX_PlxDmaBlockTransfer");
    bind(*api, api->DmaBlockChannelClose, "LX_PlxDmaBlockChannelClose");
    bind(*api, api->DmaControl, "LX_PlxDmaControl");
    return api;
}

} // namespace plx
