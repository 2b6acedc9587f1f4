#pragma once
// CAN transfer through the PCAN-Basic adapter library ("PCANBasic.dll", on Linux
// libpcanbasic.so): several USB or PCI channels at once, addressed by channel handle
// (0x41.. PCI, 0x51.. USB). Sends are serialised machine-wide by the lock
// "LX_TCanDriverPeak_PCANBasic".
#include "Interfac/CAN/TCanTransfer.h"
#include "Interfac/TMutexLock.h"

#include <string>

namespace plat {
class Library;
}

class TCanDriverPeak_PCANBasic : public TCANTransfer {
public:
    static int InstanceCounter;

    TCanDriverPeak_PCANBasic();
    ~TCanDriverPeak_PCANBasic() override;

    // Loads the library, opens the channel handle at the bit rate (kbit/s) and switches on the
    // automatic reset after bus-off.
    void Init(int baudKBit, int channel) override;
    // Sends one standard frame; for messages with an answer waits up to 1000 ms for it.
    void SendMsg(TCANMsg& msg, TCANMsg* answer, bool flag) override;
    std::string sGetErrMsg(int status);

    // Whether the answer wait uses the library's receive event (else it polls every 10 ms).
    bool bHasReceiveEvent() const { return iReceiveEvent >= 0; }

private:
    plat::Library* pLibrary = nullptr; // process-wide, stays loaded
    TMutexLock Lock;
    int iReceiveEvent = -1; // descriptor readable while frames wait, -1 without
};
