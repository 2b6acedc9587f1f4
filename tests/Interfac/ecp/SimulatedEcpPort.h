#pragma once
// A parallel port in extended-capabilities mode behind a MemoryPortSpace, with a peripheral on
// its far end: data, status, control, the ECP FIFO with configuration A, configuration B and the
// extended control register. In forward direction the peripheral takes bytes out of the 16-byte
// hardware FIFO, in reverse direction it fills the FIFO from what it was given to send; each poll
// of the extended control register is one step of the peripheral. Leaving ECP mode empties the FIFO.
#include "platform/PortAccess.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace ecpsim {

class SimulatedEcpPort {
public:
    static constexpr std::size_t kFifoDepth = 16;

    SimulatedEcpPort(plat::MemoryPortSpace& space, unsigned base);
    ~SimulatedEcpPort();

    // Peripheral behaviour.
    void setPresent(bool present);             // without ECP hardware the extended registers read 0xff
    void setReady(bool ready);                 // status bit 4 (select)
    void setAcknowledge(bool ack);             // status bit 6, the direction handshake
    void setStatusInputs(std::uint8_t status); // the status lines other than bits 4 and 6
    void setConfigBBit7Sticks(bool sticks);
    void setBytesPerPoll(std::size_t count); // peripheral speed; 0 stalls it
    void peerSend(const std::vector<std::uint8_t>& bytes);

    std::vector<std::uint8_t> peerReceived() const;
    std::size_t peerPending() const;
    std::uint8_t dataRegister() const;
    std::uint8_t control() const;
    std::uint8_t mode() const; // ECR bits 5 to 7
    std::uint8_t configA() const;
    std::size_t overflows() const;  // bytes written into a full FIFO
    std::size_t underflows() const; // reads of an empty FIFO
    std::size_t fifoResets() const; // FIFOs emptied by leaving ECP mode

private:
    bool read(unsigned port, std::uint8_t& value);
    void write(unsigned port, std::uint8_t value);
    void stepPeripheral();
    bool ecpMode() const { return (ecr_ & 0xE0) == 0x60; }
    bool reverse() const { return (control_ & 0x20) != 0; }

    plat::MemoryPortSpace& space_;
    unsigned base_;
    mutable std::mutex mutex_;
    bool present_ = true;
    bool ready_ = true;
    bool acknowledge_ = true;
    bool configBBit7Sticks_ = true;
    std::uint8_t statusInputs_ = 0;
    std::uint8_t data_ = 0;
    std::uint8_t control_ = 0;
    std::uint8_t ecr_ = 0x01;
    std::uint8_t configA_ = 0x94;
    std::uint8_t configB_ = 0x00;
    std::size_t bytesPerPoll_ = 4;
    std::deque<std::uint8_t> fifo_;
    std::deque<std::uint8_t> toHost_;
    std::vector<std::uint8_t> fromHost_;
    std::size_t overflows_ = 0;
    std::size_t underflows_ = 0;
    std::size_t fifoResets_ = 0;
};

} // namespace ecpsim
