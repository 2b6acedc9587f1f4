/*
 * Carries a stop signal from the thread that waits for it to the GUI thread. stopOnGuiThread only
 * queues the work; the queued lambda fetches the current motor set, stops its moving axes and ends
 * the event loop. After that, endAfterEventLoopIfStopped finds the recorded signal and ends the
 * process with it.
 */
#include "tools/common/QtStopSignals.h"

#include "Drovan/core/GonioMotorControl.h"
#include "services/lxexception.h"
#include "tools/common/StopSignals.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <csignal>
#include <cstdio>
#include <mutex>

namespace lx {
namespace {

// Guards stopSet, which setQtStopSet may replace while a stop is under way.
std::mutex actionMutex;
std::function<TGonioMotorControl*()> stopSet;

// Every axis of the set that moves gets its Stop, as from the form's Stop button.
void stopMovingAxes(TGonioMotorControl& set) {
    for (int i = 0; i < set.iGetNumber(); ++i) {
        TMotor* motor = set.GetMotor(i);
        try {
            if (motor && motor->IsMotorOn())
                motor->Stop();
        } catch (unsigned long) {
            // Caught per axis, so one that cannot be stopped does not keep the later ones from
            // their Stop.
            std::fprintf(stderr, "stopping axis %d failed: %s\n", i, errorReport().c_str());
            deleteError();
        }
    }
}

void stopOnGuiThread(int signal) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        StopSignals::endWithSignal(signal); // no event loop yet: nothing can move
    QMetaObject::invokeMethod(
        application,
        [signal] {
            std::function<TGonioMotorControl*()> currentSet;
            {
                std::lock_guard lock(actionMutex);
                // Copied so that the callback runs without the lock; one that called setQtStopSet
                // would otherwise block on it.
                currentSet = stopSet;
            }
            std::fprintf(stderr, "stopped by %s: stopping the moving axes\n",
                         StopSignals::name(signal).c_str());
            if (TGonioMotorControl* set = currentSet ? currentSet() : nullptr)
                stopMovingAxes(*set);
            QCoreApplication::exit(128 + signal);
        },
        Qt::QueuedConnection);
}

} // namespace

void installQtStopSignals() {
    StopSignals::install({SIGINT, SIGTERM, SIGHUP}, stopOnGuiThread);
}

void setQtStopSet(std::function<TGonioMotorControl*()> currentSet) {
    std::lock_guard lock(actionMutex);
    stopSet = std::move(currentSet);
}

void endAfterEventLoopIfStopped() {
    if (const int signal = StopSignals::taken())
        StopSignals::endWithSignal(signal);
}

} // namespace lx
