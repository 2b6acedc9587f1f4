#pragma once
// The Pase controller: a logic controller running two motor axes (A and B), a stroke cylinder and
// six digital outputs on one serial line, with single-letter ASCII commands ("q+1200;"). Every
// exchange runs under the machine-wide mutex "TPaseMotorDriver", so all Pase drivers of all
// processes share the line.
#include "Drovan/core/Motordrv.h"
#include "Drovan/pase/PaseLine.h"
#include "Interfac/TMutexLock.h"

#include <array>

// Bits of the status word of an axis.
enum : unsigned long {
    paseFlagNOT_IN_TARGET = 0x2,
    paseFlagREF_FOUND_COPY = 0x8, // set by the driver whenever paseFlagREF_FOUND is set
    paseFlagEND_MINUS = 0x10,
    paseFlagEND_PLUS = 0x20,
    paseFlagNOMOVING = 0x100,
    paseFlagREF_RUN = 0x2000,
    paseFlagREF_FOUND = 0x10000,
    paseFlag_SAFETY = 0x40000,
    paseFlagSTROKE_UP = 0x100000,
    paseFlagSTROKE_DOWN = 0x200000,
    paseFlagREFERENCED = 0x800000,
};

class TPaseMotorDriver : public TMotorDriver {
public:
    explicit TPaseMotorDriver(double maxSpeed);
    ~TPaseMotorDriver() override;

    void InitInstance(char* cfgFile, int iMotorId) override;
    void Init() override;
    long GetPosA() override;
    long GetPosB() override;
    void WaitUntilEnd() override;
    int GetErrorCode(char* text) override;
    unsigned long GetErrorString(unsigned long code) override;
    int GetNumberOfOutputs() override { return kOutputs; }
    int GetOutputValue(int output) override;
    int SetOutput(int output, int value) override;
    int GetInputStatus() override;

    virtual int GetErrorCode();
    virtual long GetStatusFlagA();
    virtual long GetStatusFlagB();
    virtual long Clear();
    virtual int IsMovingA();
    virtual int IsMovingB();
    virtual int SetSpeedA(double percent);
    virtual int SetSpeedB(double percent);
    virtual double GetSpeedA();
    virtual double GetSpeedB();
    virtual int SetAccelerationA(long value);
    virtual int SetAccelerationB(long value);
    virtual long GetAccelerationA();
    virtual long GetAccelerationB();
    virtual int MoveToA(long position, double speedPercent, long accelerationPercent);
    virtual int MoveToB(long position, double speedPercent, long accelerationPercent);
    virtual int RefA();
    virtual int RefB();
    virtual int ShutDownA();
    virtual int ShutDownB();
    virtual int StopA();
    virtual int StopB();
    virtual int StrokeUp();
    virtual int StrokeDown();

    // WaitUntilEnd with its result: 0, or the time-out's code when it is not raised.
    int iWaitUntilEnd();
    int IsTargetReachedA();
    int IsTargetReachedB();
    long GetPosATrigger();
    int StringScan(char* text, int* value);
    int StringScan(char* text, long* value);
    int StringScan(char* text, unsigned long* value);
    static bool longIsFlagSet(unsigned long value, unsigned long mask) { return (value & mask) == mask; }

    int READ_COMM(char* buffer, int count);
    int WRITE_COMM(char* buffer, int count);
    void FLUSH_COMM();

    // Read access for the axes and tests.
    const char* cpGetOutCommand() const { return OutCommand.data(); }
    const char* cpGetInCommand() const { return InCommand.data(); }
    const char* cpGetErrorText() const { return pErrorText; }
    unsigned long ulGetReferenceOk() const { return ulReferenceOk; }
    unsigned long ulGetError() const { return ulError; }
    unsigned long ulGetOutputs() const { return ulOutputs; }

    static constexpr int kOutputs = 6;
    static constexpr int kMutexTimeoutMs = 1000;
    // Deadlines of the waits for the controller's motions; each lies well above the longest real
    // motion of a goniometer axis, so only a controller that stopped reporting reaches it.
    static constexpr unsigned long kWaitUntilEndMs = 90000;
    static constexpr unsigned long kReferenceTimeoutMs = 300000;
    static constexpr unsigned long kShutDownTimeoutMs = 90000;
    // Codes of the driver: nothing written, reply value not readable, a wait ran out.
    static constexpr unsigned long kCodeNotWritten = 20;
    static constexpr unsigned long kCodeNoValue = 100;
    static constexpr unsigned long kCodeTimeout = 200;

protected:
    class TLineSource;

    int _iSendCommand(char letter);
    int _iSendCommand(char letter, long value);
    int _iSendCommand();
    void _ReadCommand(int number);
    long _lGetValue(char letter);

    long lStatus(char letter);
    int iIsMoving(char letter);
    int iSetSpeed(char letter, double percent);
    double dGetSpeed(char letter);
    int iMoveTo(char speedLetter, char accelerationLetter, char moveLetter, long position,
                double speedPercent, long accelerationPercent);
    int iRef(char command, char status, unsigned long notFound);
    int iRefOld(char status, unsigned long notFound, unsigned long deadline);
    int iShutDown(char command, char status);
    // Waits in steps of the poll period while the condition holds; false when the deadline passed.
    template <typename Condition> bool bWaitWhile(unsigned long deadline, Condition&& condition);
    // The speed in steps per second that a speed value sent with letter f or e stands for.
    double dStepsPerSecond(long sentValue) const;
    // The least seconds the moves started by this driver still need: the rest of each way at its
    // speed, one position query per channel with a move under way; 0 when none is known.
    double dLeastRemainingSeconds();
    // The reply is a late answer of another command (a command letter other than the expected).
    bool bAnswersAnother() const;
    // Reads replies of at most number bytes, passing over late answers of other commands; true
    // when the one read last starts with ExpectedReply.
    bool bReadOwnReply(int number);

    // The first reply to a trigger edge: the position of axis A, at most this many bytes.
    static constexpr char kTriggerReply = 'd';
    static constexpr int kTriggerReplyLength = 30;

    TMutexLock Mutex;
    double dMaxSpeed;
    bool bUseTrigger = false;
    int SpeedPercentHighRes = 0;
    double dSpeedFactor = 1.0;
    int NoSafetyFlag = 0;
    unsigned long ulSPSVersionDate = 0;
    std::array<char, pase::kLineSize> OutCommand{};
    std::array<char, pase::kLineSize> InCommand{};
    std::array<char, pase::kLineSize> ExpectedReply{};
    unsigned long ulOutputs = 0;

    // The last move this driver started on a channel (0 A, 1 B), for the pacing of the waits for
    // its end; forgotten when the channel is stopped, shut down or referenced.
    struct TMove {
        bool bKnown = false;
        long lTarget = 0;
        double dStepsPerSecond = 0;
    };
    std::array<TMove, 2> moves_{};
    long lLastSpeedValue_ = 0;
};
