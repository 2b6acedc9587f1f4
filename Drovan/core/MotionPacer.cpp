#include "Drovan/core/MotionPacer.h"

#include "Interfac/serial/CSerialPort.h"
#include "services/LxTime.h"

#include <algorithm>
#include <cmath>

namespace lx {

TMotionPacer::TMotionPacer(int pollMs, CSerialPort* port)
    : pollMs_(std::max(pollMs, 1)), port_(port), unknownPauseMs_(std::max(pollMs, 1)) {}

void TMotionPacer::vSetRemaining(double seconds) {
    end_ = seconds > 0 && std::isfinite(seconds) ? TExactDateTime::dGetStartPerfCounter() + seconds : 0;
}

int TMotionPacer::iPauseMs() const {
    if (end_ > 0) {
        const double remainingMs = (end_ - TExactDateTime::dGetStartPerfCounter()) * 1000.0;
        if (remainingMs > 2.0 * pollMs_)
            return static_cast<int>(std::min(remainingMs / 2, static_cast<double>(kMaxPauseMs)));
        return pollMs_;
    }
    return port_ ? unknownPauseMs_ : pollMs_;
}

void TMotionPacer::vPause(long limitMs) {
    const int pauseMs =
        static_cast<int>(std::clamp<long>(std::min<long>(iPauseMs(), limitMs), 1, kMaxPauseMs));
    if (end_ <= 0 && port_)
        unknownPauseMs_ = std::min(unknownPauseMs_ * 2, kMaxPauseMs);
    if (!port_) {
        SleepMS(pauseMs);
        return;
    }
    const unsigned long start = lx::timeGetTime();
    if (port_->WaitForData(1, pauseMs) > 0)
        return;
    // A line that returned early without bytes (a hang-up) or a clock that does not follow the
    // line's wait (a manual tick source): the rest of the pause is slept.
    const unsigned long waited = lx::timeGetTime() - start;
    if (waited < static_cast<unsigned long>(pauseMs))
        SleepMS(pauseMs - static_cast<int>(waited));
}

} // namespace lx
