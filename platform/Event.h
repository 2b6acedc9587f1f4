#pragma once
// Event object: set wakes the waiters. An auto-reset event lets one wait through and clears
// itself; a manual-reset event stays set until reset.
#include <condition_variable>
#include <mutex>

namespace plat {

class Event {
public:
    explicit Event(bool manualReset = false, bool initiallySet = false)
        : manualReset_(manualReset), set_(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Waits at most timeoutMs (negative: without limit); true when the event was set.
    bool wait(int timeoutMs);
    bool isSet() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool manualReset_;
    bool set_;
};

} // namespace plat
