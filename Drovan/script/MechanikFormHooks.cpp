/*
 * Keeps one process-wide table of form callbacks, empty until a program installs its own; an entry
 * may be null, so callers test before calling.
 */
#include "Drovan/script/MechanikFormHooks.h"

namespace lx::script {
namespace {

MechanikFormHooks& installed() {
    static MechanikFormHooks hooks;
    return hooks;
}

} // namespace

void vSetMechanikFormHooks(const MechanikFormHooks& hooks) {
    installed() = hooks;
}

const MechanikFormHooks& mechanikFormHooks() {
    return installed();
}

bool bHaveMechanikForms() {
    const auto& h = installed();
    return h.create && h.setMotors && h.show && h.hide && h.destroy;
}

} // namespace lx::script
