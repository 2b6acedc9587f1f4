#pragma once
// The Ecostep drive on a CAN adapter: each SDO request goes out as a CAN frame and the transfer
// waits for the drive's answer frame. One exchange at a time on the machine (named mutex
// "TEcostepDriverCAN").
#include "Drovan/ecostep/EcostepDrvBase.h"
#include "Interfac/TMutexLock.h"

class TEcostepDriverCAN : public TEcostepDriverBase {
public:
    TEcostepDriverCAN(double minSpeed, double maxSpeed, double normAcceleration, double maxAcceleration);
    ~TEcostepDriverCAN() override;

    void InitInstance(char* cfgFile, int iMotorId) override;
    void SendObject(TCANOpenMsg& request, TCANOpenMsg* answer) override;
    // The segmented download of the SDO client, under the mutex for the whole transfer.
    void SendSegmentedObject(int index, int subindex, const char* data, int length) override;

private:
    TMutexLock Mutex;
};
