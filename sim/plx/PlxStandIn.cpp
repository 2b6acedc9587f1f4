// Stand-in of the bridge library lx_plx_sdk (liblx_plx_sdk.so): the 20 LX_Plx entry points on
// the simulated board, and the plxsim_* control functions of PlxSimControl.h.
#include "Interfac/pci/PlxLibrary.h"
#include "sim/plx/PlxBoard.h"
#include "sim/plx/PlxSimControl.h"

#include <type_traits>

// Formats here come from the table of the stand-in's messages (constant texts chosen at run
// time), which the compiler cannot check against their arguments.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

using namespace plx;

namespace {

// Each LX_Plx entry point hands its name, a selecting argument and its printed arguments to run(),
// which asks the board for an injected failure, calls the matching board method only if there is
// none, and logs the outcome. All state lives in the one Board that board() returns, so what a
// plxsim_* function sets is what later LX_Plx calls meet. The plxsim_* functions go to the board
// directly, so run() neither fails nor logs them. The assertions at the end tie the entry points
// to the function types of PlxLibrary.h.
plxsim::Board& board() {
    return plxsim::Board::instance();
}

// Runs an entry point: an injected failure first, then the board; every call is recorded.
template <typename Call>
Status run(const char* name, long long argument, const char* arguments, Call&& call) {
    // An injected status replaces the board call altogether: the lambda does not run, so it
    // changes no board state and fills no output parameter. The argument is what plxsim_fail can
    // select on; entry points with nothing to select on pass -1.
    Status status = board().injected(name, argument);
    if (status == kPlxStatusOk)
        status = call();
    // Logged after the call, so the line carries the status the caller gets, injected or real.
    // Overlapping calls therefore appear in the order they finish, not the order they start.
    board().log("%s(%s)=%u", name, arguments, status);
    return status;
}

// The numbers are widened to unsigned long long, so formats passed here need the ll conversions.
// With a single conversion, snprintf ignores the extra b. Two 64-bit decimals and a comma take at
// most 41 characters, which fits the buffer.
std::string text(const char* fmt, unsigned long long a, unsigned long long b = 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, a, b);
    return buffer;
}

} // namespace

extern "C" {

Status LX_PlxPciDeviceOpen(DeviceLocation* location, Handle* handle) {
    // The lambda may capture by reference because run() calls it before returning and does not
    // keep it.
    return run("LX_PlxPciDeviceOpen", -1, "", [&] { return board().open(location, handle); });
}

Status LX_PlxPciDeviceClose(Handle handle) {
    return run("LX_PlxPciDeviceClose", -1, "", [&] { return board().close(handle); });
}

Status LX_PlxPciBoardReset(Handle handle) {
    return run("LX_PlxPciBoardReset", -1, "", [&] { return board().boardReset(handle); });
}

Status LX_PlxPciBaseAddressesGet(Handle handle, VirtualAddresses* addresses) {
    return run("LX_PlxPciBaseAddressesGet", -1, "", [&] { return board().baseAddresses(handle, addresses); });
}

Status LX_PlxPciCommonBufferGet(Handle handle, CommonBuffer* buffer) {
    return run("LX_PlxPciCommonBufferGet", -1, "", [&] { return board().commonBuffer(handle, buffer); });
}

Status LX_PlxRegisterRead(Handle handle, std::uint32_t offset, std::uint32_t* value) {
    // The offset is the selector, so a failure can be aimed at one register. The string from
    // text() is a temporary that lives until the whole run() call is done, which keeps its c_str()
    // valid for the log line.
    return run("LX_PlxRegisterRead", offset, text("0x%llx", offset).c_str(),
               [&] { return board().registerRead(handle, offset, value); });
}

Status LX_PlxRegisterWrite(Handle handle, std::uint32_t offset, std::uint32_t value) {
    // Offset 0x40 with value 5 is logged as "0x40,0x5". Only the offset selects a failure; the
    // value written plays no part in it.
    return run("LX_PlxRegisterWrite", offset, text("0x%llx,0x%llx", offset, value).c_str(),
               [&] { return board().registerWrite(handle, offset, value); });
}

Status LX_PlxRegisterMailboxRead(Handle handle, std::uint32_t mailbox, std::uint32_t* value) {
    // Mailbox numbers are printed in decimal, unlike register offsets. The value read is not
    // logged, only the mailbox and the status.
    return run("LX_PlxRegisterMailboxRead", mailbox, text("%llu", mailbox).c_str(),
               [&] { return board().mailboxRead(handle, mailbox, value); });
}

Status LX_PlxRegisterMailboxWrite(Handle handle, std::uint32_t mailbox, std::uint32_t value) {
    return run("LX_PlxRegisterMailboxWrite", mailbox, text("%llu,%llu", mailbox, value).c_str(),
               [&] { return board().mailboxWrite(handle, mailbox, value); });
}

Status LX_PlxRegisterDoorbellRead(Handle handle, std::uint32_t* value) {
    return run("LX_PlxRegisterDoorbellRead", -1, "", [&] { return board().doorbellRead(handle, value); });
}

Status LX_PlxRegisterDoorbellSet(Handle handle, std::uint32_t value) {
    // Here the selector is the value itself, so one doorbell pattern can fail while others pass.
    // Being unsigned, 0xffffffff arrives as 4294967295 and stays distinct from the -1 of entry
    // points without a selector.
    return run("LX_PlxRegisterDoorbellSet", value, text("%llu", value).c_str(),
               [&] { return board().doorbellSet(handle, value); });
}

// The interrupt description is accepted for the signature only; the board gets just the handle and
// the place for the event.
Status LX_PlxIntrAttach(Handle handle, Interrupt, std::int32_t* event) {
    return run("LX_PlxIntrAttach", -1, "", [&] { return board().intrAttach(handle, event); });
}

Status LX_PlxIntrEnable(Handle handle, const Interrupt* interrupt) {
    // The interrupt is checked for null but its contents are not used. The check sits inside the
    // lambda so that an injected failure still comes first and a null call is logged like the
    // others.
    return run("LX_PlxIntrEnable", -1, "",
               [&] { return interrupt ? board().intrEnable(handle) : kPlxStatusNullParam; });
}

Status LX_PlxDmaSglChannelOpen(Handle handle, std::uint32_t channel, const DmaChannelDescriptor* descriptor) {
    // Scatter-gather and block channels share the board's methods; the first argument tells them
    // apart, false here and true in the block functions. The descriptor only has to be non-null,
    // as its fields are not read.
    return run("LX_PlxDmaSglChannelOpen", channel, text("%llu", channel).c_str(), [&] {
        return descriptor ? board().channelOpen(false, handle, channel) : kPlxStatusNullParam;
    });
}

Status LX_PlxDmaSglTransfer(Handle handle, std::uint32_t channel, const DmaTransfer* transfer, std::uint8_t) {
    // A null transfer is logged with a byte count of 0 and passed on, so the board decides its
    // status. Channel 1 with 4096 bytes is logged as "1,4096". A failure is selected by channel,
    // whatever the size.
    return run("LX_PlxDmaSglTransfer", channel,
               text("%llu,%llu", channel, transfer ? transfer->byteCount : 0).c_str(),
               [&] { return board().transfer(false, handle, channel, transfer); });
}

Status LX_PlxDmaSglChannelClose(Handle handle, std::uint32_t channel) {
    return run("LX_PlxDmaSglChannelClose", channel, text("%llu", channel).c_str(),
               [&] { return board().channelClose(false, handle, channel); });
}

Status LX_PlxDmaBlockChannelOpen(Handle handle, std::uint32_t channel,
                                 const DmaChannelDescriptor* descriptor) {
    return run("LX_PlxDmaBlockChannelOpen", channel, text("%llu", channel).c_str(),
               [&] { return descriptor ? board().channelOpen(true, handle, channel) : kPlxStatusNullParam; });
}

Status LX_PlxDmaBlockTransfer(Handle handle, std::uint32_t channel, const DmaTransfer* transfer,
                              std::uint8_t) {
    // The name given to run() differs from the scatter-gather one, so failures and log lines of
    // the two transfer kinds stay separate even on the same channel.
    return run("LX_PlxDmaBlockTransfer", channel,
               text("%llu,%llu", channel, transfer ? transfer->byteCount : 0).c_str(),
               [&] { return board().transfer(true, handle, channel, transfer); });
}

Status LX_PlxDmaBlockChannelClose(Handle handle, std::uint32_t channel) {
    return run("LX_PlxDmaBlockChannelClose", channel, text("%llu", channel).c_str(),
               [&] { return board().channelClose(true, handle, channel); });
}

Status LX_PlxDmaControl(Handle handle, std::uint32_t channel, std::uint32_t command) {
    // The command appears in the log but does not select a failure: one injected for channel 0
    // hits whichever command comes next on that channel.
    return run("LX_PlxDmaControl", channel, text("%llu,%llu", channel, command).c_str(),
               [&] { return board().dmaControl(handle, channel, command); });
}

void plxsim_reset() {
    board().reset();
}
void plxsim_set_present(int present) {
    // Switches cross the C interface as int, and a value other than 0 counts as on; the other
    // on/off controls here do the same.
    board().setPresent(present != 0);
}
void plxsim_set_bus_type(int busType) {
    board().setBusType(busType);
}
void plxsim_set_common_buffer(int available) {
    board().setCommonBufferAvailable(available != 0);
}
std::uint32_t plxsim_register(std::uint32_t offset) {
    // Takes no handle and adds no line through run(), so a test can look at a register without
    // disturbing the call record it checks.
    return board().registerValue(offset);
}
void plxsim_set_register(std::uint32_t offset, std::uint32_t value) {
    board().setRegister(offset, value);
}
std::uint32_t plxsim_mailbox(std::uint32_t mailbox) {
    return board().mailbox(mailbox);
}
void plxsim_set_mailbox(std::uint32_t mailbox, std::uint32_t value) {
    board().setMailbox(mailbox, value);
}
void plxsim_ring_doorbell(std::uint32_t value) {
    board().ringDoorbell(value);
}
void plxsim_set_echo(int on) {
    board().setEcho(on != 0);
}
void plxsim_hold_doorbell(int on) {
    board().holdDoorbell(on != 0);
}
void plxsim_set_production(int bytesPerBlock, double blocksPerSecond) {
    board().setProduction(bytesPerBlock, blocksPerSecond);
}
void plxsim_post_block(const std::uint8_t* data, int count) {
    board().postBlock(data, count);
}
void plxsim_force_next_length(std::uint32_t length) {
    board().forceNextLength(length);
}
int plxsim_received(std::uint8_t* buffer, int max) {
    return board().received(buffer, max);
}
std::uint64_t plxsim_blocks_to_host() {
    return board().blocksToHost();
}
std::uint64_t plxsim_blocks_from_host() {
    return board().blocksFromHost();
}
std::uint64_t plxsim_triggers() {
    return board().triggers();
}
std::uint64_t plxsim_last_trigger() {
    return board().lastTrigger();
}
std::uint64_t plxsim_is_open() {
    // Returned as a 64-bit number rather than a flag so that it fits CounterFn, the type shared by
    // the argument-less counters.
    return board().isOpen() ? 1 : 0;
}
std::uint64_t plxsim_pci_doorbell() {
    return board().pciDoorbell();
}
void plxsim_post_result(std::uint32_t id, const std::uint8_t* data, std::uint32_t count,
                        std::uint32_t announced) {
    board().postResult(id, data, count, announced);
}
void plxsim_set_execution_errors(const std::uint32_t* words, std::uint32_t count, std::uint32_t announced) {
    board().setExecutionErrors(words, count, announced);
}
void plxsim_fail(const char* entryPoint, long long argument, int count, std::uint16_t status) {
    // A null name is ignored here, before it reaches the board. The name has to be spelled as the
    // entry points pass it to run(), for example "LX_PlxDmaControl".
    if (entryPoint)
        board().fail(entryPoint, argument, count, status);
}
void plxsim_delay(const char* entryPoint, int milliseconds) {
    if (entryPoint)
        board().delay(entryPoint, milliseconds);
}
void plxsim_set_logging(int on) {
    board().setLogging(on != 0);
}
const char* plxsim_calls() {
    return board().calls();
}
void plxsim_clear_calls() {
    board().clearCalls();
}
void plxsim_read_local(std::uint32_t address, std::uint8_t* buffer, std::uint32_t count) {
    board().readLocal(address, buffer, count);
}
void plxsim_write_local(std::uint32_t address, const std::uint8_t* data, std::uint32_t count) {
    board().writeLocal(address, data, count);
}

} // extern "C"

// C linkage leaves parameter types out of the symbol, so a mismatch would go unnoticed when a
// function is looked up by name. These checks turn it into a build error; a new entry point needs
// its own line.
static_assert(std::is_same_v<decltype(&LX_PlxPciDeviceOpen), PciDeviceOpenFn>);
static_assert(std::is_same_v<decltype(&LX_PlxPciDeviceClose), PciDeviceCloseFn>);
static_assert(std::is_same_v<decltype(&LX_PlxPciBoardReset), PciBoardResetFn>);
static_assert(std::is_same_v<decltype(&LX_PlxPciBaseAddressesGet), PciBaseAddressesGetFn>);
static_assert(std::is_same_v<decltype(&LX_PlxPciCommonBufferGet), PciCommonBufferGetFn>);
static_assert(std::is_same_v<decltype(&LX_PlxRegisterRead), RegisterReadFn>);
static_assert(std::is_same_v<decltype(&LX_PlxRegisterWrite), RegisterWriteFn>);
static_assert(std::is_same_v<decltype(&LX_PlxRegisterMailboxRead), RegisterMailboxReadFn>);
static_assert(std::is_same_v<decltype(&LX_PlxRegisterMailboxWrite), RegisterMailboxWriteFn>);
static_assert(std::is_same_v<decltype(&LX_PlxRegisterDoorbellRead), RegisterDoorbellReadFn>);
static_assert(std::is_same_v<decltype(&LX_PlxRegisterDoorbellSet), RegisterDoorbellSetFn>);
static_assert(std::is_same_v<decltype(&LX_PlxIntrAttach), IntrAttachFn>);
static_assert(std::is_same_v<decltype(&LX_PlxIntrEnable), IntrEnableFn>);
static_assert(std::is_same_v<decltype(&LX_PlxDmaSglChannelOpen), DmaChannelOpenFn>);
static_assert(std::is_same_v<decltype(&LX_PlxDmaSglTransfer), DmaTransferFn>);
static_assert(std::is_same_v<decltype(&LX_PlxDmaSglChannelClose), DmaChannelCloseFn>);
// Block and scatter-gather functions are checked against the same types, so a signature change in
// one kind has to be made in the other too.
static_assert(std::is_same_v<decltype(&LX_PlxDmaBlockChannelOpen), DmaChannelOpenFn>);
static_assert(std::is_same_v<decltype(&LX_PlxDmaBlockTransfer), DmaTransferFn>);
static_assert(std::is_same_v<decltype(&LX_PlxDmaBlockChannelClose), DmaChannelCloseFn>);
static_assert(std::is_same_v<decltype(&LX_PlxDmaControl), DmaControlFn>);
