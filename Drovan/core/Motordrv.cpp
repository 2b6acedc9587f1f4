#include "Drovan/core/Motordrv.h"

#include "services/CfgParameter.h"
#include "services/lxguard.h"

#include <cassert>
#include <cstring>

namespace {
constexpr const char* kUnit = "Motordrv";
constexpr int kErrorTextSize = 256;
} // namespace

int TMotorDriver::InstanceCounter = 0;
std::vector<CSerialPort*> TMotorDriver::SerialPorts;
std::vector<int> TMotorDriver::SerialPortNumbers;
std::vector<int> TMotorDriver::SerialPortUsageCounts;
std::vector<TCANTransfer*> TMotorDriver::CANTransfers;
std::vector<int> TMotorDriver::CANTransferUsageCounts;

TMotorDriver::TMotorDriver() : pErrorText(new char[kErrorTextSize]) {
    pErrorText[0] = '\0';
    ++InstanceCounter;
}

// The channel registries and the trigger pin are released by the driver-configuration unit.
TMotorDriver::~TMotorDriver() {
    delete[] pErrorText;
    --InstanceCounter;
}

void TMotorDriver::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        lx::checkConfigFile(cfgFile, kUnit, __LINE__);
        iMotorId = motorId;
    });
}

int TMotorDriver::GetErrorCode(char*) {
    assert(!"TMotorDriver::GetErrorCode must be overridden");
    return 1;
}

unsigned long TMotorDriver::GetErrorString(unsigned long) {
    assert(!"TMotorDriver::GetErrorString must be overridden");
    return 1;
}

void TMotorDriver::vSetDevice(int device) {
    iDevice = device;
    log.vWrite(1, "TMotorDriver%d::vSetDevice(%d)", iMotorId, device);
}

void TMotorDriver::SetTriggerHigh() {
    dTimeOfTrigger = TExactDateTime::CurrentDateTime();
}

void TMotorDriver::SetTriggerLow() {}

void TStepDriver::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        log.vWrite(1, "TStepDriver%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId, cfgFile,
                   motorId);
        TMotorDriver::InitInstance(cfgFile, motorId);
    });
}

void TStepDriver::Init() {
    LX_GUARDED({
        log.vWrite(1, "TStepDriver%d::Init()", iMotorId);
        TMotorDriver::Init();
    });
}

int TStepDriver::READ_COMM(char*, int) {
    return 0;
}

int TStepDriver::WRITE_COMM(char*, int) {
    return 0;
}

void TStepDriver::FLUSH_COMM() {}
