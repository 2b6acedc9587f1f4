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

RealPortBackend realBackend;
std::atomic<PortBackend*> currentBackend{&realBackend};

enum class Access { Unknown, IoPerm, PortDevice, None };

struct RealAccess {
    std::mutex mutex;
    Access kind = Access::Unknown;
    int portDevice = -1;

    Access get() {
        std::lock_guard lock(mutex);
        if (kind != Access::Unknown)
            return kind;
#ifdef LX_HAVE_IOPERM
        if (iopl(3) == 0) {
            kind = Access::IoPerm;
            return kind;
        }
#endif
        portDevice = open("/dev/port", O_RDWR | O_CLOEXEC);
        kind = portDevice >= 0 ? Access::PortDevice : Access::None;
        return kind;
    }
};

RealAccess& realAccess() {
    static RealAccess access;
    return access;
}

} // namespace

std::uint16_t PortBackend::in16(unsigned port) {
    return static_cast<std::uint16_t>(in8(port) | (in8(port + 1) << 8));
}

void PortBackend::out16(unsigned port, std::uint16_t value) {
    out8(port, static_cast<std::uint8_t>(value & 0xff));
    out8(port + 1, static_cast<std::uint8_t>(value >> 8));
}

void setPortBackend(PortBackend* backend) {
    currentBackend = backend ? backend : &realBackend;
}

PortBackend& portBackend() {
    return *currentBackend.load();
}

bool RealPortBackend::available() {
    return realAccess().get() != Access::None;
}

std::uint8_t RealPortBackend::in8(unsigned port) {
    auto& access = realAccess();
    switch (access.get()) {
#ifdef LX_HAVE_IOPERM
    case Access::IoPerm:
        return inb(static_cast<unsigned short>(port));
#endif
    case Access::PortDevice: {
        std::uint8_t value = 0xff;
        if (pread(access.portDevice, &value, 1, static_cast<off_t>(port & 0xffff)) != 1)
            value = 0xff;
        return value;
    }
    default:
        return 0xff;
    }
}

void RealPortBackend::out8(unsigned port, std::uint8_t value) {
    auto& access = realAccess();
    switch (access.get()) {
#ifdef LX_HAVE_IOPERM
    case Access::IoPerm:
        outb(value, static_cast<unsigned short>(port));
        break;
#endif
    case Access::PortDevice:
        (void)!pwrite(access.portDevice, &value, 1, static_cast<off_t>(port & 0xffff));
        break;
    default:
        break;
    }
}

std::uint8_t MemoryPortSpace::in8(unsigned port) {
    port &= 0xffff;
    ReadHook hook;
    {
        std::lock_guard lock(mutex_);
        hook = readHook_;
    }
    std::uint8_t value = 0;
    const bool answered = hook && hook(port, value);
    std::lock_guard lock(mutex_);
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
