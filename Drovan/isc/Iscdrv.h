#pragma once
// The ISC stepper controller: two channels, A and B, on one serial line with check-summed ASCII
// lines. Motions are uploaded as a motion record and then started; every command exchange runs
// under the machine-wide mutex "TIscStepDriver", so drivers of all processes share the line.
#include "Drovan/core/Motordrv.h"
#include "Interfac/TMutexLock.h"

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
    const char* cpGetOutCommand() const { return OutCommand; }
    const char* cpGetInCommand() const { return InCommand; }
    const char* cpGetErrorText() const { return pErrorText; }
    int iGetCurrentA() const { return CurrentA; }
    int iGetCurrentB() const { return CurrentB; }
    unsigned long ulGetReferenceOk() const { return ulReferenceOk; }
    unsigned long ulGetError() const { return ulError; }

    // Tries of a status or position query while the reply is a completion message or no number.
    static constexpr int kMaxQueryTries = 10;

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
    // The status or position query, repeated while the reply is a completion message or no
    // number; false when it failed (reported through GetErrorString before).
    bool bQueryStatus(long& status);
    bool bQueryPositions(long& a, long& b);
    void vReportQueryFailure(unsigned long code);

    TProgram* pProgram;
    TMutexLock Mutex;
    char* OutCommand;
    char* InCommand;
    char* CheckString;
    int InitLogic = 1;
    int CurrentRun = 1;
    int CurrentHold = 1;
    int CurrentA = -1;
    int CurrentB = -1;
    // The command and reply of the exchange in progress, named in its error message.
    const char* pExchangeOut_ = nullptr;
    const char* pExchangeIn_ = nullptr;
    // The error numbers with which the controller ends a reference run that missed its switch.
    unsigned long ulRefNotFoundA_ = 10;
    unsigned long ulRefNotFoundB_ = 11;
};
