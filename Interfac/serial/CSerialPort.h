#pragma once
// The serial line: a port transfer over a serial device. "COM<n>" names resolve through
// plat::serialDevicePath (LX_COM<n>, then plat::setSerialDevicePath, then /dev/ttyS<n-1>); any
// other name is the device path. Nothing throws: operations return the success flag or a byte
// count and keep the errno value of the latest failing call as the last error (0 when none).
// A port whose device could not be opened is invalid and every call on it fails cleanly.
#include "Interfac/serial/CPortTransfer.h"
#include "platform/SerialDevice.h"

class CSerialPort : public CPortTransfer {
public:
    // Opens the device and applies the port defaults (19200 baud, 8N1, flow control flags 3, time-outs)
    // and purges it. A line opened shared (LX_COM_SHARED=1) keeps the rate, framing, flow control
    // and queues that the other processes use until its user sets its own.
    explicit CSerialPort(const char* name);
    ~CSerialPort() override;

    // True when the device is open and the last error is 0.
    bool IsValid() override;
    int GetLastError() override;
    int WaitEvent() override;
    // The event mask of the wait (1: a character was received); 0 when the wait was ended by a
    // mask change, found nothing (without blocking) or the far end hung up.
    int CheckForEvent(int block) override;
    // Bytes read. With wait 0 only what is queued already; otherwise count bytes or what came
    // until the read time-outs expired (default 100 ms).
    int ReadBlock(unsigned char* buffer, int count, int wait) override;
    // Bytes written within the write time-outs (default 1000 ms).
    int WriteBlock(unsigned char* data, int count, int unused) override;
    // Ends the receiver thread by clearing the event mask, waits for it, restores the mask.
    int StopThread() override;
    int ResetError() override { return ClearBreak(); }
    void vSetUserTag(unsigned int) override {}
    virtual int ProcessData(char*, int) { return 0; }

    using CPortTransfer::ReadBlock;
    using CPortTransfer::WriteBlock;

    // Waits until count bytes can be read, at most timeoutMs, and returns how many can: from the
    // receive FIFO while the receiver thread runs, else from the device's input queue. Ends early
    // when the far end hangs up (last error EIO). Drivers call it instead of sleeping and retrying.
    int WaitForData(int count, int timeoutMs);
    // Opened shared with other processes (LX_COM_SHARED=1): purges outside an exchange would
    // throw away their bytes in flight.
    bool bIsShared() const { return device_.isShared(); }

    // Configuration. Each clears the last error first and returns the success flag. A setting the
    // device has already is not written again.
    // Any rate from 1 up; a rate the device does not take (it keeps another) fails with EINVAL and
    // changes nothing.
    int SetBaudRate(int baud);
    // Parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0 one, 1 one and a half, 2 two.
    int SetParityDataStop(int parity, int dataBits, int stopBits);
    // Flags: 1 DSR flow control with DTR handshake, 2 CTS flow control with RTS handshake,
    // 16 XON/XOFF in both directions.
    int SetFlowControl(int flags, int xonLimit, int xoffLimit, char xonChar, char xoffChar);
    int SetBufferSizes(int input, int output);
    int SetupComm(unsigned long input, unsigned long output);
    int SetReadTimeouts(int interval, int multiplier, int constant);
    int SetWriteTimeouts(int multiplier, int constant);
    // Line-status/modem-status escape insertion: only 0 (off) is supported.
    int LSRMST_INSERT(unsigned char escape);

    int ClearBreak();
    int SetCommBreak();
    int GetCommConfig(COMMCONFIG* config, unsigned long* size);
    int SetCommConfig(COMMCONFIG* config, unsigned long size);
    int GetCommMask(unsigned long* mask);
    int SetCommMask(unsigned long mask);
    int GetCommModemStatus(unsigned long* status);
    int GetCommProperties(COMMPROP* properties);
    // Flags 1 abort output, 2 abort input, 4 clear output, 8 clear input.
    int PurgeComm(unsigned long flags);
    int TransmitCommChar(char c);
    int GetCommTimeouts(COMMTIMEOUTS* timeouts);
    int SetCommTimeouts(COMMTIMEOUTS* timeouts);
    int GetCommState(DCB* dcb);
    int SetCommState(DCB* dcb);
    int ClearError(COMSTAT* status, unsigned long* errors);
    // Refused (0, last error untouched) for the line functions while DTR is in handshake mode
    // or RTS is not disabled.
    int EscapeCommFunction(unsigned long function);
    void clearError();
    // Reads and discards what the device has queued.
    void ClearBuffer();

    // The device path the name resolved to, and where it came from.
    const std::string& sGetDevicePath() const { return deviceChoice_.path; }
    const plat::SerialDeviceChoice& GetDeviceChoice() const { return deviceChoice_; }
    // The device opened (a later failing call leaves it open but makes the port invalid).
    bool bIsOpen() const { return device_.isOpen(); }

    static constexpr std::size_t kMaxDevicePath = 259;

private:
    int record(int error);
    template <typename Change> int changeState(Change change);

    plat::SerialDevice device_;
    std::atomic<unsigned long> commErrors_{0};
    std::atomic<unsigned long> eventMask_{0};
    plat::SerialDeviceChoice deviceChoice_;
};
