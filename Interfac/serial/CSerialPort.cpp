/*
 * Drives a serial line through device_ and feeds the receive path of the port class. The
 * configuration calls follow one pattern: clear the last error, hand the request to device_, and
 * let record() turn its errno-style result into a 1 or 0 flag. ReadBlock and WriteBlock return
 * byte counts and leave an older last error standing when they succeed. The receiver thread arms
 * with WaitEvent, blocks in CheckForEvent and pulls bytes through ReadBlock; StopThread ends it by
 * clearing the device's event mask.
 */
#include "Interfac/serial/CSerialPort.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr int kCapacity = 8192;

} // namespace

// A name that yields no path, a path that is too long and a failed open return early with the
// error kept. The device is then closed and waitForDevice_ stays empty.
CSerialPort::CSerialPort(const char* name) : CPortTransfer(kCapacity) {
    deviceChoice_ = plat::chooseSerialDevice(name ? name : "");
    const std::string& path = deviceChoice_.path;
    if (path.empty()) {
        lastError_ = ENOENT;
        return;
    }
    if (path.size() > kMaxDevicePath) {
        lastError_ = ENAMETOOLONG;
        return;
    }
    if (const int error = device_.open(path); error != 0) {
        lastError_ = error;
        return;
    }
    // Other processes may be using a shared line: its rate, framing and flow control stay as they
    // are until the user sets its own.
    if (!device_.isShared()) {
        // Flags 3 set bits 1 and 2 but not 16, so DTR and RTS handshake are on while the XON/XOFF
        // characters 0x11 and 0x13 are stored without being used.
        SetBaudRate(19200);
        SetParityDataStop(0, 8, 0);
        SetFlowControl(3, 100, 100, 0x11, 0x13);
    }
    SetBufferSizes(8192, 8192);
    // kMaxDword passes through int as a negative number, and the cast back to 32 unsigned bits in
    // SetReadTimeouts restores it.
    SetReadTimeouts(static_cast<int>(kMaxDword), 0, 100);
    SetWriteTimeouts(0, 1000);
    LSRMST_INSERT(0);
    device_.setEventMask(kEvRxChar);
    // Translates the device's errno results into the three values WaitForData of the base expects.
    // A time-out is no failure, so it leaves the last error alone.
    waitForDevice_ = [this](int timeoutMs) {
        const int error = device_.waitReadable(timeoutMs);
        if (error == 0)
            return 1;
        if (error == ETIMEDOUT)
            return 0;
        lastError_ = error;
        return -1;
    };
    // On a line shared with other processes a purge would throw away their bytes in flight.
    if (!device_.isShared())
        device_.purge(kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear);
}

// The thread must end before the device is closed, because its loop reads from device_. The base
// destructor comes too late for that: device_ is already destroyed then. Its own StopThread call
// finds no thread left and returns.
CSerialPort::~CSerialPort() {
    if (device_.isOpen()) {
        CSerialPort::StopThread();
        if (!device_.isShared())
            device_.purge(kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear);
        device_.close();
    }
}

// Success does not reset lastError_, so callers that want a fresh verdict clear it before they
// start.
int CSerialPort::record(int error) {
    if (error != 0)
        lastError_ = error;
    return error == 0 ? 1 : 0;
}

// One failed call makes an open port invalid until a later call clears the last error.
bool CSerialPort::IsValid() {
    return device_.isOpen() && lastError_ == 0;
}

int CSerialPort::GetLastError() {
    return lastError_;
}

// Reads the current state, lets change edit it and writes it back, so fields the caller does not
// touch survive: a new baud rate keeps parity and flow control. If the read fails, nothing is
// written.
template <typename Change> int CSerialPort::changeState(Change change) {
    lastError_ = 0;
    DCB dcb{};
    int error = device_.getState(dcb);
    if (error == 0) {
        change(dcb);
        error = device_.setState(dcb);
    }
    return record(error);
}

int CSerialPort::SetBaudRate(int baud) {
    return changeState([&](DCB& dcb) { dcb.BaudRate = static_cast<std::uint32_t>(baud); });
}

int CSerialPort::SetParityDataStop(int parity, int dataBits, int stopBits) {
    return changeState([&](DCB& dcb) {
        dcb.Parity = static_cast<std::uint8_t>(parity);
        dcb.ByteSize = static_cast<std::uint8_t>(dataBits);
        dcb.StopBits = static_cast<std::uint8_t>(stopBits);
        dcb.fParity = 1;
    });
}

int CSerialPort::SetFlowControl(int flags, int xonLimit, int xoffLimit, char xonChar, char xoffChar) {
    return changeState([&](DCB& dcb) {
        const bool dsr = flags & 1, cts = flags & 2, xonXoff = flags & 16;
        dcb.fOutxDsrFlow = dsr;
        // Without handshake the line is held enabled, not disabled. EscapeCommFunction depends on
        // this: after any successful SetFlowControl, RTS is not disabled, so its line functions
        // are refused.
        dcb.fDtrControl = dsr ? kDtrControlHandshake : kDtrControlEnable;
        dcb.fOutxCtsFlow = cts;
        dcb.fRtsControl = cts ? kRtsControlHandshake : kRtsControlEnable;
        dcb.fOutX = xonXoff;
        dcb.fInX = xonXoff;
        dcb.fBinary = 1;
        dcb.fNull = 0;
        dcb.XonLim = static_cast<std::uint16_t>(xonLimit);
        dcb.XoffLim = static_cast<std::uint16_t>(xoffLimit);
        dcb.XonChar = xonChar;
        dcb.XoffChar = xoffChar;
    });
}

int CSerialPort::SetBufferSizes(int input, int output) {
    return SetupComm(static_cast<unsigned long>(input), static_cast<unsigned long>(output));
}

int CSerialPort::SetupComm(unsigned long input, unsigned long output) {
    lastError_ = 0;
    return record(device_.setQueueSizes(input, output));
}

// Read and write time-outs share one structure, so it is fetched first to keep the write half
// unchanged.
int CSerialPort::SetReadTimeouts(int interval, int multiplier, int constant) {
    lastError_ = 0;
    COMMTIMEOUTS timeouts{};
    int error = device_.getTimeouts(timeouts);
    if (error == 0) {
        timeouts.ReadIntervalTimeout = static_cast<std::uint32_t>(interval);
        timeouts.ReadTotalTimeoutMultiplier = static_cast<std::uint32_t>(multiplier);
        timeouts.ReadTotalTimeoutConstant = static_cast<std::uint32_t>(constant);
        error = device_.setTimeouts(timeouts);
    }
    return record(error);
}

int CSerialPort::SetWriteTimeouts(int multiplier, int constant) {
    lastError_ = 0;
    COMMTIMEOUTS timeouts{};
    int error = device_.getTimeouts(timeouts);
    if (error == 0) {
        // The total is multiplier times byte count plus constant, in milliseconds: 2 and 1000
        // allow 1200 ms for 100 bytes.
        timeouts.WriteTotalTimeoutMultiplier = static_cast<std::uint32_t>(multiplier);
        timeouts.WriteTotalTimeoutConstant = static_cast<std::uint32_t>(constant);
        error = device_.setTimeouts(timeouts);
    }
    return record(error);
}

int CSerialPort::LSRMST_INSERT(unsigned char escape) {
    lastError_ = 0;
    // No device call follows that could report a closed port, so it is tested here.
    if (!device_.isOpen())
        return record(EBADF);
    return record(escape == 0 ? 0 : EOPNOTSUPP);
}

int CSerialPort::ClearBreak() {
    lastError_ = 0;
    return record(device_.setBreak(false));
}

int CSerialPort::SetCommBreak() {
    lastError_ = 0;
    return record(device_.setBreak(true));
}

// size is both input and output. With a null config or too small a size the call fails with EINVAL
// but stores the size needed, so a caller can ask first and call again. If the device state cannot
// be read, config and size stay untouched.
int CSerialPort::GetCommConfig(COMMCONFIG* config, unsigned long* size) {
    lastError_ = 0;
    if (!size)
        return record(EINVAL);
    if (!config || *size < sizeof(COMMCONFIG)) {
        *size = sizeof(COMMCONFIG);
        return record(EINVAL);
    }
    DCB dcb{};
    const int error = device_.getState(dcb);
    if (error != 0)
        return record(error);
    std::memset(config, 0, sizeof(COMMCONFIG));
    config->dwSize = sizeof(COMMCONFIG);
    config->wVersion = 1;
    config->dcb = dcb;
    config->dwProviderSubType = 1; // a serial port
    *size = sizeof(COMMCONFIG);
    return 1;
}

int CSerialPort::SetCommConfig(COMMCONFIG* config, unsigned long size) {
    lastError_ = 0;
    if (!config || size < sizeof(COMMCONFIG))
        return record(EINVAL);
    // Only the dcb part is applied; the other fields of config are ignored.
    return record(device_.setState(config->dcb));
}

int CSerialPort::GetCommMask(unsigned long* mask) {
    lastError_ = 0;
    if (!mask)
        return record(EINVAL);
    if (!device_.isOpen())
        return record(EBADF);
    *mask = device_.eventMask();
    return 1;
}

// Changing the mask also ends a pending CheckForEvent wait with 0, which makes a running receiver
// loop finish.
int CSerialPort::SetCommMask(unsigned long mask) {
    lastError_ = 0;
    return record(device_.setEventMask(mask));
}

int CSerialPort::GetCommModemStatus(unsigned long* status) {
    lastError_ = 0;
    if (!status)
        return record(EINVAL);
    return record(device_.modemStatus(*status));
}

int CSerialPort::GetCommProperties(COMMPROP* properties) {
    lastError_ = 0;
    if (!properties)
        return record(EINVAL);
    return record(device_.properties(*properties));
}

// Acts on the device's queues only. Bytes already moved into the receive FIFO stay there until
// ClearFifo.
int CSerialPort::PurgeComm(unsigned long flags) {
    lastError_ = 0;
    return record(device_.purge(flags));
}

int CSerialPort::TransmitCommChar(char c) {
    lastError_ = 0;
    return record(device_.transmitChar(c));
}

int CSerialPort::GetCommTimeouts(COMMTIMEOUTS* timeouts) {
    lastError_ = 0;
    if (!timeouts)
        return record(EINVAL);
    return record(device_.getTimeouts(*timeouts));
}

int CSerialPort::SetCommTimeouts(COMMTIMEOUTS* timeouts) {
    lastError_ = 0;
    if (!timeouts)
        return record(EINVAL);
    return record(device_.setTimeouts(*timeouts));
}

int CSerialPort::GetCommState(DCB* dcb) {
    lastError_ = 0;
    if (!dcb)
        return record(EINVAL);
    // Filled in here, so the caller need not set the length.
    dcb->DCBlength = sizeof(DCB);
    return record(device_.getState(*dcb));
}

int CSerialPort::SetCommState(DCB* dcb) {
    lastError_ = 0;
    if (!dcb)
        return record(EINVAL);
    dcb->DCBlength = sizeof(DCB);
    return record(device_.setState(*dcb));
}

int CSerialPort::ClearError(COMSTAT* status, unsigned long* errors) {
    lastError_ = 0;
    unsigned long flags = 0;
    const int error = device_.clearError(flags, status);
    // The flags are kept for the port even when the call fails, while the caller's errors is
    // written only on success.
    commErrors_ = flags;
    if (error == 0 && errors)
        *errors = flags;
    return record(error);
}

int CSerialPort::EscapeCommFunction(unsigned long function) {
    lastError_ = 0;
    DCB dcb{};
    if (const int error = device_.getState(dcb); error != 0)
        return record(error);
    // Refuses codes with any of the low three bits set while handshake or an enabled RTS owns the
    // lines. Code 8 passes, since 8 & 7 is 0.
    const bool linesInUse = dcb.fDtrControl == kDtrControlHandshake || dcb.fRtsControl != kRtsControlDisable;
    if (linesInUse && (function & 7) != 0)
        return 0;
    return record(device_.escape(function));
}

// Unlike ClearError, this does not touch the device: it resets only errno and the stored last
// error.
void CSerialPort::clearError() {
    errno = 0;
    lastError_ = 0;
}

void CSerialPort::ClearBuffer() {
    if (!device_.isOpen())
        return;
    unsigned char buffer[255];
    // With wait 0 a read is cut to what is queued, so an empty queue or an error gives 0 and ends
    // the loop.
    while (ReadBlock(buffer, 255, 0) > 0) {
    }
}

// Asks the device for its queue length first, which also fetches and clears its error flags. A
// result of 0 can mean an empty queue or a failure; the last error tells them apart.
int CSerialPort::ReadBlock(unsigned char* buffer, int count, int wait) {
    if (!device_.isOpen())
        return 0;
    COMSTAT status{};
    unsigned long flags = 0;
    int error = device_.clearError(flags, &status);
    commErrors_ = flags;
    if (error != 0) {
        lastError_ = error;
        return 0;
    }
    const int queued = static_cast<int>(status.cbInQue);
    // With 30 bytes queued and 100 asked, wait 0 reads 30 at once; with wait set all 100 are
    // requested and the read time-outs decide.
    if (!wait && count > queued)
        count = queued;
    if (count <= 0 || !buffer)
        return 0;
    int done = 0;
    error = device_.read(buffer, count, done);
    if (error != 0) {
        lastError_ = error;
        device_.clearError(flags, nullptr);
        return done;
    }
    // Reached only with wait set, since count was otherwise cut to queued. A short read after a
    // time-out thus leaves the port valid.
    if (queued < count)
        clearError(); // the read had to wait for its bytes
    return done;
}

// On an error the bytes written so far are still returned, so callers compare the result with
// count.
int CSerialPort::WriteBlock(unsigned char* data, int count, int) {
    if (!device_.isOpen() || !data || count <= 0)
        return 0;
    int done = 0;
    const int error = device_.write(data, count, done);
    if (error != 0) {
        lastError_ = error;
        unsigned long flags = 0;
        device_.clearError(flags, nullptr);
    }
    return done;
}

int CSerialPort::WaitEvent() {
    lastError_ = 0;
    // Holds the events of the last wait, whereas device_.eventMask() holds the events to wait for.
    eventMask_ = 0;
    if (!device_.isOpen())
        return record(EBADF);
    // The wait itself runs in CheckForEvent; arming fails only on a device that has hung up.
    unsigned long flags = 0;
    return record(device_.clearError(flags, nullptr));
}

int CSerialPort::CheckForEvent(int block) {
    unsigned long events = 0;
    // -1 waits without limit, 0 only polls.
    const int error = device_.waitEvent(block ? -1 : 0, events);
    eventMask_ = events;
    if (error == 0)
        return static_cast<int>(events);
    if (error != ETIMEDOUT) {
        unsigned long flags = 0;
        device_.clearError(flags, nullptr);
        // Arming again records the error of a device that has hung up; the 0 returned below ends
        // the receiver loop.
        WaitEvent();
    }
    return 0;
}

int CSerialPort::StopThread() {
    if (!device_.isOpen())
        return CPortTransfer::StopThread();
    const unsigned long mask = device_.eventMask();
    // Without this the join could wait forever on a quiet line, with the thread blocked in
    // CheckForEvent. The mask is restored afterwards so that a receiver started later sees
    // characters again.
    device_.setEventMask(0);
    const int code = CPortTransfer::StopThread();
    device_.setEventMask(mask);
    return code;
}

// Hides the base method, which is not virtual: a call through a CPortTransfer pointer gets the
// base version. While the thread runs it moves bytes into the FIFO, so the device's queue alone
// would give too low a count.
int CSerialPort::WaitForData(int count, int timeoutMs) {
    if (bIsThreadRunning())
        return CPortTransfer::WaitForData(count, timeoutMs);
    int available = 0;
    const int error = device_.waitForInput(count, timeoutMs, available);
    if (error != 0)
        lastError_ = error;
    return available;
}
