#pragma once
// The services' tick source as a manual clock for the life of the object.
#include "platform/MessageHook.h"
#include "services/LxTime.h"

namespace testsupport {

// Installs a manual clock for the life of the object. Waits that let the user interface process
// its messages advance it by one millisecond per round, so they end as on the real clock, unless
// the rounds are told to leave it alone (for tests that time waits to the millisecond).
class ManualClock {
public:
    enum class Rounds { kAdvance, kLeave };
    static constexpr double kStartDays = 46000.5; // days since 1899-12-30
    explicit ManualClock(double startDays = kStartDays, Rounds rounds = Rounds::kAdvance)
        : source_(startDays) {
        lx::setTickSource(&source_);
        if (rounds == Rounds::kAdvance) {
            previous_ = plat::setPendingEventsHook([this] { source_.advance(0.001); });
            hooked_ = true;
        }
    }
    explicit ManualClock(Rounds rounds) : ManualClock(kStartDays, rounds) {}
    ~ManualClock() {
        if (hooked_)
            plat::setPendingEventsHook(previous_);
        lx::setTickSource(nullptr);
    }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advance(double seconds) { source_.advance(seconds); }
    double seconds() { return source_.seconds(); }
    double days() { return source_.days(); }
    // Whole milliseconds, as the drivers count their deadlines.
    unsigned long ticks() { return lx::timeGetTime(); }

private:
    lx::ManualTickSource source_;
    plat::PendingEventsHook previous_;
    bool hooked_ = false;
};

} // namespace testsupport
