// Stand-in of the port-access library (inpout32.dll): "Inp32" and "Out32" on a simulated 64 Ki
// port space, every call recorded. inpoutsim_* let tests and dry runs look at and drive the ports.
#include "Interfac/lpt/LptLibraries.h"
#include "sim/portaccess/CallLog.h"

#include <array>
#include <atomic>
#include <type_traits>

namespace {
logsim::CallLog calls;
std::array<std::atomic<std::uint8_t>, 0x10000> ports{};
} // namespace

extern "C" {

std::int16_t Inp32(std::int16_t port) {
    const auto address = static_cast<std::uint16_t>(port);
    const std::uint8_t value = ports[address];
    calls.add("Inp32(0x%x)=0x%02x", address, value);
    return value;
}

void Out32(std::int16_t port, std::int16_t value) {
    const auto address = static_cast<std::uint16_t>(port);
    ports[address] = static_cast<std::uint8_t>(value & 0xff);
    calls.add("Out32(0x%x,0x%02x)", address, value & 0xff);
}

const char* inpoutsim_calls() {
    return calls.text();
}

void inpoutsim_clear() {
    calls.clear();
}

void inpoutsim_reset() {
    calls.clear();
    for (auto& port : ports)
        port = 0;
}

std::uint8_t inpoutsim_peek(std::uint16_t port) {
    return ports[port];
}

void inpoutsim_poke(std::uint16_t port, std::uint8_t value) {
    ports[port] = value;
}

} // extern "C"

static_assert(std::is_same_v<decltype(&Inp32), lpt::Inp32Fn>);
static_assert(std::is_same_v<decltype(&Out32), lpt::Out32Fn>);
