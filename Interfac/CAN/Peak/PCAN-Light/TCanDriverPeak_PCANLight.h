#pragma once
// CAN transfer through the older PCAN-Light card library ("Pcan_pci.dll", on Linux
// libpcan_light.so): one channel per process, initialised by the first instance and closed by
// the last, whichever instance that is. The entry points are one process-wide table, as the
// card is one per process. Sends are serialised machine-wide by the lock "LX_TCanDriverPeak_PCANLight".
#include "Interfac/CAN/Peak/PCAN-Light/PcanLightApi.h"
#include "Interfac/CAN/TCanTransfer.h"
#include "Interfac/TMutexLock.h"

namespace plat {
class Library;
}

class TCanDriverPeak_PCANLight : public TCANTransfer {
public:
    static int InstanceCounter;
    // Bit rate the card was initialised with, 0 while it is not initialised.
    static int iBaudRateKBit;

    TCanDriverPeak_PCANLight();
    ~TCanDriverPeak_PCANLight() override;

    // Loads the library and initialises the card at the bit rate (kbit/s); a card already
    // initialised at that rate is left as it is. The channel argument is not used.
    void Init(int baudKBit, int channel) override;
    // Sends one standard frame; for messages with an answer waits up to 1000 ms for it.
    void SendMsg(TCANMsg& msg, TCANMsg* answer, bool flag) override;

    static const char* _cpGetErrMsg(int status);

private:
    plat::Library* pLibrary = nullptr; // process-wide, stays loaded
    TMutexLock Lock;
};
