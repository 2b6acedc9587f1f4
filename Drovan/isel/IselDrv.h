#pragma once
// The driver of one axis (x, y or z) of an Isel CNC controller. Drivers of axes on one
// controller share its record, found by the serial port in a process-wide table; the record's
// busy marker keeps their exchanges apart. Only channel A of the step-driver interface is used.
#include "Drovan/core/Motordrv.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CSerialPort;

class TIselCNC5Controller {
public:
    virtual ~TIselCNC5Controller() = default;

    bool IsFlagSet(unsigned mask) const { return (IselStatus.load() & mask) == mask; }
    void SetFlag(unsigned mask) { IselStatus.fetch_or(mask); }
    void ClearFlag(unsigned mask) { IselStatus.fetch_and(~mask); }
    // The cached position and the reference speed of an axis bit (x for anything but 2 and 4).
    std::atomic<long>& position(int axisBit);
    long& refSpeed(int axisBit);
    // What the controller answered at the end of the last motion; empty while none was heard.
    void vSetMotionReply(const std::string& reply);
    std::string sMotionReply();
    // The reply of the ended motion, once; empty when none is left to report.
    std::string sTakeMotionReply();

    // Drivers of one controller may run on threads of their own: the marker is taken and given
    // back under markerMutex, the flags and counters are atomic, the other fields are touched
    // only by the holder of the marker (or at logon and logoff, under the table's lock).
    std::atomic<int> CS{0}; // 0 free, else the motor id + 1 of the driver talking to the controller
    std::atomic<unsigned> IselStatus{0};
    std::atomic<long> lPosX{0}, lPosY{0}, lPosZ{0};
    long lRefSpeedX = 30, lRefSpeedY = 30, lRefSpeedZ = 30;
    int DeviceNumber = 0;
    CSerialPort* pPort = nullptr;
    std::string Terminator = "\r\n";       // appended to every command; empty: the controller takes none
    std::string LastCommand;               // "A", "M", "R" while that motion runs
    unsigned long ulPositionQuerySent = 0; // tick of the pending position query
    int iPendingQueries = 0;               // position queries of the running motion not answered yet
    int iDriversOn[3] = {0, 0, 0};         // drivers logged on per axis x, y, z
    int iMotionAxis = 0;                   // axis bit of the running motion's driver
    unsigned uAxesSent = 0;                // the in-use bits the controller was last told
    std::atomic<unsigned> uAtLimit{0};     // axis bits whose last motion ended at a limit switch
    // The running motion's bound counts from the tick its command was sent. The drivers that
    // started or waited for it are watching it; when it is given up at its bound, each of them
    // reports the time-out once.
    std::atomic<unsigned long> ulMotionSent{0};
    std::atomic<unsigned> uWatching{0};
    std::atomic<unsigned> uTimedOut{0};

    std::mutex markerMutex;
    std::condition_variable markerFree;
    std::thread::id markerThread; // the thread of the marker's holder

private:
    std::string motionReply_; // under markerMutex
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
    // Throws "Isel controller error (TimeOut im Empfang)", once, when the motion the driver
    // started or waited for was given up at its 60 s bound.
    void vReportMotionTimeout();
    int SetHandShake();
    int SetDeviceNumber(int oldNumber, int newNumber);
    int LogonController(int device);
    void LogoffController();
    int _SetBrake(int mode);
    bool _IsMoving();
    static long _lHexToDec(const char* text);
    int ReadCommand(std::string& in, int n);
    // Setting ReplyEndByLength: the end of a motion is read by the lengths of its replies.
    bool bReplyEndByLength() const { return iReplyEndByLength != 0; }

    unsigned long ulGetReferenceOk() const { return ulReferenceOk; }
    unsigned long ulGetError() const { return ulError; }
    const std::string& sGetOutCommand() const { return OutCommand; }
    const std::string& sGetInCommand() const { return InCommand; }
    // The terminator of the driver's controller (CR LF before logon).
    std::string sGetTerminator() const;
    int iGetControllerIndex() const { return indexController; }
    // The driver's record; null before logon and after logoff.
    TIselCNC5Controller* pGetController() const;

    static std::vector<std::unique_ptr<TIselCNC5Controller>> pController;
    static int countController;
    // Message boxes shown by GetErrorString in this process.
    static std::atomic<int> iMessageBoxCount;

private:
    class TLineSource;
    class TBusy;

    // The status character rule on the last reply after a successful exchange.
    int iWithStatus(int result) const;
    int iExchange(const std::string& command, int replyLength);
    int iExchangeQuiet(const std::string& command, int replyLength);
    int iReadPositions(TIselCNC5Controller& record);
    int iMotion(char command, long value, long speed);
    // Reads the replies at the end of a motion by their length: wanted bytes, the first within
    // firstMs, each further one within the silence of ReadTimeout. True when exactly these came
    // (or none); otherwise the line is read on until silence, as the protocol asks, and false.
    bool bReadByLength(std::string& in, std::size_t wanted, int firstMs);
    // Tells the controller the axes in use when they changed since it was last told.
    int iTellAxes(TIselCNC5Controller& record);
    // A failure once: not again when the reading reported it already.
    unsigned long ulReportOnce(unsigned long code);
    bool bPastWaitDeadline() const;
    bool bPastMotionBound() const;
    void vStartMotionBound(TIselCNC5Controller& record);
    // Ends the motion state of a motion past its bound; its watchers report the time-out.
    void vGiveUpMotion(TIselCNC5Controller& record);
    // Whether the driver has a given-up motion to report; takes it.
    bool bTakeMotionTimeout();
    [[noreturn]] void vThrowControllerError(unsigned long code);
    std::string sDevice() const;
    // The end of a motion that a position query read: the text that came in front of the
    // position reply (the motion's own end, "0" or an error such as "2"), else the reply's status.
    std::string sMotionEndOfQuery() const;

    std::string OutCommand = "No OutCommand";
    std::string InCommand = "No InCommand";
    int ReadTimeout = 500;
    int indexController = -1;
    int iUseBrake = 0;
    int iReplyEndByLength = 0;
    int BrakeState = 1;
    double dNormSpeed = 0;
    int iAxis = 0;

    TIselCNC5Controller* pRecord_ = nullptr; // the record of indexController
    unsigned long ulReported_ = 0;           // the failure the last reading has reported already
    unsigned long ulBrakeStatus_ = 0;        // a brake command's error, reported by the next wait
    unsigned long ulWaitDeadline_ = 0;       // tick after which a motion check starts no exchange
    bool bWaitDeadline_ = false;
    std::string sInFront_; // what the last position reply had in front of it
};
