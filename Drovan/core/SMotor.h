#pragma once
// The axis on one channel of a two-channel step controller: positions become step counts of
// channel B when the device is 2, of channel A otherwise, commanded through the TStepDriver.
#include "Drovan/core/Mechanic.h"

class TMotorDriver;
class TStepDriver;

class TSMotor : public TMotor {
public:
    ~TSMotor() override = default;

    void InitInstance(char* cfgFile, int iMotorId) override;
    int Init(int mode) override;
    int MoveTo(double pos) override;
    int MoveToAndWait(double pos) override;
    int Move(double delta) override;
    int MoveAndWait(double delta) override;
    int Stop() override;
    int ResetPosition() override;
    double SetPosition(double pos) override;

    // Units times steps per unit, rounded half away from zero; 0 for values beyond a step count.
    static long lRoundSteps(double value);

protected:
    // The driver's translation (steps per unit); a configuration error when it is 0 or not finite.
    static double dCheckedTranslation(const TMotorDriver& driver, const char* cfgFile, int motorId);
    // Speeds and accelerations from units into the controller's units; the acceleration in use
    // becomes the normal one.
    void vScaleSpeeds(double speedFactor, double accelerationFactor);
    // A speed kept in controller units as units per second (perUnit: controller units per unit;
    // 0 without a usable translation), with the axis's entry and exit log lines.
    double dLoggedUnitSpeed(const char* className, const char* operation, double controllerSpeed,
                            double perUnit) const;
    TStepDriver* pStepDriver() const;
    bool bChannelB() const { return iDevice == 2; }
    // A driver-less step encoder of the driver's translation follows the commanded steps.
    void vCountSteps(long steps);
    // The sign of the steps of a relative move: -1 where the position falls as the steps rise,
    // as on a mirrored axis (its position is 360 minus the raw one, as MoveTo commands it).
    virtual double dStepDirection() const { return iInvers ? -1.0 : 1.0; }
};
