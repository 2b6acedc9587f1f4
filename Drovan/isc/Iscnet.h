#pragma once
// ISC controllers on a network: several controllers share one line, each with an address digit
// and a group letter. Addressed commands start with "$" and the address, come back as an echo
// before the reply, and the reply starts with the controller's address part.
#include "Drovan/isc/Iscdrv.h"

class TIscNetDriver : public TIscStepDriver {
public:
    // Commands without address, echo or address part (the network commands).
    static constexpr int modeDirect = 2;

    TIscNetDriver() {
        ulRefNotFoundA_ = 12;
        ulRefNotFoundB_ = 22;
    }
    ~TIscNetDriver() override = default;

    void InitInstance(char* cfgFile, int iMotorId) override;
    void Init() override;
    unsigned long GetErrorString(unsigned long code) override;
    int SendCommand(char* out, char* in, char* check, int Mode) override;

    int NetUse();
    int NetStart();
    int NetClose();
    int AutoNetAddress();
    int SetNetAddress(int addr, char group, int mode);

    int iGetNetAddress() const { return NetAddress; }
    char cGetGroupAddress() const { return GroupAddress; }

    // Sends of a network command while a completion message disturbs it.
    static constexpr int kMaxNetTries = 10;

protected:
    // The network command, sent again while a completion message disturbs it.
    int iNetCommand(const char* command, const char* check, int mode);

    int NetAddress = -1;
    char GroupAddress = static_cast<char>(0xFF);
};
