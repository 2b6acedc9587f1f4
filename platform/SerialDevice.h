#pragma once
// A serial device over POSIX termios, with the operations the serial port class needs: control
// block, time-outs, queues, purge, break, escape functions, modem status and the wait for a
// received character. Every operation returns 0 on success or the errno value of the failure.
// Modem-line and break requests that a device (a pseudo-terminal) does not support succeed
// without effect. Reads and writes may run on two threads at once.
#include "platform/SerialTypes.h"

#include <atomic>
#include <mutex>
#include <string>

namespace plat {

// Where the device of a port name came from.
enum class SerialDeviceSource {
    kName,    // the name is the device path itself
    kSetting, // the environment setting LX_COM<n>
    kProgram, // setSerialDevicePath of this process
    kDefault, // /dev/ttyS<n-1>, nothing else named a device
};

struct SerialDeviceChoice {
    std::string path;
    SerialDeviceSource source = SerialDeviceSource::kName;
    int comNumber = 0; // n of a "COM<n>" name, 0 for any other name
    // For messages: "device from the setting LX_COM1", "device is the default of COM2 (the setting
    // LX_COM2 is not set)", "device set by the program for COM7", "device named by the port name".
    std::string describe() const;
};

// Device of a port name: "COM<n>" (any case) maps to the environment setting LX_COM<n> when set
// and not empty, else to the path given with setSerialDevicePath, else to /dev/ttyS<n-1>. Any
// other name is the path itself.
SerialDeviceChoice chooseSerialDevice(const std::string& name);
std::string serialDevicePath(const std::string& name);
// Names the device of COM<comNumber> for this process; an empty path removes the entry.
void setSerialDevicePath(int comNumber, const std::string& path);

class SerialDevice {
public:
    SerialDevice();
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens a terminal device for exclusive use in raw mode (EBUSY when another user holds it,
    // ENOTTY for a file that is no terminal, ENODEV for a legacy serial port node /dev/ttyS<n>
    // without a UART behind it, as the kernel keeps for the ports of a machine that has none). With the
    // environment setting LX_COM_SHARED=1 the device is opened shared: other processes with the same setting
    // may open it too.
    int open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // Opened shared with other processes (LX_COM_SHARED=1).
    bool isShared() const { return shared_; }

    // The control block as the kernel keeps it, completed by the fields termios has no place for.
    // A pseudo-terminal keeps no data bits and no parity: those are reported as last set.
    int getState(DCB& dcb);
    int setState(const DCB& dcb);
    int getTimeouts(COMMTIMEOUTS& timeouts);
    int setTimeouts(const COMMTIMEOUTS& timeouts);
    int setQueueSizes(unsigned long input, unsigned long output);
    int purge(unsigned long flags);
    // Error flags (always 0 here: the line errors are not reported by termios) and queue status.
    // Fails with EIO when the far end has hung up and no bytes are left to read.
    int clearError(unsigned long& errors, COMSTAT* status);
    int setBreak(bool on);
    int escape(unsigned long function);
    int modemStatus(unsigned long& status);
    int properties(COMMPROP& properties);
    int transmitChar(char c);
    int inputQueue(int& count);

    // Event mask of the received-character wait. Changing it completes a pending wait.
    int setEventMask(unsigned long mask);
    unsigned long eventMask() const { return eventMask_.load(); }
    // Waits for a received character at most timeoutMs (-1: no limit). 0 with events = kEvRxChar
    // when bytes are waiting, with events = 0 when the mask was changed or does not hold kEvRxChar;
    // ETIMEDOUT when nothing came; EIO when the far end has hung up.
    int waitEvent(int timeoutMs, unsigned long& events);

    // Reads up to count bytes with the read time-outs; done holds the bytes read, also on failure.
    int read(unsigned char* buffer, int count, int& done);
    // Writes count bytes with the write time-outs; a time-out ends it with fewer bytes done.
    int write(const unsigned char* buffer, int count, int& done);
    // Waits until at least count bytes are queued on the device, timeoutMs at most; available
    // holds the bytes queued. Ends early with EIO when the far end hangs up.
    int waitForInput(int count, int timeoutMs, int& available);
    // Waits at most timeoutMs until the device is readable: 0 readable, ETIMEDOUT, or EIO when the
    // far end has hung up and nothing is left to read. One system call while nothing happens.
    int waitReadable(int timeoutMs);

private:
    int applyState(const DCB& dcb);
    int modemLines(unsigned long request, int bits);
    int hungUp();

    int fd_ = -1;
    bool pseudoTerminal_ = false;
    bool shared_ = false;
    int wakeFd_ = -1;
    std::atomic<unsigned long> eventMask_{0};
    std::mutex stateMutex_;
    DCB dcb_{};
    COMMTIMEOUTS timeouts_{};
    unsigned long inputQueueSize_ = 4096;
    unsigned long outputQueueSize_ = 4096;
};

} // namespace plat
