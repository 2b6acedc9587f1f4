#pragma once
// Trinamic motion modules driven with TMCL: every operation is one instruction (number, type,
// value) answered with a 32-bit value. TTrinamicDrvTMCL holds the instructions and settings
// common to the modules, TTrinamicDrvTMCM142TMCL the TMCM-142 units, microsteps, limit switches
// and homing parameters, TTrinamicDrvTMCM142TMCL_CANOpen carries the instructions in the CiA 301
// OS command object (0x1023) of the module through the SDO client.
#include "Drovan/core/Motordrv.h"
#include "Interfac/TMutexLock.h"

#include <memory>

class TCANOpenTransfer;

class TTrinamicDrvTMCL : public TMotorDriver {
public:
    TTrinamicDrvTMCL();
    ~TTrinamicDrvTMCL() override;

    void InitInstance(char* cfgFile, int iMotorId) override;
    void Init() override;
    int GetNumberOfOutputs() override { return 0; }
    int GetOutputValue(int output) override;
    int SetOutput(int output, int value) override;
    int GetInputStatus() override;

    // One instruction; the result of its reply. The base has no transport and returns 0.
    virtual long lSendCommand(int instruction, int type, long value);
    virtual long lGetInternalCurrentValue(long milliAmperes);
    virtual long lGetInternalSpeedValue(double speed);
    virtual long lGetInternalAccelValue(double acceleration);
    virtual long lGetMicrostepResolution();
    virtual void SetMaxAcceleration(double acceleration);
    virtual void DoHoming();
    // Moving while the actual speed (parameter 3) is not 0.
    virtual bool bIsMoving();

    long SetAxisParam(int parameter, long value);
    long lGetAxisParam(int parameter);
    long StoreAxisParam(int parameter);
    long SetGlobalParam(int parameter, long value);
    long lGetGlobalParam(int parameter);
    long StoreGlobalParam(int parameter);
    void SetSpeed(double speed);
    void SetAcceleration(double acceleration);
    // The module's position in axis units; stamps dTimeOfGetPosition with the time of the reading.
    double GetPos();
    int MoveTo(double position, double speed);
    // Waits while the motor moves, at most WAITTIMEOUT milliseconds.
    void WaitWhileMoving();
    int Stop();

    double dGetStepsPerUnit() const { return dStepsPerUnit; }
    int iGetWaitTimeoutMs() const { return iWaitTimeoutMs; }

    static constexpr int kPollMs = 20;
    // Standstill during a reference search that ends it as failed.
    static constexpr int kHomingStandstillMs = 1000;
    static constexpr int kDefaultWaitTimeoutMs = 600000;

protected:
    // Microsteps of a position in axis units, refused when the module cannot hold it.
    long lMicrosteps(double position);

    long lCurrentRun = 0;
    long lCurrentHold = 0;
    double dHomingSpeedFast = 0;
    double dHomingSpeedSlow = 0;
    double dHomingAcceleration = 0;
    int iHomingMode = 0;
    int iMicrostepResolution = 0;
    double dStepsPerUnit = 1.0;
    int iWaitTimeoutMs = kDefaultWaitTimeoutMs;
    // Target (microsteps) and speed (units per second) of the last move, for the pacing of its
    // wait; speed 0 when there is no move to estimate.
    long lTarget_ = 0;
    double dMoveSpeed_ = 0;
};

class TTrinamicDrvTMCM142TMCL : public TTrinamicDrvTMCL {
public:
    ~TTrinamicDrvTMCM142TMCL() override = default;

    void InitInstance(char* cfgFile, int iMotorId) override;
    void Init() override;
    long lGetInternalCurrentValue(long milliAmperes) override;
    long lGetInternalSpeedValue(double speed) override;
    long lGetInternalAccelValue(double acceleration) override;
    long lGetMicrostepResolution() override;
    void SetMaxAcceleration(double acceleration) override;
    void DoHoming() override;

    void SetMicrostepResolution(int resolution);
    void _SetSwitchConfig();
    void _SetHomingParam();

protected:
    int iRightSwitchDisable = 0;
    int iLeftSwitchDisable = 0;
    int iRightSwitchPolarity = 0;
    int iLeftSwitchPolarity = 0;
    int iSwapLeftRightSwitches = 0;
    int iEnableSoftStop = 1;
    bool bHomingDisableLimits = false;
};

class TTrinamicDrvTMCM142TMCL_CANOpen : public TTrinamicDrvTMCM142TMCL {
public:
    TTrinamicDrvTMCM142TMCL_CANOpen();
    ~TTrinamicDrvTMCM142TMCL_CANOpen() override;

    void InitInstance(char* cfgFile, int iMotorId) override;
    void Init() override;
    long lSendCommand(int instruction, int type, long value) override;

    int iGetNodeId() const { return iNodeId; }

    static constexpr int kMutexTimeoutMs = 1000;
    // How long the module may report an instruction as executing.
    static constexpr int kBusyTimeoutMs = 1000;

private:
    TMutexLock Mutex{"TTrinamicDrvTMCM142TMCL_CANOpen"};
    std::unique_ptr<TCANOpenTransfer> pCANOpen;
    int iNodeId = 1;
};
