#pragma once
// The builds of the motor sets that scripts hold. Every build (a set created, its axes read
// anew, the set destroyed) gets a new lifetime token; references into a set (MOTOR variables,
// result items pointing at an axis position) keep a weak copy and are stale once it expired.
#include <memory>

class TGonioMotorControl;

namespace lx::script {

// Starts a new build of the set: references taken from its earlier build expire.
void vRenewSetBuild(const TGonioMotorControl* set);
// Ends the set's builds before it is deleted.
void vEndSetBuilds(const TGonioMotorControl* set);
// The lifetime of the set's current build (an expired one for a set that has none).
std::weak_ptr<const void> currentSetBuild(const TGonioMotorControl* set);

} // namespace lx::script
