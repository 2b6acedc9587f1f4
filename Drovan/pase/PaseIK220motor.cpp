/*
 * Sets up a Pase axis with an encoder built from its configuration keys, and brings it to its norm
 * position after a reference run. InitInstance has to come before Init, which returns 3 while the
 * driver or the encoder is missing.
 */
#include "Drovan/pase/PaseIK220motor.h"

#include "Drovan/ik220/IK220Keys.h"
#include "Drovan/ik220/encIK220.h"
#include "Drovan/pase/Pasedrv.h"
#include "services/CfgKeyReader.h"
#include "services/lxguard.h"

namespace {

constexpr const char* kUnit = "PaseIK220motor";

} // namespace

void TPaseIK220Motor::InitInstance(char* cfgFile, int motorId) {
    // The previous encoder is dropped before the keys are read, so an error on the way leaves none
    // instead of one with old settings.
    LX_GUARDED({
        TPaseMotor::InitInstance(cfgFile, motorId);
        log.vWrite(1, "TPaseIK220Motor%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId,
                   cfgFile, motorId);
        // Without a card encoder the axis holds none: its position operations report that.
        vSetEncoder(nullptr);
        const ik220::TEncoderKeys keys = ik220::readEncoderKeys(lx::CfgKeyReader::motor(cfgFile, motorId),
                                                                dEncRefPosition, kUnit, __LINE__);
        ResetAtInitPosition = keys.iResetAtInitPosition;
        vSetEncoder(ik220::makeEncoder(keys, dInitPosition + dEncRefPosition, iInvers));
        log.vWrite(1, "TPaseIK220Motor%d::InitInstance() Ende: EncoderDevice: %d, EncoderTranslation: %lf",
                   iMotorId, keys.iDevice, keys.dTranslation);
    });
}

// Moves to the norm position after every reference run; a failed run leaves the axis uninitialised.
int TPaseIK220Motor::Init(int mode) {
    // Any mode but 0 skips the run, the reset and the move and merely marks the axis as
    // initialised.
    LX_GUARDED({
        log.vWrite(1, "TPaseIK220Motor%d::Init(%d)", iMotorId, mode);
        if (!driver_ || !pEncoder)
            return 3;
        if (mode == 0) {
            const int result = iReferenceRun();
            if (result != 0)
                return result;
            if (ResetAtInitPosition) {
                // Waits one second before the reset, so that the counter is not reset while the
                // axis is still settling.
                SleepMS(kResetSettleMs);
                pEncoder->ResetPosition();
            }
        }
        iInitOk = 1;
        if (mode == 0)
            return MoveToAndWait(dGetNormPosition());
        return 0;
    });
}
