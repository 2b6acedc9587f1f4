#pragma once
// Processor I/O port access. The real backend uses ioperm/inb/outb where the process may, else the
// kernel's port device /dev/port; tests install an in-memory register space.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

class PortBackend {
public:
    virtual ~PortBackend() = default;
    virtual std::uint8_t in8(unsigned port) = 0;
    virtual void out8(unsigned port, std::uint8_t value) = 0;
    // 16-bit words are two bytes, low byte at the lower address, unless a backend knows better.
    virtual std::uint16_t in16(unsigned port);
    virtual void out16(unsigned port, std::uint16_t value);
};

// Installs a backend (not owned); nullptr restores the real one.
void setPortBackend(PortBackend* backend);
PortBackend& portBackend();

// The machine's ports: ioperm/inb/inw where the process may, else the kernel's port device
// /dev/port (the port is the file offset). Without privileges reads give 0xff (0xffff) and writes
// are lost, like an empty bus; available() tells whether access was granted. Words are one 16-bit
// access (inw/outw, or one 2-byte read or write of the port device), never two byte accesses.
class RealPortBackend : public PortBackend {
public:
    RealPortBackend();
    // Only the given port device (another file for tests), no ioperm.
    explicit RealPortBackend(std::string portDevicePath);
    ~RealPortBackend() override;
    RealPortBackend(const RealPortBackend&) = delete;
    RealPortBackend& operator=(const RealPortBackend&) = delete;

    std::uint8_t in8(unsigned port) override;
    void out8(unsigned port, std::uint8_t value) override;
    std::uint16_t in16(unsigned port) override;
    void out16(unsigned port, std::uint16_t value) override;
    bool available();

private:
    enum class Access { Unknown, IoPerm, PortDevice, None };
    Access access();
    // One read or write of count bytes at the port's offset of the port device.
    bool transfer(unsigned port, void* bytes, std::size_t count, bool write);

    std::mutex mutex_;
    Access kind_ = Access::Unknown;
    bool tryIoPerm_ = true;
    std::string portDevicePath_ = "/dev/port";
    int portDevice_ = -1;
};

// A 64 Ki register space in memory. Every access is recorded; a hook may answer reads of
// particular ports (a simulated device behind them).
class MemoryPortSpace : public PortBackend {
public:
    struct Access {
        bool write;
        unsigned port;
        std::uint8_t value;
    };
    using ReadHook = std::function<bool(unsigned port, std::uint8_t& value)>;
    using WriteHook = std::function<void(unsigned port, std::uint8_t value)>;

    std::uint8_t in8(unsigned port) override;
    void out8(unsigned port, std::uint8_t value) override;

    std::uint8_t peek(unsigned port) const;
    void poke(unsigned port, std::uint8_t value);
    std::vector<Access> accesses() const;
    void clearAccesses();
    void setReadHook(ReadHook hook);
    void setWriteHook(WriteHook hook);

private:
    mutable std::mutex mutex_;
    std::array<std::uint8_t, 0x10000> registers_{};
    std::vector<Access> accesses_;
    ReadHook readHook_;
    WriteHook writeHook_;
};

} // namespace plat
