/*
 * Carries the base driver's object requests over the CAN transfer and turns an error answer into
 * an exception. InitInstance has to come first and fails when no CAN transfer is there; both send
 * methods test the pointer again before using it. Each of them holds the mutex from before its
 * first frame until its exchange is done, so a request and its answer stay together.
 */
#include "Drovan/ecostep/EcostepDrvCAN.h"

#include "Interfac/CAN/TCANOpenMsg.h"
#include "Interfac/CAN/TCANOpenTransfer.h"
#include "Interfac/CAN/TCanTransfer.h"
#include "services/CfgParameter.h"
#include "services/lxguard.h"

namespace {
constexpr const char* kUnit = "EcostepDrvCAN";
constexpr int kMutexTimeoutMs = 1000;
} // namespace

TEcostepDriverCAN::TEcostepDriverCAN(double minSpeed, double maxSpeed, double normAcceleration,
                                     double maxAcceleration)
    : TEcostepDriverBase(minSpeed, maxSpeed, normAcceleration, maxAcceleration), Mutex("TEcostepDriverCAN") {}

// Once the base destructor runs, Mutex is gone and a virtual SendObject would reach the base
// version, which sends nothing.
TEcostepDriverCAN::~TEcostepDriverCAN() {
    vSwitchOffAtEnd(); // while the CAN channel and the mutex are still there
}

void TEcostepDriverCAN::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        lx::checkConfigFile(cfgFile, kUnit, __LINE__);
        vOpenLog(cfgFile, motorId);
        log.vWrite(1, "TEcostepDriverCAN%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId,
                   cfgFile, motorId);
        TEcostepDriverBase::InitInstance(cfgFile, motorId);
        if (!pCANTransfer)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No CAN interface");
        log.vWrite(1, "TEcostepDriverCAN%d::InitInstance() Ende", iMotorId);
    });
}

// The reply lands in a local first, so the caller's answer stays unchanged when the drive reports
// an error. With a null answer the reply is still checked.
void TEcostepDriverCAN::SendObject(TCANOpenMsg& request, TCANOpenMsg* answer) {
    LX_GUARDED({
        if (!pCANTransfer)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No CAN interface");
        TMutexLocker lock(Mutex, kMutexTimeoutMs);
        TCANOpenMsg reply;
        pCANTransfer->SendMsg(request, &reply, false);
        if (reply.bIsError())
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "CANOpen response error: %s",
                            reply.sGetHexString().c_str());
        if (answer)
            *answer = reply;
    });
}

void TEcostepDriverCAN::SendSegmentedObject(int index, int subindex, const char* data, int length) {
    LX_GUARDED({
        if (!pCANTransfer)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "No CAN interface");
        TMutexLocker lock(Mutex, kMutexTimeoutMs);
        TCANOpenTransfer sdo(*pCANTransfer);
        sdo.SetNodeId(DeviceId);
        sdo.SetObject(index, subindex, data, length);
    });
}
