#pragma once
// The Ecostep drive on a serial line: each SDO request goes out as a 10-byte telegram; the line
// returns it, then the drive answers with a telegram of the same form. One exchange at a time on
// the machine (named mutex "TEcostepDriver").
#include "Drovan/ecostep/EcostepDrvBase.h"
#include "Drovan/ecostep/EcostepTelegram.h"
#include "Interfac/TMutexLock.h"

class TEcostepDriver : public TEcostepDriverBase {
public:
    TEcostepDriver(double minSpeed, double maxSpeed, double normAcceleration, double maxAcceleration);
    ~TEcostepDriver() override;

    void InitInstance(char* cfgFile, int iMotorId) override;
    void SendObject(TCANOpenMsg& request, TCANOpenMsg* answer) override;

    void _BuildTelegram(TCANOpenMsg& request, unsigned char* telegram);
    unsigned char _BuildCheckSum(const unsigned char* telegram);
    void _TelegramToCANOpenMsg(const unsigned char* telegram, TCANOpenMsg& msg);
    // Clears what the line still holds, then writes the telegram.
    void _SendTelegram(unsigned char* telegram);
    // Reads the answer to the telegram last sent, passing over its echo and any byte that does
    // not start a fitting telegram.
    void _ReceiveTelegram(unsigned char* telegram);

    static constexpr int kReceiveTimeoutMs = 1000;
    // A complete window that fits nothing fails when no byte follows within this time.
    static constexpr int kSettleMs = 50;

private:
    void vWaitForByte(int timeoutMs);

    TMutexLock Mutex;
    ecostep::TTelegram sent_{};
};
