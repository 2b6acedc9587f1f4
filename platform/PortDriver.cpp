/*
 * Serves port and memory requests as positioned reads and writes on device files, turning each
 * outcome into 0 or an errno value. portDriver() gives the current driver, whose open() yields a
 * device that owns its port descriptor; the kernel driver ignores the name asked for. The memory
 * device is opened only at the first readMemory16, so port access works without rights to it.
 */
#include "platform/PortDriver.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace plat {
namespace {

// Sole owner of a descriptor, with -1 for none; copying is disabled because two owners would close
// the same number twice.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

int errorOf(ssize_t done, ssize_t wanted) {
    if (done == wanted)
        return 0;
    // A short transfer sets no errno, so it is reported as EIO.
    return done < 0 && errno != 0 ? errno : EIO;
}

// The port device's file offset is the port address; the memory device's the physical address.
class KernelPortDevice : public PortDriverDevice {
public:
    KernelPortDevice(int portFd, std::string memoryDevice)
        : port_(portFd), memoryDevice_(std::move(memoryDevice)) {}

    int read8(unsigned port, std::uint8_t& value) override {
        return errorOf(pread(port_.get(), &value, 1, static_cast<off_t>(port & 0xffff)), 1);
    }
    int write8(unsigned port, std::uint8_t value) override {
        return errorOf(pwrite(port_.get(), &value, 1, static_cast<off_t>(port & 0xffff)), 1);
    }
    int readMemory16(unsigned long address, std::uint16_t& value) override {
        // A failed open leaves -1 behind, so the next request tries again.
        if (memory_.get() < 0) {
            memory_.reset(::open(memoryDevice_.c_str(), O_RDONLY | O_CLOEXEC));
            if (memory_.get() < 0)
                return errno;
        }
        std::uint8_t bytes[2] = {};
        if (const int error = errorOf(pread(memory_.get(), bytes, 2, static_cast<off_t>(address)), 2))
            return error;
        // Low byte first: 0x34, 0x12 gives 0x1234. On an error value stays untouched.
        value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
        return 0;
    }
    int reachesPort(unsigned port, bool& reached) override {
        reached = port <= 0xffff;
        return 0;
    }

private:
    FileDescriptor port_;
    FileDescriptor memory_;
    std::string memoryDevice_;
};

KernelPortDriver kernelDriver;
std::atomic<PortDriver*> currentDriver{&kernelDriver};

} // namespace

int PortDriverDevice::readBlock(unsigned port, std::uint8_t* data, int count) {
    // Stops at the first error; bytes already read stay in data, and their number is not reported.
    for (int i = 0; i < count; ++i)
        if (const int error = read8(port, data[i]))
            return error;
    return 0;
}

int PortDriverDevice::writeBlock(unsigned port, const std::uint8_t* data, int count) {
    // Bytes sent before an error cannot be taken back, so repeating the block would send them
    // twice.
    for (int i = 0; i < count; ++i)
        if (const int error = write8(port, data[i]))
            return error;
    return 0;
}

KernelPortDriver::KernelPortDriver(std::string portDevice, std::string memoryDevice)
    : portDevice_(std::move(portDevice)), memoryDevice_(std::move(memoryDevice)) {}

std::unique_ptr<PortDriverDevice> KernelPortDriver::open(const std::string&, int& error) {
    const int fd = ::open(portDevice_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::make_unique<KernelPortDevice>(fd, memoryDevice_);
}

void setPortDriver(PortDriver* driver) {
    currentDriver = driver ? driver : &kernelDriver;
}

PortDriver& portDriver() {
    return *currentDriver.load();
}

} // namespace plat
