#include "Drovan/isc/iscIK220motor.h"

#include "Drovan/ik220/IK220Keys.h"
#include "Drovan/ik220/encIK220.h"
#include "services/CfgKeyReader.h"
#include "services/lxguard.h"

namespace {

constexpr const char* kUnit = "iscIK220motor";

} // namespace

TIscIK220Motor::TIscIK220Motor() = default;

// The encoder goes before the ISC axis releases its driver.
TIscIK220Motor::~TIscIK220Motor() {
    pEncoder = nullptr;
    ik220_.reset();
}

void TIscIK220Motor::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        pEncoder = nullptr;
        ik220_.reset();
        TIscMotor::InitInstance(cfgFile, motorId);
        log.vWrite(1, "TIscIK220Motor%d::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", motorId, cfgFile,
                   motorId);
        // Without a card encoder the axis holds none: its position operations report that.
        vDropStepEncoder();
        ResetAtInitPosition = 0;
        const ik220::TEncoderKeys keys = ik220::readEncoderKeys(lx::CfgKeyReader::motor(cfgFile, motorId),
                                                                dEncRefPosition, kUnit, __LINE__);
        ResetAtInitPosition = keys.iResetAtInitPosition;
        ik220_ = ik220::makeEncoder(keys, dInitPosition + dEncRefPosition, iInvers);
        pEncoder = ik220_.get();
        log.vWrite(1, "TIscIK220Motor%d::InitInstance() Ende: EncoderDevice: %d, EncoderTranslation: %lf",
                   iMotorId, keys.iDevice, keys.dTranslation);
    });
}

// An initialisation of the ISC axis that failed is reported, and the counter keeps its zero.
int TIscIK220Motor::Init(int mode) {
    LX_GUARDED({
        log.vWrite(1, "TIscIK220Motor%d::Init(%d)", iMotorId, mode);
        const int result = TIscMotor::Init(mode);
        if (result != 0) {
            log.vWrite(1, "TIscIK220Motor%d::Init() ISC initialisation failed: %d", iMotorId, result);
            return result;
        }
        if (ResetAtInitPosition != 0 && pEncoder)
            pEncoder->ResetPosition();
        return 0;
    });
}

int TIscIK220Motor::MoveTo(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TIscIK220Motor%d::MoveTo(%.5lf)", iMotorId, pos);
        return TIscMotor::Move(pos - GetPosition());
    });
}
