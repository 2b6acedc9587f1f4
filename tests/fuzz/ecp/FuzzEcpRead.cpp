// Feeds arbitrary register contents to the receive side of the ECP port: behind the in-memory
// port driver, every read of the extended control register takes its FIFO-empty and FIFO-full
// bits from the next input byte, every read of the FIFO register its data byte; the status
// register of the trigger port takes input bytes too. The bytes ReadBlock hands out must be the
// FIFO register's bytes, in order, none lost or made up, and the receive FIFO must never overrun.
#include "Interfac/lpt/ecp.h"
#include "platform/MemoryPortDriver.h"
#include "services/lxexception.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr unsigned kBase = 0x378;
constexpr unsigned kStatus = kBase + 1;
constexpr unsigned kFifo = kBase + 0x400;
constexpr unsigned kEcr = kBase + 0x402;

struct Registers {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    std::vector<std::uint8_t> fifoBytes; // every byte the FIFO register gave

    std::uint8_t next() { return at < size ? data[at++] : 0x01; } // then: FIFO empty
    bool read(unsigned port, std::uint8_t& value) {
        if (port == kEcr)
            value = static_cast<std::uint8_t>(0x60 | (next() & 0x03));
        else if (port == kFifo)
            fifoBytes.push_back(value = next());
        else if (port == kStatus)
            value = next();
        else
            return false;
        return true;
    }
};

// The ports live across inputs (their FIFOs are large); each input leaves the receive FIFO empty.
struct Ports {
    plat::MemoryPortSpace space;
    plat::MemoryPortDriver driver{space};
    CECP_Port ecp{CECP_Port::LPT_378, CECP_Port::PORT_ECP};
    CECP_Port trigger{CECP_Port::LPT_378, CECP_Port::PORT_SPP_TRIGGER};
    Ports() {
        driver.addDevice("ZORUZER0");
        plat::setPortDriver(&driver);
        ecp.GetIOPort().OpenDriver(0, 0, WRT_DRIVER_STANDARD);
        trigger.GetIOPort().OpenDriver(0, 0, WRT_DRIVER_STANDARD);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Ports ports;
    Registers registers;
    registers.data = data;
    registers.size = size;
    ports.space.setReadHook([&](unsigned port, std::uint8_t& value) { return registers.read(port, value); });
    CECP_Port& port = ports.ecp;
    std::vector<std::uint8_t> received;
    // The receive passes of the port's thread, each followed by a reader.
    for (int pass = 0; pass < 64 && registers.at < size; ++pass) {
        port.UpdateBuffer(nullptr, 0);
        unsigned char byte = 0;
        const int take = pass % 3 == 0 ? 1 << 20 : 7; // at times the reader lags behind
        for (int i = 0; i < take && port.ReadBlock(&byte, 1, 0) == 1; ++i)
            received.push_back(byte);
    }
    unsigned char byte = 0;
    while (port.ReadBlock(&byte, 1, 0) == 1)
        received.push_back(byte);
    if (received != registers.fifoBytes || port.GetReceiveFifo()->GetError() != 0)
        std::abort();
    for (int i = 0; i < 8 && registers.at < size; ++i) {
        (void)ports.trigger.blGetSPPTriggerSignal();
        if (ports.trigger.ucReadSPPData() > 0x1F)
            std::abort();
    }
    ports.space.setReadHook(nullptr);
    lx::deleteError();
    return 0;
}
