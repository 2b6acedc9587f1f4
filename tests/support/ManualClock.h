#pragma once
// The services' tick source as a manual clock for the life of the object.
#include "platform/MessageHook.h"
#include "services/LxTime.h"

namespace testsupport {

// Installs a manual clock for the life of the object. Waits that let the user interface process
// its messages advance it by one millisecond per round, so they end as on the real clock.
class ManualClock {
public:
    ManualClock() {
        lx::setTickSource(&source_);
        previous_ = plat::setPendingEventsHook([this] { source_.advance(0.001); });
    }
    ~ManualClock() {
        plat::setPendingEventsHook(previous_);
        lx::setTickSource(nullptr);
    }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advance(double seconds) { source_.advance(seconds); }
    double seconds() { return source_.seconds(); }
    // Whole milliseconds, as the drivers count their deadlines.
    unsigned long ticks() { return lx::timeGetTime(); }

private:
    lx::ManualTickSource source_;
    plat::PendingEventsHook previous_;
};

} // namespace testsupport
