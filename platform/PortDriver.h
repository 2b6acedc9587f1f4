#pragma once
// The kernel's port driver: an opened device reaches single ports, blocks of bytes at one port
// (a FIFO register) and 16-bit words of device memory. On Linux the kernel's port device
// (/dev/port) and memory device (/dev/mem) serve every device name; tests install a driver of
// their own (MemoryPortDriver).
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

// Every request returns 0 on success or the system error code (errno).
class PortDriverDevice {
public:
    virtual ~PortDriverDevice() = default;
    virtual int read8(unsigned port, std::uint8_t& value) = 0;
    virtual int write8(unsigned port, std::uint8_t value) = 0;
    // count bytes from or to the same port, in order.
    virtual int readBlock(unsigned port, std::uint8_t* data, int count);
    virtual int writeBlock(unsigned port, const std::uint8_t* data, int count);
    virtual int readMemory16(unsigned long address, std::uint16_t& value) = 0;
    // Whether the device was configured to reach the port.
    virtual int reachesPort(unsigned port, bool& reached) = 0;
};

class PortDriver {
public:
    virtual ~PortDriver() = default;
    // Opens a device by name ("WRTdev0"); nullptr with the system error when it does not exist.
    virtual std::unique_ptr<PortDriverDevice> open(const std::string& name, int& error) = 0;
};

// The kernel's devices; the paths may name other files (tests use plain files).
class KernelPortDriver : public PortDriver {
public:
    explicit KernelPortDriver(std::string portDevice = "/dev/port", std::string memoryDevice = "/dev/mem");
    std::unique_ptr<PortDriverDevice> open(const std::string& name, int& error) override;

private:
    std::string portDevice_;
    std::string memoryDevice_;
};

// Installs a driver (not owned); nullptr restores the kernel's.
void setPortDriver(PortDriver* driver);
PortDriver& portDriver();

} // namespace plat
