#include "platform/SerialDevice.h"

#include <algorithm>
#include <asm/termbits.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex& pathMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<int, std::string>& configuredPaths() {
    static std::map<int, std::string> paths;
    return paths;
}

// The number of a "COM<n>" name, or 0 when the name is something else.
int comNumber(const std::string& name) {
    if (name.size() < 4)
        return 0;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return 0;
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || number > 99999)
            return 0;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

struct BaudEntry {
    std::uint32_t baud;
    unsigned code;
};

// The rates with a code of their own; any other rate is set as an arbitrary rate (BOTHER).
constexpr BaudEntry kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

unsigned baudCode(std::uint32_t baud) {
    for (const auto& entry : kBaudRates)
        if (entry.baud == baud)
            return entry.code;
    return BOTHER;
}

// Output and input rate in the kernel's record.
void setSpeed(termios2& tio, std::uint32_t baud) {
    const unsigned code = baudCode(baud);
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= code | (code << IBSHIFT);
    tio.c_ospeed = baud;
    tio.c_ispeed = baud;
}

// A device that cannot run at a rate keeps another one (its old rate, or the nearest it can make):
// off by more than the 2 % an asynchronous line tolerates, the rate counts as refused.
bool speedTaken(std::uint32_t asked, std::uint32_t kept) {
    const std::uint64_t difference = asked > kept ? asked - kept : kept - asked;
    return difference * 50 <= asked;
}

int getAttributes(int fd, termios2& tio) {
    tio = termios2{};
    return ::ioctl(fd, TCGETS2, &tio) == 0 ? 0 : errno;
}

bool sameAttributes(const termios2& a, const termios2& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_ispeed == b.c_ispeed && a.c_ospeed == b.c_ospeed &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Writes the record unless the device has exactly these settings already: a line shared with
// other processes is not disturbed by settings that change nothing.
int setAttributes(int fd, const termios2& tio) {
    termios2 current{};
    if (getAttributes(fd, current) == 0 && sameAttributes(current, tio))
        return 0;
    return ::ioctl(fd, TCSETS2, &tio) == 0 ? 0 : errno;
}

// Bytes pass unchanged: no line editing, echo, signals or character translation. Rate, framing
// and flow control are left to the port's settings.
void makeRaw(termios2& tio) {
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
}

// Requests a device without modem lines or break does not know: not an error.
bool unsupported(int error) {
    return error == ENOTTY || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Unix98 pseudo-terminal slaves: the kernel keeps neither data bits nor parity for them.
constexpr unsigned kFirstPtySlaveMajor = 136, kLastPtySlaveMajor = 143;

bool isPseudoTerminal(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    const unsigned deviceMajor = major(info.st_rdev);
    return deviceMajor >= kFirstPtySlaveMajor && deviceMajor <= kLastPtySlaveMajor;
}

// The ports of the kernel's 8250 driver (/dev/ttyS<n>: major 4, minors from 64), which keeps its
// nodes without hardware. Other drivers (USB adapters among them) leave the UART type of
// TIOCGSERIAL unknown for ports that exist, so only these are asked.
constexpr unsigned kLegacySerialMajor = 4, kFirstLegacySerialMinor = 64;

bool isLegacySerialPort(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) == kLegacySerialMajor &&
           minor(info.st_rdev) >= kFirstLegacySerialMinor;
}

// Milliseconds left until a deadline, rounded up; -1 without deadline.
int msLeft(const Clock::time_point* deadline) {
    if (!deadline)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

} // namespace

std::string SerialDeviceChoice::describe() const {
    const std::string port = "COM" + std::to_string(comNumber);
    switch (source) {
    case SerialDeviceSource::kSetting:
        return "device from the setting LX_" + port;
    case SerialDeviceSource::kProgram:
        return "device set by the program for " + port;
    case SerialDeviceSource::kDefault:
        return "device is the default of " + port + " (the setting LX_" + port + " is not set)";
    case SerialDeviceSource::kName:
        break;
    }
    return "device named by the port name";
}

SerialDeviceChoice chooseSerialDevice(const std::string& name) {
    SerialDeviceChoice choice;
    choice.path = name;
    const int number = comNumber(name);
    if (number <= 0)
        return choice;
    choice.comNumber = number;
    const std::string variable = "LX_COM" + std::to_string(number);
    if (const char* value = std::getenv(variable.c_str()); value && *value) {
        choice.path = value;
        choice.source = SerialDeviceSource::kSetting;
        return choice;
    }
    {
        std::lock_guard<std::mutex> lock(pathMutex());
        auto found = configuredPaths().find(number);
        if (found != configuredPaths().end()) {
            choice.path = found->second;
            choice.source = SerialDeviceSource::kProgram;
            return choice;
        }
    }
    choice.path = "/dev/ttyS" + std::to_string(number - 1);
    choice.source = SerialDeviceSource::kDefault;
    return choice;
}

std::string serialDevicePath(const std::string& name) {
    return chooseSerialDevice(name).path;
}

void setSerialDevicePath(int comNumber, const std::string& path) {
    std::lock_guard<std::mutex> lock(pathMutex());
    if (path.empty())
        configuredPaths().erase(comNumber);
    else
        configuredPaths()[comNumber] = path;
}

SerialDevice::SerialDevice() = default;

SerialDevice::~SerialDevice() {
    close();
}

int SerialDevice::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    auto fail = [fd](int error) {
        ::close(fd);
        return error;
    };
    if (!::isatty(fd))
        return fail(ENOTTY);
    // The kernel keeps nodes of the legacy serial ports whether a UART answers there or not; one
    // without is reported as no device instead of a line that never answers.
    if (isLegacySerialPort(fd))
        if (serial_struct info{}; ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN)
            return fail(ENODEV);
    // LX_COM_SHARED=1 lets processes that all ask for it share the line; an exclusive user and
    // a sharing one still exclude each other.
    const char* sharedSetting = std::getenv("LX_COM_SHARED");
    const bool shared = sharedSetting && std::string(sharedSetting) == "1";
    if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    // Raw bytes; the line's rate and framing stay as they are until the owner sets its own.
    termios2 tio{};
    if (const int error = getAttributes(fd, tio); error != 0)
        return fail(error);
    makeRaw(tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (const int error = setAttributes(fd, tio); error != 0)
        return fail(error);
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0)
        return fail(errno);
    if (!shared)
        ::ioctl(fd, TIOCEXCL);
    fd_ = fd;
    wakeFd_ = wake;
    shared_ = shared;
    pseudoTerminal_ = isPseudoTerminal(fd);
    eventMask_ = 0;
    timeouts_ = {};
    dcb_ = {};
    dcb_.fBinary = 1;
    dcb_.fDtrControl = kDtrControlEnable;
    dcb_.fRtsControl = kRtsControlEnable;
    dcb_.XonChar = 0x11;
    dcb_.XoffChar = 0x13;
    return 0;
}

void SerialDevice::close() {
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
        shared_ = false;
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

int SerialDevice::getState(DCB& dcb) {
    if (fd_ < 0)
        return EBADF;
    termios2 tio{};
    if (const int error = getAttributes(fd_, tio); error != 0)
        return error;
    std::lock_guard<std::mutex> lock(stateMutex_);
    dcb = dcb_;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = tio.c_ospeed;
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    if (!(tio.c_cflag & PARENB))
        dcb.Parity = kNoParity;
    else if (tio.c_cflag & CMSPAR)
        dcb.Parity = (tio.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
    else
        dcb.Parity = (tio.c_cflag & PARODD) ? kOddParity : kEvenParity;
    if (!(tio.c_cflag & CSTOPB))
        dcb.StopBits = kOneStopBit;
    else
        dcb.StopBits = dcb_.StopBits == kOne5StopBits ? kOne5StopBits : kTwoStopBits;
    if (pseudoTerminal_) {
        // Forced to 8 bits without parity by the kernel: report what was asked for.
        dcb.ByteSize = dcb_.ByteSize ? dcb_.ByteSize : dcb.ByteSize;
        dcb.Parity = dcb_.Parity;
    }
    // The parity check as set: the kernel's input check (INPCK) is on only with a parity.
    dcb.fParity = dcb_.fParity;
    dcb.fOutxCtsFlow = (tio.c_cflag & CRTSCTS) ? 1 : 0;
    if (tio.c_cflag & CRTSCTS)
        dcb.fRtsControl = kRtsControlHandshake;
    else if (dcb.fRtsControl == kRtsControlHandshake)
        dcb.fRtsControl = kRtsControlEnable;
    dcb.fOutX = (tio.c_iflag & IXON) ? 1 : 0;
    dcb.fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
    dcb.XonChar = static_cast<char>(tio.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
    return 0;
}

int SerialDevice::setState(const DCB& dcb) {
    if (fd_ < 0)
        return EBADF;
    // Rate 0 would hang the line up; rates beyond an int are no rates a caller can ask for.
    if (dcb.BaudRate == 0 || dcb.BaudRate > 0x7FFFFFFFu || dcb.ByteSize < 5 || dcb.ByteSize > 8 ||
        dcb.Parity > kSpaceParity || dcb.StopBits > kTwoStopBits)
        return EINVAL;
    termios2 old{};
    if (const int error = getAttributes(fd_, old); error != 0)
        return error;
    termios2 tio = old;
    setSpeed(tio, dcb.BaudRate);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[dcb.ByteSize - 5] | CLOCAL | CREAD;
    switch (dcb.Parity) {
    case kOddParity:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case kEvenParity:
        tio.c_cflag |= PARENB;
        break;
    case kMarkParity:
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case kSpaceParity:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    // One and a half stop bits have no setting of their own here: sent as two.
    if (dcb.StopBits != kOneStopBit)
        tio.c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == kRtsControlHandshake)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(INPCK | IGNPAR | PARMRK | ISTRIP | IXON | IXOFF | IXANY);
    if (dcb.fParity && dcb.Parity != kNoParity)
        tio.c_iflag |= INPCK;
    if (dcb.fOutX)
        tio.c_iflag |= IXON;
    if (dcb.fInX)
        tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    if (const int error = setAttributes(fd_, tio); error != 0)
        return error;
    // A device that keeps another rate than the one asked for refuses it: nothing stays changed.
    termios2 now{};
    if (getAttributes(fd_, now) == 0 && !speedTaken(dcb.BaudRate, now.c_ospeed)) {
        setAttributes(fd_, old);
        return EINVAL;
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        dcb_ = dcb;
    }
    // Lines in handshake mode stay asserted; the kernel has no DSR/DTR handshake.
    const int dtr = modemLines(dcb.fDtrControl == kDtrControlDisable ? TIOCMBIC : TIOCMBIS, TIOCM_DTR);
    if (dtr != 0)
        return dtr;
    if (dcb.fRtsControl != kRtsControlHandshake)
        return modemLines(dcb.fRtsControl == kRtsControlDisable ? TIOCMBIC : TIOCMBIS, TIOCM_RTS);
    return 0;
}

int SerialDevice::modemLines(unsigned long request, int bits) {
    // A line already in that state is left alone.
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) == 0 && ((lines & bits) != 0) == (request == TIOCMBIS))
        return 0;
    if (::ioctl(fd_, request, &bits) == 0)
        return 0;
    return unsupported(errno) ? 0 : errno;
}

int SerialDevice::getTimeouts(COMMTIMEOUTS& timeouts) {
    if (fd_ < 0)
        return EBADF;
    std::lock_guard<std::mutex> lock(stateMutex_);
    timeouts = timeouts_;
    return 0;
}

int SerialDevice::setTimeouts(const COMMTIMEOUTS& timeouts) {
    if (fd_ < 0)
        return EBADF;
    std::lock_guard<std::mutex> lock(stateMutex_);
    timeouts_ = timeouts;
    return 0;
}

int SerialDevice::setQueueSizes(unsigned long input, unsigned long output) {
    if (fd_ < 0)
        return EBADF;
    // The kernel's queues have a fixed size; the values are kept for the properties.
    inputQueueSize_ = input;
    outputQueueSize_ = output;
    return 0;
}

int SerialDevice::purge(unsigned long flags) {
    if (fd_ < 0)
        return EBADF;
    const bool tx = flags & (kPurgeTxAbort | kPurgeTxClear);
    const bool rx = flags & (kPurgeRxAbort | kPurgeRxClear);
    if (!tx && !rx)
        return 0;
    if (::ioctl(fd_, TCFLSH, tx && rx ? TCIOFLUSH : (tx ? TCOFLUSH : TCIFLUSH)) != 0)
        return errno;
    return 0;
}

int SerialDevice::inputQueue(int& count) {
    count = 0;
    if (fd_ < 0)
        return EBADF;
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0)
        return errno;
    count = queued;
    return 0;
}

int SerialDevice::hungUp() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        int queued = 0;
        if (::ioctl(fd_, FIONREAD, &queued) != 0 || queued == 0)
            return EIO;
    }
    return 0;
}

int SerialDevice::clearError(unsigned long& errors, COMSTAT* status) {
    errors = 0;
    if (fd_ < 0)
        return EBADF;
    int queued = 0;
    if (int error = inputQueue(queued); error != 0)
        return error;
    if (queued == 0)
        if (int error = hungUp(); error != 0)
            return error;
    if (status) {
        *status = COMSTAT{};
        status->cbInQue = static_cast<std::uint32_t>(queued);
        int pending = 0;
        if (::ioctl(fd_, TIOCOUTQ, &pending) == 0)
            status->cbOutQue = static_cast<std::uint32_t>(pending);
    }
    return 0;
}

int SerialDevice::setBreak(bool on) {
    if (fd_ < 0)
        return EBADF;
    if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0)
        return 0;
    return unsupported(errno) ? 0 : errno;
}

int SerialDevice::escape(unsigned long function) {
    if (fd_ < 0)
        return EBADF;
    switch (function) {
    case kSetXoff:
        return ::ioctl(fd_, TCXONC, TCIOFF) == 0 ? 0 : errno;
    case kSetXon:
        return ::ioctl(fd_, TCXONC, TCION) == 0 ? 0 : errno;
    case kSetRts:
        return modemLines(TIOCMBIS, TIOCM_RTS);
    case kClrRts:
        return modemLines(TIOCMBIC, TIOCM_RTS);
    case kSetDtr:
        return modemLines(TIOCMBIS, TIOCM_DTR);
    case kClrDtr:
        return modemLines(TIOCMBIC, TIOCM_DTR);
    case kSetBreak:
        return setBreak(true);
    case kClrBreak:
        return setBreak(false);
    default:
        return EINVAL;
    }
}

int SerialDevice::modemStatus(unsigned long& status) {
    status = 0;
    if (fd_ < 0)
        return EBADF;
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0)
        return unsupported(errno) ? 0 : errno;
    if (lines & TIOCM_CTS)
        status |= kMsCtsOn;
    if (lines & TIOCM_DSR)
        status |= kMsDsrOn;
    if (lines & TIOCM_RNG)
        status |= kMsRingOn;
    if (lines & TIOCM_CAR)
        status |= kMsRlsdOn;
    return 0;
}

int SerialDevice::properties(COMMPROP& properties) {
    if (fd_ < 0)
        return EBADF;
    properties = COMMPROP{};
    properties.wPacketLength = sizeof(COMMPROP);
    properties.wPacketVersion = 2;
    properties.dwServiceMask = 1;
    properties.dwMaxBaud = kBaudRates[std::size(kBaudRates) - 1].baud;
    properties.dwSettableBaud = 0xFFFFFFFFu;
    properties.wSettableData = 0x0F;         // 5 to 8 data bits
    properties.wSettableStopParity = 0x1F07; // one, one and a half, two stop bits; all parities
    properties.dwCurrentRxQueue = static_cast<std::uint32_t>(inputQueueSize_);
    properties.dwCurrentTxQueue = static_cast<std::uint32_t>(outputQueueSize_);
    return 0;
}

int SerialDevice::transmitChar(char c) {
    int done = 0;
    const unsigned char byte = static_cast<unsigned char>(c);
    return write(&byte, 1, done);
}

int SerialDevice::setEventMask(unsigned long mask) {
    if (fd_ < 0)
        return EBADF;
    eventMask_ = mask;
    std::uint64_t value = 0;
    if (mask & kEvRxChar) {
        // A stale completion of an earlier mask change must not end the next wait.
        while (::read(wakeFd_, &value, sizeof value) > 0) {
        }
    } else {
        value = 1;
        if (::write(wakeFd_, &value, sizeof value) < 0 && errno != EAGAIN)
            return errno;
    }
    return 0;
}

int SerialDevice::waitEvent(int timeoutMs, unsigned long& events) {
    events = 0;
    if (fd_ < 0)
        return EBADF;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (!(eventMask_ & kEvRxChar))
            return 0;
        pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int ready;
        do
            ready = ::poll(p, 2, timeoutMs < 0 ? -1 : msLeft(&deadline));
        while (ready < 0 && errno == EINTR);
        if (ready < 0)
            return errno;
        if (ready == 0)
            return ETIMEDOUT;
        if (p[1].revents & POLLIN) {
            std::uint64_t value = 0;
            while (::read(wakeFd_, &value, sizeof value) > 0) {
            }
            if (!(eventMask_ & kEvRxChar))
                return 0;
        }
        int queued = 0;
        inputQueue(queued);
        if (queued > 0) {
            events = kEvRxChar;
            return 0;
        }
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return EIO;
        // Another reader took the bytes first: wait on, within the same time.
        if (timeoutMs >= 0 && msLeft(&deadline) == 0)
            return ETIMEDOUT;
    }
}

int SerialDevice::read(unsigned char* buffer, int count, int& done) {
    done = 0;
    if (fd_ < 0)
        return EBADF;
    if (count <= 0)
        return 0;
    COMMTIMEOUTS t;
    getTimeouts(t);
    const bool atOnce = t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 &&
                        t.ReadTotalTimeoutConstant == 0;
    const bool firstByteEnds =
        t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == kMaxDword;
    const bool intervalActive = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxDword;
    Clock::time_point total;
    const bool hasTotal = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
    if (hasTotal) {
        const long long ms = firstByteEnds ? t.ReadTotalTimeoutConstant
                                           : static_cast<long long>(t.ReadTotalTimeoutMultiplier) * count +
                                                 t.ReadTotalTimeoutConstant;
        total = Clock::now() + std::chrono::milliseconds(ms);
    }
    Clock::time_point lastByte;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer + done, static_cast<std::size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            lastByte = Clock::now();
            if (done == count || firstByteEnds)
                return 0;
            continue;
        }
        if (n == 0)
            return EIO; // the far end has hung up
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return errno;
        if (atOnce)
            return 0;
        Clock::time_point deadline = hasTotal ? total : Clock::time_point::max();
        if (intervalActive && done > 0)
            deadline = std::min(deadline, lastByte + std::chrono::milliseconds(t.ReadIntervalTimeout));
        const bool limited = deadline != Clock::time_point::max();
        const int wait = limited ? msLeft(&deadline) : -1;
        if (limited && wait == 0)
            return 0;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR)
            return errno;
    }
}

int SerialDevice::write(const unsigned char* buffer, int count, int& done) {
    done = 0;
    if (fd_ < 0)
        return EBADF;
    if (count <= 0)
        return 0;
    COMMTIMEOUTS t;
    getTimeouts(t);
    const bool hasTotal = t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0;
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::milliseconds(static_cast<long long>(t.WriteTotalTimeoutMultiplier) * count +
                                  t.WriteTotalTimeoutConstant);
    for (;;) {
        const ssize_t n = ::write(fd_, buffer + done, static_cast<std::size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            if (done == count)
                return 0;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return errno;
        const int wait = hasTotal ? msLeft(&deadline) : -1;
        if (wait == 0)
            return 0;
        pollfd p{fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR)
            return errno;
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT))
            return EIO;
    }
}

int SerialDevice::waitForInput(int count, int timeoutMs, int& available) {
    available = 0;
    if (fd_ < 0)
        return EBADF;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (int error = inputQueue(available); error != 0)
            return error;
        if (available >= count)
            return 0;
        if (available == 0)
            if (int error = hungUp(); error != 0)
                return error;
        const int wait = msLeft(&deadline);
        if (wait == 0)
            return 0;
        if (available == 0) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, wait);
        } else {
            // Some bytes are there and the device cannot be asked to wake at a count: nap briefly.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

int SerialDevice::waitReadable(int timeoutMs) {
    if (fd_ < 0)
        return EBADF;
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&p, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return errno;
    if (ready == 0)
        return ETIMEDOUT;
    // A hung-up line stays readable: it counts as readable only while bytes are left.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        int queued = 0;
        return inputQueue(queued) == 0 && queued > 0 ? 0 : EIO;
    }
    return 0;
}

} // namespace plat
