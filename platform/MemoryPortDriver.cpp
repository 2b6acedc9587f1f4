/*
 * Simulates a port driver in memory: open() looks a name up among the added devices and hands out
 * a device that refers back to the driver. Port requests go to the driver's port space, memory
 * reads to its byte map, and the two injected errors are consulted at each request, so they also
 * affect devices already open.
 */
#include "platform/MemoryPortDriver.h"

#include <cerrno>

namespace plat {

class MemoryPortDevice : public PortDriverDevice {
public:
    MemoryPortDevice(MemoryPortDriver& driver, unsigned configuredPort)
        : driver_(driver), configuredPort_(configuredPort) {}

    int read8(unsigned port, std::uint8_t& value) override {
        // Checked before the port space is touched, so a failing request leaves value unchanged
        // and does not reach the port.
        if (const int error = driver_.requestError_)
            return error;
        value = driver_.ports_.in8(port);
        return 0;
    }
    int write8(unsigned port, std::uint8_t value) override {
        if (const int error = driver_.requestError_)
            return error;
        driver_.ports_.out8(port, value);
        return 0;
    }
    int readMemory16(unsigned long address, std::uint16_t& value) override {
        if (const int error = driver_.requestError_)
            return error;
        // Both bytes are read under one lock, so no pokeMemory() can fall between them.
        std::lock_guard lock(driver_.mutex_);
        const auto byte = [&](unsigned long a) -> unsigned {
            const auto found = driver_.memory_.find(a);
            return found == driver_.memory_.end() ? 0u : found->second;
        };
        // The low byte comes first: 0x34 at address and 0x12 at the next one give 0x1234.
        // Addresses never poked read as 0.
        value = static_cast<std::uint16_t>(byte(address) | (byte(address + 1) << 8));
        return 0;
    }
    int reachesPort(unsigned port, bool& reached) override {
        if (const int error = driver_.configurationError_)
            return error;
        reached = port == configuredPort_;
        return 0;
    }

private:
    MemoryPortDriver& driver_;
    // Copied when the device is opened; adding the same name again affects later opens only.
    unsigned configuredPort_;
};

void MemoryPortDriver::addDevice(const std::string& name, unsigned configuredPort) {
    std::lock_guard lock(mutex_);
    devices_[name] = configuredPort;
}

std::unique_ptr<PortDriverDevice> MemoryPortDriver::open(const std::string& name, int& error) {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so names that are not found are listed too.
    openedNames_.push_back(name);
    const auto found = devices_.find(name);
    if (found == devices_.end()) {
        error = ENOENT;
        return nullptr;
    }
    error = 0;
    return std::make_unique<MemoryPortDevice>(*this, found->second);
}

std::vector<std::string> MemoryPortDriver::openedNames() const {
    std::lock_guard lock(mutex_);
    return openedNames_;
}

void MemoryPortDriver::pokeMemory(unsigned long address, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    memory_[address] = value;
}

} // namespace plat
