#pragma once
// I/O ports through the kernel's port driver instead of direct processor instructions: single
// ports, blocks of bytes at one port, words of device memory.
#include "platform/PortDriver.h"

#include <memory>

enum WRT_DRIVER_TYPE : int { WRT_DRIVER_STANDARD = 0 };

class TIOPort {
public:
    static constexpr unsigned kMaxDeviceNumber = 15;
    // Bytes carried by one block request.
    static constexpr int kBlockSize = 100;

    TIOPort();
    virtual ~TIOPort();
    TIOPort(const TIOPort&) = delete;
    TIOPort& operator=(const TIOPort&) = delete;

    // expectedPort 0 skips the check of the driver's configured port.
    void OpenDriver(unsigned int expectedPort, unsigned int deviceNumber, WRT_DRIVER_TYPE driverType);
    void vCloseDevice();

    void outportb(unsigned int port, unsigned char value);
    unsigned char inportb(unsigned int port);
    void outportn(unsigned int port, unsigned char* data, int count);
    void inportn(unsigned int port, unsigned char* data, int count);
    unsigned short GetMemW(int address);

    bool bIsOpened() const { return bOpened; }
    unsigned long ulGetBytesReturned() const { return ulBytesReturned; }
    WRT_DRIVER_TYPE GetDriverType() const { return driverType; }
    unsigned int uiGetDeviceNumber() const { return uiDeviceNumber; }

private:
    std::unique_ptr<plat::PortDriverDevice> device; // null when closed
    unsigned long ulBytesReturned = 0;
    bool bOpened = false;
    WRT_DRIVER_TYPE driverType = WRT_DRIVER_STANDARD;
    unsigned int uiDeviceNumber = 0;
};
