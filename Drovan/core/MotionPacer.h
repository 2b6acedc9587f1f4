#pragma once
// The pauses of a wait for the end of a motion. Far from the expected end the polls are spaced
// by half the time the motion still needs, at most kMaxPauseMs; near and after it they come at
// the family's polling period. The estimate must be a lower bound of the remaining time (distance
// over the commanded speed is one), so no pause runs past the end. Without an estimate the polls
// come at the polling period; on a serial line whose controller reports the end of a motion by
// itself they are spaced further, up to kMaxPauseMs, as arriving bytes end a pause at once.
class CSerialPort;

namespace lx {

class TMotionPacer {
public:
    // Longest pause between two polls.
    static constexpr int kMaxPauseMs = 250;
    static constexpr long kNoLimit = 0x7fffffffL;

    // pollMs: the family's polling period; port: the line on which the controller speaks unasked
    // (a completion message), or nullptr.
    explicit TMotionPacer(int pollMs, CSerialPort* port = nullptr);

    // A fresh lower bound of the seconds the motion still needs; 0 or less when unknown.
    void vSetRemaining(double seconds);
    // The pause before the next poll, in milliseconds.
    int iPauseMs() const;
    // Waits for the next poll, at most limitMs (the rest of a deadline, at least 1 ms); on a line
    // the pause ends when bytes arrive. The tick source always moves on, so deadlines are reached.
    void vPause(long limitMs = kNoLimit);

private:
    int pollMs_;
    CSerialPort* port_;
    double end_ = 0;     // steady seconds of the expected end, 0 = unknown
    int unknownPauseMs_; // the growing pause without an estimate, on a line
};

} // namespace lx
