/*
 * Runs a two-position cylinder through the inherited driver: a move sends one stroke command, then
 * polls the status word of channel A until the wanted end bit shows or the deadline passes.
 */
#include "Drovan/pase/PaseStrokeMotor.h"

#include "Drovan/pase/Pasedrv.h"
#include "services/lxguard.h"

namespace {

constexpr const char* kUnit = "PaseStrokeMotor";
constexpr int kPollMs = 20;

} // namespace

TPaseStrokeMotor::TPaseStrokeMotor() {
    // Init() of this class only returns 0 and sets nothing, so the flag is set here.
    iInitOk = 1;
}

// Any position above 0 raises the cylinder, any other lowers it; the call returns when the
// cylinder reports its end position, or with the driver's time-out.
int TPaseStrokeMotor::MoveTo(double pos) {
    LX_GUARDED({
        log.vWrite(1, "TPaseStrokeMotor%d::MoveTo(%.5lf)", iMotorId, pos);
        if (!driver_)
            return 3;
        const bool up = pos > 0;
        const int result = up ? driver_->StrokeUp() : driver_->StrokeDown();
        if (result != 0)
            return result;
        const double wanted = up ? 1.0 : 0.0;
        const unsigned long deadline = lx::timeGetTime() + kStrokeTimeoutMs;
        while (GetPosition() != wanted) {
            // Checked only after a reading that missed the wanted position.
            if (lx::timeGetTime() >= deadline) {
                log.vWrite(1, "TPaseStrokeMotor%d::MoveTo() cylinder not %s after %lu ms", iMotorId,
                           up ? "up" : "down", kStrokeTimeoutMs);
                // Throws instead of returning when the driver's iShowMessage is set.
                return static_cast<int>(driver_->GetErrorString(TPaseMotorDriver::kCodeTimeout));
            }
            SleepMS(kPollMs);
        }
        return 0;
    });
}

// STROKE_UP wins if both bits are set; with neither, -1 matches no target and MoveTo keeps
// polling.
double TPaseStrokeMotor::GetPosition() {
    LX_GUARDED({
        if (!driver_)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__, "Aufruf von GetPosition() ohne Treiber!");
        const unsigned long status = static_cast<unsigned long>(driver_->GetStatusFlagA());
        dTimeOfGetPosition = TExactDateTime::CurrentDateTime();
        dPosition = (status & paseFlagSTROKE_UP) ? 1.0 : (status & paseFlagSTROKE_DOWN) ? 0.0 : -1.0;
        log.vWrite(1, "TPaseStrokeMotor%d::GetPosition(): %.0lf", iMotorId, dPosition);
        return dPosition;
    });
}
