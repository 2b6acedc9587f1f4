#pragma once
// Controller drivers: the abstract driver of every motor controller and the two-channel
// stepper driver. The configuration, shared channels and trigger output live in Motordrv.cpp.
#include "services/LxTime.h"
#include "services/TReportFile.h"

#include <string>
#include <vector>

class CSerialPort;
class TCANTransfer;
class CLptPin;
namespace lx {
class CfgKeyReader;
}

class TMotorDriver {
public:
    TMotorDriver();
    virtual ~TMotorDriver();
    TMotorDriver(const TMotorDriver&) = delete;
    TMotorDriver& operator=(const TMotorDriver&) = delete;

    virtual void InitInstance(char* cfgFile, int iMotorId);
    virtual void Init() {}
    virtual bool IsFlagSet(unsigned long mask) { return IsFlagSet(ulStatus, mask); }
    virtual unsigned long SetFlag(unsigned long mask) { return ulStatus |= mask; }
    virtual unsigned long ClearFlag(unsigned long mask) { return ulStatus &= ~mask; }
    virtual int SetPosA(long) { return 0; }
    virtual int SetPosB(long) { return 0; }
    virtual long GetPosA() { return 1; }
    virtual long GetPosB() { return 1; }
    virtual void WaitUntilEnd() {}
    virtual int GetErrorCode(char* text);
    virtual unsigned long GetErrorString(unsigned long code);
    virtual int GetNumberOfOutputs() { return 0; }
    virtual int GetOutputValue(int) { return 0; }
    virtual int SetOutput(int, int) { return 0; }
    virtual int GetInputStatus() { return 0; }

    static bool IsFlagSet(unsigned long value, unsigned long mask) { return (value & mask) == mask; }

    double dGetTranslation() const { return dTranslation; }
    void vSetDevice(int device);
    int iGetDevice() const { return iDevice; }
    void SetShowMessage(int show) { iShowMessage = show; }
    void SetTriggerHigh();
    void SetTriggerLow();
    bool bIsTriggerAvailable() const { return pTriggerPin != nullptr; }
    double dGetTimeOfTrigger() const { return dTimeOfTrigger; }
    double dGetTimeOfGetPosition() const { return dTimeOfGetPosition; }
    // The serial line for messages: "COM1 ('/dev/ttyS0'; device is the default of COM1 (the
    // setting LX_COM1 is not set))"; empty for a driver without one.
    std::string sDescribeSerialLine() const;
    // The driver's serial line, null for a driver without one.
    CSerialPort* pGetSerialLine() const { return pSerialPort; }

    static int InstanceCounter;
    // Read-only views of the process-wide channel registries (same index in each vector). An entry
    // lives from the first driver that names its channel to the last one that uses it; the
    // registries own the channels and are never destroyed, so late users stay safe.
    static const std::vector<CSerialPort*>& SerialPorts;
    static const std::vector<int>& SerialPortNumbers;
    static const std::vector<int>& SerialPortUsageCounts;
    static const std::vector<TCANTransfer*>& CANTransfers;
    static const std::vector<int>& CANTransferUsageCounts;

protected:
    char* pErrorText;
    int iShowMessage = 1;
    TReportFile log;
    CSerialPort* pSerialPort = nullptr;
    TCANTransfer* pCANTransfer = nullptr;
    int iTriggerActive = 0;
    int iTriggerLptPin = 9;
    int iTriggerLptPortNr = 0;
    int iTriggerPolarity = 1;
    int iTriggerLPTLibrary = 0;
    double dTriggerTimeOffset = 0;
    CLptPin* pTriggerPin = nullptr;
    double dTimeOfGetPosition = 0;
    double dTimeOfTrigger = 0;
    double dTranslation = 1.0;
    int iMotorId = -1;
    int iDevice = 0;
    unsigned long ulError = 0;
    unsigned long ulStatus = 0;
    unsigned long ulReferenceOk = 0;
    TExactDateTime clock;

    // Names the log after the driver and activates it from DEBUGLEVEL (flushing from DEBUGFLASH).
    void vOpenLog(const char* cfgFile, int motorId);

private:
    void vOpenSerialPort(const lx::CfgKeyReader& keys);
    void vOpenCANTransfer(const lx::CfgKeyReader& keys);
    void vReadTriggerKeys(const lx::CfgKeyReader& keys);
    void vReleaseChannels();
};

class TStepDriver : public TMotorDriver {
public:
    ~TStepDriver() override = default;
    void InitInstance(char* cfgFile, int iMotorId) override;
    void Init() override;
    int SetPosA(long) override { return 1; }
    int SetPosB(long) override { return 1; }
    long GetPosA() override { return 1; }
    long GetPosB() override { return 1; }

    virtual int MoveA(long steps, long speed, long minSpeed, long acceleration) = 0;
    virtual int MoveB(long steps, long speed, long minSpeed, long acceleration) = 0;
    virtual int MoveToA(long position, long speed, long minSpeed, long acceleration) = 0;
    virtual int MoveToB(long position, long speed, long minSpeed, long acceleration) = 0;
    virtual int RefA(long maxSteps, long speed, long minSpeed, long acceleration) = 0;
    virtual int RefB(long maxSteps, long speed, long minSpeed, long acceleration) = 0;
    virtual int StopA() = 0;
    virtual int StopB() = 0;
    virtual int StopAB() = 0;
    virtual int ShutDownA() = 0;
    virtual int ShutDownB() = 0;
    virtual int StartProgram(int) { return 1; }
    virtual int StopProgram(int) { return 1; }
    virtual int ExecuteProgram(int) { return 1; }

    // Byte operations over the shared serial line.
    int READ_COMM(char* buffer, int count);
    int WRITE_COMM(char* buffer, int count);
    void FLUSH_COMM();
};
