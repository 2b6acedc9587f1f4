/*
 * Registers TIMotor, then TIGonioMotorControl, with the given registrar; each object lives only
 * until its scope ends.
 */
#include "Drovan/DrovanPackage.h"
#include "Drovan/script/TIGonioMotorControl.h"
#include "Drovan/script/TIMotor.h"

namespace Drovan {

void useDll(void* registrar) {
    {
        TIMotor motor;
        motor.registerClass(registrar);
    }
    TIGonioMotorControl set;
    set.registerClass(registrar);
}

} // namespace Drovan
