#pragma once
// The ISC stepper controller: two channels, A and B, on one serial line with check-summed ASCII
// lines. Motions are uploaded as a motion record and then started; every command exchange runs
// under the machine-wide mutex "TIscStepDriver", so drivers of all processes share the line.
#include "Drovan/core/Motordrv.h"
#include "Drovan/isc/IscLine.h"
#include "Interfac/TMutexLock.h"

#include <array>
#include <memory>

namespace isc {
class TReferenceWatch;
}

// The ISC motion record.
struct TProgram {
    TProgram(int number, int startStop, int acceleration, int speed, long distance)
        : Number(number), StartStop(startStop), Acceleration(acceleration), Speed(speed), Distance(distance) {
    }
    TProgram(const TProgram&) = default;
    TProgram& operator=(const TProgram&) = default;

    int Number;
    int StartStop;
    int Acceleration;
    int Speed;
    long Distance;
};

class TIscStepDriver : public TStepDriver {
public:
    // The mode every command of the controller travels in (addressed on a network).
    static constexpr int modeNET = 1;

    TIscStepDriver();
    ~TIscStepDriver() override;

    void InitInstance(char* cfgFile, int iMotorId) override;
    void Init() override;
    int SetPosA(long position) override;
    int SetPosB(long position) override;
    long GetPosA() override;
    long GetPosB() override;
    void WaitUntilEnd() override;
    int GetErrorCode(char* text) override;
    unsigned long GetErrorString(unsigned long code) override;
    int MoveA(long steps, long speed, long startStop, long acceleration) override;
    int MoveB(long steps, long speed, long startStop, long acceleration) override;
    int MoveToA(long position, long speed, long startStop, long acceleration) override;
    int MoveToB(long position, long speed, long startStop, long acceleration) override;
    int RefA(long maxSteps, long speed, long startStop, long acceleration) override;
    int RefB(long maxSteps, long speed, long startStop, long acceleration) override;
    int StopA() override;
    int StopB() override;
    int StopAB() override;
    int ShutDownA() override;
    int ShutDownB() override;
    int StartProgram(int) override { return 1; }
    int StopProgram(int) override { return 1; }
    int ExecuteProgram(int) override { return 0; }

    // One command exchange: frame, send, read and check the reply. check "" = the reply is
    // optional and only its error form counts, "!" = a reply is required but not compared.
    virtual int SendCommand(char* out, char* in, char* check, int Mode);
    virtual int ShutDownAB();
    virtual int SetCurrentA(int level);
    virtual int SetCurrentB(int level);
    virtual int SetReferenceOkA();
    virtual int SetReferenceOkB();

    char GetCheckSum(char* text);
    int ReadCommand(char* in, int n);
    int StringScan(char* text, long* value);
    int StringScan(char* text, long* first, long* second);
    int StringScan(char* text, int* value);
    long GetStatusFlag();
    int SetCurrentHoldA();
    int SetCurrentHoldB();
    int BuildProgram(int number, long speed, long distance, long startStop, long acceleration);
    int LoadProgram(TProgram* program);

    // Read access for the axis and tests.
    const char* cpGetOutCommand() const { return OutCommand.data(); }
    const char* cpGetInCommand() const { return InCommand.data(); }
    const char* cpGetErrorText() const { return pErrorText; }
    int iGetCurrentA() const { return CurrentA; }
    int iGetCurrentB() const { return CurrentB; }
    unsigned long ulGetReferenceOk() const { return ulReferenceOk; }
    unsigned long ulGetError() const { return ulError; }
    // The line the controller's replies and completion messages arrive on.
    CSerialPort* pGetLine() const { return pSerialPort; }

    // Tries of a status or position query while the reply is a completion message or no number.
    static constexpr int kMaxQueryTries = 10;
    // Default of the setting SHUTDOWNTIMEOUT: how long a shutdown waits for its channel to stand.
    static constexpr int kDefaultShutDownTimeoutMs = 60000;
    // The driver's code for a channel still running when its shutdown timed out.
    static constexpr unsigned long kShutDownTimedOut = 203;
    // No reply within the exchange's time.
    static constexpr unsigned long kTimeoutCode = 200;

    static constexpr int kMutexTimeoutMs = 1000;
    // ReadCommand's result when a completion message ran into the exchange; never thrown.
    static constexpr int kResult201 = 201;

protected:
    class TLineSource;

    // Names the command and reply of the exchange in progress in its error messages.
    class TExchange {
    public:
        TExchange(TIscStepDriver& driver, const char* out, const char* in)
            : driver_(driver), out_(driver.pExchangeOut_), in_(driver.pExchangeIn_) {
            driver_.pExchangeOut_ = out;
            driver_.pExchangeIn_ = in;
        }
        ~TExchange() {
            driver_.pExchangeOut_ = out_;
            driver_.pExchangeIn_ = in_;
        }
        TExchange(const TExchange&) = delete;
        TExchange& operator=(const TExchange&) = delete;

    private:
        TIscStepDriver& driver_;
        const char* out_;
        const char* in_;
    };

    // The error of a code: text into the error buffer, thrown as 0x9000000 plus the code with the
    // ShowMessage flag set, else stored and returned. unit names the location of the throw.
    unsigned long ulReportError(unsigned long code, const char* text, const char* unit, int line);
    // Reads the reply of the exchange with the mutex held; the result code as ReadCommand gives it.
    int iReadReply(char* in, int n);
    // The reply to the command just sent: read into in and checked against check, with the mutex
    // held. A reply that answers another command (a late one) is passed over; the answer is read
    // on within the exchange's deadline. addressed: the reply starts with the address part. The
    // network form logs its steps, names the mode in the trace of a failed read, and returns a
    // wrong prefix as the raw code of GetErrorCode instead of reporting it.
    int iReplyTo(const char* out, char* in, const char* check, bool addressed, bool netForm);
    // The frame without waiting: discards pending input, then writes; false when nothing went out.
    bool bWriteFrame(const char* frame, int length, char* discard);
    int iMove(char channel, const char* startFormat, const char* check, long distance, long speed,
              long startStop, long acceleration);
    int iRef(char channel, long maxSteps, long speed, long startStop, long acceleration);
    // Takes what is already pending off the line, so that the reference watch has seen it.
    void vTakePendingInput();
    int iShutDown(char channel);
    int iSetCurrent(char channel, int level);
    int iSetReferenceOk(char channel);
    // A query, sent again at once after a completion message and after a pause while the reply
    // holds no numbers (scan fails), at most kMaxQueryTries times; false when it failed (reported
    // through GetErrorString before). tries counts the exchanges.
    template <typename Scan> bool bQuery(const char* command, const char* name, int& tries, Scan&& scan);
    bool bQueryPositions(long& a, long& b);
    void vReportQueryFailure(const char* command, unsigned long code);

    std::unique_ptr<TProgram> pProgram;
    TMutexLock Mutex;
    std::array<char, isc::kLineSize> OutCommand;
    std::array<char, isc::kLineSize> InCommand;
    std::array<char, isc::kLineSize> CheckString;
    int InitLogic = 1;
    int CurrentRun = 1;
    int CurrentHold = 1;
    int CurrentA = -1;
    int CurrentB = -1;
    int ShutDownTimeoutMs = kDefaultShutDownTimeoutMs;
    // The watch of the reference errors on this driver's line, shared by the drivers of the line.
    std::shared_ptr<isc::TReferenceWatch> pWatch_;
    // The command and reply of the exchange in progress, named in its error message.
    const char* pExchangeOut_ = nullptr;
    const char* pExchangeIn_ = nullptr;
    // The error numbers with which the controller ends a reference run that missed its switch.
    unsigned long ulRefNotFoundA_ = 10;
    unsigned long ulRefNotFoundB_ = 11;
};
