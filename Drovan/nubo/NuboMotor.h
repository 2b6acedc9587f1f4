#pragma once
// A goniometer axis whose motion, limits, sensors and time-stamped positions come from the
// goniometer API library. The axis keeps none of these values: every query asks the library,
// for the library's axis index Device - 1. Speeds are set and read in percent of the library's
// maximum speed; the library's times in seconds become the system's date-time. A failed call
// throws code 0 with the library's error number and text.
#include "Drovan/core/Mechanic.h"
#include "Drovan/nubo/NuboApi.h"
#include "platform/Loader.h"

class TNuboMotor : public TMotor, public TAxisControls {
public:
    static constexpr const char* cpDllName = "NuboHalvexAPI.dll";
    static constexpr const char* cpInitFnctName = "_ulNuboHalvexAPIInitialize@8";

    TNuboMotor();
    ~TNuboMotor() override;

    const char* cpGetClassName() override { return "TNuboMotor"; }
    void InitInstance(char* cfgFile, int iMotorId) override;
    int Init(int mode) override;
    void vGetName(std::string& name) const override;
    void vGetUnit(std::string& unit) const override;
    int MoveTo(double pos) override;
    int MoveToAndWait(double pos) override;
    int Move(double delta) override;
    int MoveAndWait(double delta) override;
    int SetSpeed(double percent) override;
    double GetSpeed() const override;
    int IsMotorOn() override;
    double GetToleranz() const override;
    int Stop() override;
    double GetMaxToMove() const override;
    double GetMinToMove() const override;
    double GetPosition() override;
    int GetNextScanPosition(double& pos, double& time) override;
    int WaitPosition(double pos) override;
    void SelectSensor(int index) override;
    int GetSensorIndex() const override;
    int GetSensorCount() const override;
    double GetSensorOffset(int index) const override;
    void GetSensorName(int index, std::string& name) const override;
    void SetSensorOffset(int index, double offset) override;
    double dGetMinSpeed() const override;
    double dGetMaxSpeed() const override;
    double dGetNormSpeed() const override;
    double dGetNormPosition() const override;
    double dCalculateTime(double pos1, double pos2, double speed) override;

    // The library has no switch entry: the ends of travel it gives (ulAxis_GetPositionLimits)
    // stand for the limit switches, reached where the position (ulAxis_GetPosition) lies within
    // the tolerance of one. Home is not reported; nothing is known before the library is set up.
    bool bReadSwitches(TAxisSwitches& switches) override;

protected:
    plat::Library hDll;
    TNuboApiFunctions tApiFunctions{};
    bool bApiInit = false;

private:
    struct PositionLimits {
        double minimum = 0, maximum = 0, normal = 0, tolerance = 0;
    };
    struct SpeedLimits {
        double minimum = 0, maximum = 0, normal = 0;
    };

    void vLoadAndInitialise(char* cfgFile);
    void vReleaseApi();
    // The first step of every library call: the library index of the axis, or the
    // "not initialised" error.
    int iApiAxis(int line) const;
    // Throws the library's error for a failed call of the named entry.
    void vCheck(unsigned long status, const char* function, int line) const;
    // The text of the last failed call, from entry 1.
    std::string sErrorText() const;
    std::string sAxisText(NuboAxisTextFunc entry, const char* function, int line) const;
    PositionLimits positionLimits(int line) const;
    SpeedLimits speedLimits(int line) const;
    int iMoveTo(double pos, int wait, int line);
};
