/*
 * Turns port and memory accesses into requests to a kernel driver device. OpenDriver has to
 * succeed first, since the other requests go through the device pointer it sets. A nonzero result
 * from a read or write request is thrown as lx::error with a code for the direction, and a closed
 * port is reported the same way. After a successful request ulBytesReturned holds the number of
 * bytes read, or 0 for a write.
 */
#include "Interfac/lpt/TIOPort.h"

#include "services/lxguard.h"

#include <algorithm>
#include <cerrno>
#include <string>

namespace {
constexpr const char* kUnit = "TIOPort";

constexpr unsigned long kErrRead = 0xe9028001;
constexpr unsigned long kErrWrite = 0xe9028002;
constexpr unsigned long kErrNoPort = 0xe9028003;
constexpr unsigned long kErrDriver = 0xe9028004;

// A request on a closed port fails like one on an invalid handle.
constexpr int kClosedError = EBADF;
} // namespace

TIOPort::TIOPort() = default;

TIOPort::~TIOPort() = default;

// Replaces any open device by a new one. The number is checked before the old device is closed, so
// a value above 15 leaves the current connection untouched; later failures leave the port closed.
// bOpened is set last, after each check has passed.
void TIOPort::OpenDriver(unsigned int expectedPort, unsigned int deviceNumber, WRT_DRIVER_TYPE type) {
    LX_GUARDED({
        if (deviceNumber > kMaxDeviceNumber)
            throw lx::error(kErrDriver, kUnit, __LINE__, "WintRT: ungültige Devicenummer");
        vCloseDevice();
        uiDeviceNumber = deviceNumber;
        if (type == WRT_DRIVER_STANDARD) {
            int error = 0;
            const std::string number = std::to_string(deviceNumber);
            // Two device names are tried in turn with the same number appended; the second, for
            // example WRTdev3, is used only if the first can't be opened. Any other driver type
            // tries no name and ends in the load error below.
            device = plat::portDriver().open("ZORUZER" + number, error);
            if (!device)
                device = plat::portDriver().open("WRTdev" + number, error);
        }
        if (!device)
            throw lx::error(kErrDriver, kUnit, __LINE__, "WintRT: Fehler beim Laden des Treibers");
        if (expectedPort != 0) {
            bool reached = false;
            // A failed query and a port the driver doesn't reach are separate errors, kErrDriver
            // and kErrNoPort. Both drop the device before throwing.
            if (device->reachesPort(expectedPort, reached) != 0) {
                device.reset();
                throw lx::error(kErrDriver, kUnit, __LINE__, "Allgemeiner WinRT-Treiberfehler");
            }
            if (!reached) {
                device.reset();
                throw lx::error(kErrNoPort, kUnit, __LINE__, "WinRT: Port nicht vorhanden");
            }
        }
        bOpened = true;
        driverType = type;
    });
}

void TIOPort::vCloseDevice() {
    device.reset();
    bOpened = false;
}

void TIOPort::outportb(unsigned int port, unsigned char value) {
    LX_GUARDED({
        const int error = device ? device->write8(port, value) : kClosedError;
        if (error != 0)
            throw lx::error(kErrWrite, kUnit, __LINE__, "WinRT: Treiberfehler:  %d", error);
        ulBytesReturned = 0;
    });
}

unsigned char TIOPort::inportb(unsigned int port) {
    LX_GUARDED({
        std::uint8_t value = 0;
        const int error = device ? device->read8(port, value) : kClosedError;
        if (error != 0)
            throw lx::error(kErrRead, kUnit, __LINE__, "WinRT: Treiberfehler:  %d", error);
        ulBytesReturned = 1;
        return value;
    });
}

// Writes count bytes to the same port in requests of at most kBlockSize: 250 bytes go out as 100,
// 100 and 50. With a count of 0 or less no request is made, not even on a closed port.
void TIOPort::outportn(unsigned int port, unsigned char* data, int count) {
    LX_GUARDED({
        // Longer blocks go out in several requests rather than being cut.
        for (int done = 0; done < count;) {
            const int chunk = std::min(count - done, kBlockSize);
            const int error = device ? device->writeBlock(port, data + done, chunk) : kClosedError;
            if (error != 0)
                throw lx::error(kErrWrite, kUnit, __LINE__, "WinRT: Treiberfehler:  %d", error);
            done += chunk;
        }
        ulBytesReturned = 0;
    });
}

// Unlike outportn, this checks the device before the loop, so a closed port throws even when count
// is 0.
void TIOPort::inportn(unsigned int port, unsigned char* data, int count) {
    LX_GUARDED({
        if (!device)
            throw lx::error(kErrRead, kUnit, __LINE__, "WinRT: Treiberfehler ");
        ulBytesReturned = 0;
        for (int done = 0; done < count;) {
            const int chunk = std::min(count - done, kBlockSize);
            if (const int error = device->readBlock(port, data + done, chunk))
                throw lx::error(kErrRead, kUnit, __LINE__, "WinRT: Treiberfehler:  %d", error);
            done += chunk;
            // Updated after each request, so if the third request of a 250 byte read fails, 200
            // tells how much of data is valid.
            ulBytesReturned = static_cast<unsigned long>(done);
        }
    });
}

// The address passes through unsigned first, so one with the top bit set isn't sign-extended where
// unsigned long is wider than int.
unsigned short TIOPort::GetMemW(int address) {
    LX_GUARDED({
        if (!device)
            throw lx::error(kErrRead, kUnit, __LINE__, "WinRT: Treiberfehler ");
        std::uint16_t value = 0;
        if (const int error =
                device->readMemory16(static_cast<unsigned long>(static_cast<unsigned>(address)), value))
            throw lx::error(kErrRead, kUnit, __LINE__, "WinRT: Treiberfehler:  %d", error);
        ulBytesReturned = 2;
        return value;
    });
}
