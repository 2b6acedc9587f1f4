#pragma once
// Stop signals of the Qt programs that move axes (lxforms, Lumivor). At the first SIGINT, SIGTERM
// or SIGHUP the stop action runs on the GUI thread, as the operator's Stop would, between two
// polls of any wait; then every event loop ends, the program cleans up and ends with the signal's
// status (endAfterEventLoop). A second signal ends the program at once.
#include <functional>

class TGonioMotorControl;

namespace lx {

// Before the application object and any other thread.
void installQtStopSignals();
// The motor set the program drives (null while it has none): the first signal stops its moving
// axes on the GUI thread.
void setQtStopSet(std::function<TGonioMotorControl*()> currentSet);
// After the event loop: ends the process with the signal's status when a stop signal ended it.
void endAfterEventLoopIfStopped();

} // namespace lx
