#pragma once
// The driver of one axis (x, y or z) of an Isel CNC controller. Drivers of axes on one
// controller share its record, found by the serial port in a process-wide table; the record's
// busy marker keeps their exchanges apart. Only channel A of the step-driver interface is used.
#include "Drovan/core/Motordrv.h"

#include <memory>
#include <string>
#include <vector>

class CSerialPort;

class TIselCNC5Controller {
public:
    virtual ~TIselCNC5Controller() = default;

    bool IsFlagSet(unsigned mask) const { return (IselStatus & mask) == mask; }
    void SetFlag(unsigned mask) { IselStatus |= mask; }
    void ClearFlag(unsigned mask) { IselStatus &= ~mask; }
    // The cached position and the reference speed of an axis bit (x for anything but 2 and 4).
    long& position(int axisBit);
    long& refSpeed(int axisBit);

    int CS = 0; // 0 free, else the motor id + 1 of the driver talking to the controller
    unsigned IselStatus = 0;
    long lPosX = 0, lPosY = 0, lPosZ = 0;
    long lRefSpeedX = 30, lRefSpeedY = 30, lRefSpeedZ = 30;
    int DeviceNumber = 0;
    CSerialPort* pPort = nullptr;
    std::string LastCommand;               // "A", "M", "R" while that motion runs
    unsigned long ulPositionQuerySent = 0; // tick of the pending position query
    std::string sMotionReply;              // what the controller answered at the end of the last motion
    int iDriversOn[3] = {0, 0, 0};         // drivers logged on per axis x, y, z
    int iMotionAxis = 0;                   // axis bit of the running motion's driver
};

class TIselCNC5Driver : public TStepDriver {
public:
    static constexpr int kMaxControllers = 5;

    TIselCNC5Driver();
    ~TIselCNC5Driver() override;

    void InitInstance(char* cfgFile, int iMotorId) override;
    void Init() override;
    bool IsFlagSet(unsigned long mask) override;
    unsigned long SetFlag(unsigned long mask) override;
    unsigned long ClearFlag(unsigned long mask) override;
    long GetPosA() override;
    void WaitUntilEnd() override;
    unsigned long GetErrorString(unsigned long code) override;
    int MoveA(long steps, long speed, long minSpeed, long acceleration) override;
    int MoveB(long, long, long, long) override { return 1; }
    int MoveToA(long target, long speed, long minSpeed, long acceleration) override;
    int MoveToB(long, long, long, long) override { return 1; }
    int RefA(long maxSteps, long speed, long minSpeed, long acceleration) override;
    int RefB(long, long, long, long) override { return 1; }
    int StopA() override;
    int StopB() override { return 1; }
    int StopAB() override { return 1; }
    int ShutDownA() override { return 1; }
    int ShutDownB() override { return 1; }
    // Sends command and the terminator, then reads a reply of replyLength bytes (0: none,
    // negative: until silence). Returns 0 or an error code.
    virtual int SendCommand(char* command, int replyLength);

    void vSetAxis(double axis) { iAxis = static_cast<int>(axis); }
    void vSetNormSpeed(double speed) { dNormSpeed = speed; }
    bool IsMoving();
    int SetHandShake();
    int SetDeviceNumber(int oldNumber, int newNumber);
    int LogonController(int device);
    void LogoffController();
    int _SetBrake(int mode);
    bool _IsMoving();
    static long _lHexToDec(const char* text);
    int ReadCommand(std::string& in, int n);

    unsigned long ulGetReferenceOk() const { return ulReferenceOk; }
    unsigned long ulGetError() const { return ulError; }
    const std::string& sGetOutCommand() const { return OutCommand; }
    const std::string& sGetInCommand() const { return InCommand; }
    const std::string& sGetTerminator() const { return Terminator; }
    int iGetControllerIndex() const { return indexController; }
    // The driver's record; null before logon and after logoff.
    TIselCNC5Controller* pGetController() const;

    static std::vector<std::unique_ptr<TIselCNC5Controller>> pController;
    static int countController;
    // Message boxes shown by GetErrorString in this process.
    static int iMessageBoxCount;

private:
    class TLineSource;
    class TBusy;

    // The status character rule on the last reply after a successful exchange.
    int iWithStatus(int result) const;
    int iExchange(const std::string& command, int replyLength);
    int iExchangeQuiet(const std::string& command, int replyLength);
    int iReadPositions(TIselCNC5Controller& record);
    int iMotion(char command, long value, long speed);
    std::string sDevice() const;

    std::string OutCommand = "No OutCommand";
    std::string InCommand = "No InCommand";
    std::string Terminator = "\r\n";
    int ReadTimeout = 500;
    int indexController = -1;
    int iUseBrake = 0;
    int BrakeState = 1;
    double dNormSpeed = 0;
    int iAxis = 0;
};
