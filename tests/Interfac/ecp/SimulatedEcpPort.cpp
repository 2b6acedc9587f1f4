/*
 * Plays the register side of the port through two hooks on the port space: each access is decoded
 * by its offset from the base address and works on the same few registers and the FIFO. Reading
 * the extended control register drives the peripheral, so data moves only as long as the host
 * polls. One mutex covers all state, because the port's thread comes in through the hooks while a
 * test thread sets inputs and reads counters.
 */
#include "tests/Interfac/ecp/SimulatedEcpPort.h"

namespace ecpsim {
namespace {
constexpr unsigned kStatus = 1;
constexpr unsigned kControl = 2;
// Offsets from the base, so 0x378 puts the FIFO at 0x778. Configuration A shares that address and
// is selected by the mode bits 0xE0.
constexpr unsigned kFifo = 0x400;
constexpr unsigned kConfigB = 0x401;
constexpr unsigned kEcr = 0x402;
constexpr std::uint8_t kModeConfig = 0xE0;
} // namespace

SimulatedEcpPort::SimulatedEcpPort(plat::MemoryPortSpace& space, unsigned base) : space_(space), base_(base) {
    // The hooks hold this object's address and the space is kept by reference, so the object must
    // stay in place and the space must outlive it.
    space_.setReadHook([this](unsigned port, std::uint8_t& value) { return read(port, value); });
    space_.setWriteHook([this](unsigned port, std::uint8_t value) { write(port, value); });
}

SimulatedEcpPort::~SimulatedEcpPort() {
    // Without this the space would go on calling into a destroyed object.
    space_.setReadHook(nullptr);
    space_.setWriteHook(nullptr);
}

bool SimulatedEcpPort::read(unsigned port, std::uint8_t& value) {
    std::lock_guard lock(mutex_);
    if (port == base_) {
        value = data_;
    } else if (port == base_ + kStatus) {
        // Bits 4 and 6 are masked out of the free inputs, so they come from the two flags alone:
        // inputs 0xFF with both flags off read as 0xAF.
        value = static_cast<std::uint8_t>((statusInputs_ & ~0x50) | (ready_ ? 0x10 : 0) |
                                          (acknowledge_ ? 0x40 : 0));
    } else if (port == base_ + kControl) {
        value = control_;
    } else if (port == base_ + kEcr) {
        if (!present_) {
            value = 0xFF;
            return true;
        }
        // The step comes before the flags are formed, so a poll already reports its own effect: a
        // full FIFO drained by 4 bytes in this poll no longer reads as full.
        stepPeripheral();
        const bool empty = fifo_.empty();
        const bool full = fifo_.size() >= kFifoDepth;
        // The two low bits are computed on each read and not stored: in ECP mode an empty FIFO
        // reads 0x61, a full one 0x62.
        value = static_cast<std::uint8_t>((ecr_ & 0xFC) | (empty ? 0x01 : 0) | (full ? 0x02 : 0));
    } else if (port == base_ + kFifo) {
        if (!present_) {
            value = 0xFF;
        } else if ((ecr_ & 0xE0) == kModeConfig) {
            value = configA_;
        } else if (!fifo_.empty()) {
            value = fifo_.front();
            fifo_.pop_front();
        } else {
            ++underflows_;
            value = 0xFF;
        }
    } else if (port == base_ + kConfigB) {
        value = present_ ? configB_ : 0xFF;
    } else {
        // Leaves the value untouched and tells the space that this address is not simulated here.
        return false;
    }
    return true;
}

void SimulatedEcpPort::write(unsigned port, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    if (port == base_) {
        data_ = value;
    } else if (port == base_ + kControl) {
        control_ = value;
    } else if (!present_) {
        // Stands after the data and control registers, so these two still take writes when the ECP
        // hardware is absent.
        return;
    } else if (port == base_ + kEcr) {
        // Has to be noted before the register is overwritten, since ecpMode() looks at its current
        // value.
        const bool wasEcp = ecpMode();
        ecr_ = static_cast<std::uint8_t>(value & 0xFC);
        // Only bytes actually lost count as a reset; leaving ECP mode with a drained FIFO does
        // not.
        if (wasEcp && !ecpMode() && !fifo_.empty()) {
            fifo_.clear();
            ++fifoResets_;
        }
    } else if (port == base_ + kFifo) {
        // The mode decides: configuration A in configuration mode, nothing outside ECP mode or in
        // reverse direction, otherwise the FIFO. A byte for a full FIFO is dropped and counted.
        if ((ecr_ & 0xE0) == kModeConfig)
            configA_ = value;
        else if (!ecpMode() || reverse())
            return;
        else if (fifo_.size() >= kFifoDepth)
            ++overflows_;
        else
            fifo_.push_back(value);
    } else if (port == base_ + kConfigB && (ecr_ & 0xE0) == kModeConfig) {
        // Writable in configuration mode only. Without sticking, 0x80 is stored as 0x00.
        configB_ = configBBit7Sticks_ ? value : static_cast<std::uint8_t>(value & 0x7F);
    }
}

// Called by read() with the mutex held; it must not lock again, as std::mutex is not recursive.
void SimulatedEcpPort::stepPeripheral() {
    if (!ecpMode())
        return;
    // Moves up to the set number of bytes and stops early when the source is empty or the FIFO
    // full. At 4 per poll, 16 bytes take four polls; at 0 nothing moves.
    for (std::size_t i = 0; i < bytesPerPoll_; ++i) {
        if (!reverse()) {
            if (fifo_.empty())
                return;
            fromHost_.push_back(fifo_.front());
            fifo_.pop_front();
        } else {
            if (toHost_.empty() || fifo_.size() >= kFifoDepth)
                return;
            fifo_.push_back(toHost_.front());
            toHost_.pop_front();
        }
    }
}

void SimulatedEcpPort::setPresent(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
}
void SimulatedEcpPort::setReady(bool ready) {
    std::lock_guard lock(mutex_);
    ready_ = ready;
}
void SimulatedEcpPort::setAcknowledge(bool ack) {
    std::lock_guard lock(mutex_);
    acknowledge_ = ack;
}
void SimulatedEcpPort::setStatusInputs(std::uint8_t status) {
    std::lock_guard lock(mutex_);
    statusInputs_ = status;
}
void SimulatedEcpPort::setConfigBBit7Sticks(bool sticks) {
    // Affects later writes only; the stored configuration B keeps its value.
    std::lock_guard lock(mutex_);
    configBBit7Sticks_ = sticks;
}
void SimulatedEcpPort::setBytesPerPoll(std::size_t count) {
    std::lock_guard lock(mutex_);
    bytesPerPoll_ = count;
}
void SimulatedEcpPort::peerSend(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    // Appended behind bytes still waiting; they enter the FIFO once the host polls in reverse
    // direction.
    toHost_.insert(toHost_.end(), bytes.begin(), bytes.end());
}
std::vector<std::uint8_t> SimulatedEcpPort::peerReceived() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so a caller can examine it while the port's thread goes
    // on.
    return fromHost_;
}
std::size_t SimulatedEcpPort::peerPending() const {
    std::lock_guard lock(mutex_);
    // Bytes already moved into the hardware FIFO are no longer included.
    return toHost_.size();
}
std::uint8_t SimulatedEcpPort::dataRegister() const {
    std::lock_guard lock(mutex_);
    return data_;
}
std::uint8_t SimulatedEcpPort::control() const {
    std::lock_guard lock(mutex_);
    return control_;
}
std::uint8_t SimulatedEcpPort::mode() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint8_t>(ecr_ & 0xE0);
}
std::uint8_t SimulatedEcpPort::configA() const {
    std::lock_guard lock(mutex_);
    return configA_;
}
std::size_t SimulatedEcpPort::overflows() const {
    std::lock_guard lock(mutex_);
    return overflows_;
}
std::size_t SimulatedEcpPort::fifoResets() const {
    std::lock_guard lock(mutex_);
    return fifoResets_;
}
std::size_t SimulatedEcpPort::underflows() const {
    std::lock_guard lock(mutex_);
    return underflows_;
}

} // namespace ecpsim
