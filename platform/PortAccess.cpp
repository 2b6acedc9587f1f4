/*
 * Routes 8-bit and 16-bit port accesses to one process-wide backend: the machine's real ports,
 * unless setPortBackend has installed another. The real backend settles how it reaches the ports
 * on first use, by processor instructions or through a port device file, and keeps that answer for
 * its lifetime. The in-memory backend holds one byte per port and a log of accesses; its mutex is
 * released while a hook runs, so a hook may call back into it.
 */
#include "platform/PortAccess.h"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define LX_HAVE_IOPERM 1
#endif

namespace plat {
namespace {

RealPortBackend& realBackend() {
    static RealPortBackend backend;
    return backend;
}

std::atomic<PortBackend*> currentBackend{nullptr};

} // namespace

std::uint16_t PortBackend::in16(unsigned port) {
    // With 0x34 at port and 0x12 at port + 1 the word is 0x1234.
    return static_cast<std::uint16_t>(in8(port) | (in8(port + 1) << 8));
}

void PortBackend::out16(unsigned port, std::uint16_t value) {
    // The low byte goes out first: 0x1234 sends 0x34 to port, then 0x12 to port + 1.
    out8(port, static_cast<std::uint8_t>(value & 0xff));
    out8(port + 1, static_cast<std::uint8_t>(value >> 8));
}

void setPortBackend(PortBackend* backend) {
    currentBackend = backend;
}

// The reference stays bound to the backend that was current at the call, so a replaced backend
// must outlive accesses still running on it.
PortBackend& portBackend() {
    PortBackend* backend = currentBackend.load();
    return backend ? *backend : realBackend();
}

RealPortBackend::RealPortBackend() = default;

RealPortBackend::RealPortBackend(std::string portDevicePath)
    : tryIoPerm_(false), portDevicePath_(std::move(portDevicePath)) {}

RealPortBackend::~RealPortBackend() {
    if (portDevice_ >= 0)
        close(portDevice_);
}

RealPortBackend::Access RealPortBackend::access() {
    std::lock_guard lock(mutex_);
    // Failure is remembered as well: after None the device is not tried again, even if the process
    // gains rights later.
    if (kind_ != Access::Unknown)
        return kind_;
#ifdef LX_HAVE_IOPERM
    // iopl(3) fails without the needed privilege; control then falls through to the port device.
    if (tryIoPerm_ && iopl(3) == 0) {
        kind_ = Access::IoPerm;
        return kind_;
    }
#endif
    portDevice_ = open(portDevicePath_.c_str(), O_RDWR | O_CLOEXEC);
    kind_ = portDevice_ >= 0 ? Access::PortDevice : Access::None;
    return kind_;
}

bool RealPortBackend::available() {
    return access() != Access::None;
}

bool RealPortBackend::transfer(unsigned port, void* bytes, std::size_t count, bool write) {
    // Only the low 16 bits select the port: 0x103f8 becomes offset 0x3f8. The descriptor is read
    // without the lock, which works because callers go through access() first and it does not
    // change afterwards.
    const auto offset = static_cast<off_t>(port & 0xffff);
    const ssize_t done =
        write ? pwrite(portDevice_, bytes, count, offset) : pread(portDevice_, bytes, count, offset);
    // A short transfer counts as failure, so half a word is never taken for a whole one.
    return done == static_cast<ssize_t>(count);
}

std::uint8_t RealPortBackend::in8(unsigned port) {
    switch (access()) {
#ifdef LX_HAVE_IOPERM
    case Access::IoPerm:
        return inb(static_cast<unsigned short>(port));
#endif
    case Access::PortDevice: {
        std::uint8_t value = 0xff;
        return transfer(port, &value, 1, false) ? value : 0xff;
    }
    default:
        return 0xff;
    }
}

void RealPortBackend::out8(unsigned port, std::uint8_t value) {
    switch (access()) {
#ifdef LX_HAVE_IOPERM
    case Access::IoPerm:
        outb(value, static_cast<unsigned short>(port));
        break;
#endif
    case Access::PortDevice:
        transfer(port, &value, 1, true);
        break;
    default:
        break;
    }
}

std::uint16_t RealPortBackend::in16(unsigned port) {
    switch (access()) {
#ifdef LX_HAVE_IOPERM
    case Access::IoPerm:
        return inw(static_cast<unsigned short>(port));
#endif
    case Access::PortDevice: {
        unsigned char bytes[2] = {0xff, 0xff};
        if (!transfer(port, bytes, 2, false))
            return 0xffff;
        // Joined by hand, low byte first, so the result does not depend on the host's byte order.
        return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    }
    default:
        return 0xffff;
    }
}

void RealPortBackend::out16(unsigned port, std::uint16_t value) {
    switch (access()) {
#ifdef LX_HAVE_IOPERM
    case Access::IoPerm:
        outw(value, static_cast<unsigned short>(port));
        break;
#endif
    case Access::PortDevice: {
        unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xff),
                                  static_cast<unsigned char>(value >> 8)};
        transfer(port, bytes, 2, true);
        break;
    }
    default:
        break;
    }
}

std::uint8_t MemoryPortSpace::in8(unsigned port) {
    // Addresses wrap at 64 Ki, so a word read at 0xffff takes its high byte from port 0.
    port &= 0xffff;
    ReadHook hook;
    {
        std::lock_guard lock(mutex_);
        // The hook is copied so that it can run unlocked, and replacing it meanwhile does not
        // destroy the running one.
        hook = readHook_;
    }
    std::uint8_t value = 0;
    const bool answered = hook && hook(port, value);
    std::lock_guard lock(mutex_);
    // When the hook declines, anything it put into value is replaced by the register; an answered
    // value is logged but not stored.
    if (!answered)
        value = registers_[port];
    accesses_.push_back({false, port, value});
    return value;
}

void MemoryPortSpace::out8(unsigned port, std::uint8_t value) {
    port &= 0xffff;
    WriteHook hook;
    {
        std::lock_guard lock(mutex_);
        // Stored and logged before the hook runs, so a hook that peeks sees the new value and may
        // poke another over it.
        registers_[port] = value;
        accesses_.push_back({true, port, value});
        hook = writeHook_;
    }
    if (hook)
        hook(port, value);
}

std::uint8_t MemoryPortSpace::peek(unsigned port) const {
    std::lock_guard lock(mutex_);
    return registers_[port & 0xffff];
}

// Neither logged nor passed to the write hook, so a simulated device can change its registers
// unnoticed.
void MemoryPortSpace::poke(unsigned port, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    registers_[port & 0xffff] = value;
}

std::vector<MemoryPortSpace::Access> MemoryPortSpace::accesses() const {
    std::lock_guard lock(mutex_);
    return accesses_;
}

void MemoryPortSpace::clearAccesses() {
    std::lock_guard lock(mutex_);
    accesses_.clear();
}

void MemoryPortSpace::setReadHook(ReadHook hook) {
    std::lock_guard lock(mutex_);
    readHook_ = std::move(hook);
}

void MemoryPortSpace::setWriteHook(WriteHook hook) {
    std::lock_guard lock(mutex_);
    writeHook_ = std::move(hook);
}

} // namespace plat
