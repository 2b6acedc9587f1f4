#pragma once
// The commands of the station program. They use only the motor set and the axis interface, so
// every axis class the set can build works through them.
#include "Drovan/core/GonioMotorControl.h"
#include "tools/station/StationCommandLine.h"
#include "tools/station/StationOutput.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace station {

enum ExitCode {
    kExitOk = 0,
    kExitError = 1,
    kExitUsage = 2,
    kExitRefused = 3,
    kExitTimeout = 4,
    kExitNotReached = 5
};

// A move an axis or the program refused.
class Refusal : public std::runtime_error {
public:
    Refusal(const std::string& axis, const std::string& reason)
        : std::runtime_error(axis + ": " + reason), axis_(axis), reason_(reason) {}
    const std::string& axis() const { return axis_; }
    const std::string& reason() const { return reason_; }

private:
    std::string axis_;
    std::string reason_;
};

class WaitTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An axis did not end where it should: a move ended off its target or with a position that
// cannot be read, or a reference run (Init) failed. The text names each axis.
class NotReached : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stop signal came: the program stopped the axes; the text says where they stand.
class Stopped : public std::runtime_error {
public:
    Stopped(int signal, const std::string& text) : std::runtime_error(text), signal_(signal) {}
    int signal() const { return signal_; }

private:
    int signal_;
};

// The points of a scan from start to end in steps of |step|; the end is always the last point.
std::vector<double> scanPoints(double start, double end, double step);

class Station {
public:
    // Readings go to `readings` in the given format (Table or Csv), messages to `messages`;
    // `terminal` (may be null) gets the progress line.
    Station(TGonioMotorControl& set, const Options& options, Format format, std::FILE* readings,
            std::FILE* messages, std::FILE* terminal);

    // Checks every command against the set before anything moves: axis names and indices,
    // numbers, argument counts, referenced axes and the limits of absolute targets. Throws
    // UsageError or Refusal.
    void validate(const std::vector<Command>& commands);
    void run(const Command& command);
    // Waits until every axis stands (stops them all after the time-out and throws WaitTimeout; on a
    // stop signal, throws Stopped), then checks every move this program started against its
    // target (throws NotReached).
    void waitForAll();
    // Stops every axis that moves.
    void stopAll();
    // Aborts every axis at once (the controllers' quick stop where they have one).
    void abortAll();
    // What openMotoren did with kept positions, and at a clean end the positions kept (KEEPPOSITION),
    // each line to the messages.
    void reportKeptPositions();
    void keepPositions();
    // Stops every axis that moves, waits a little for them to stand and says where the moves this
    // program started stand ("theta at 9.70 deg (target 80 deg)"; empty without such moves).
    std::string stopAndReport();

private:
    struct Axis {
        int index;
        TMotor* motor;
        std::string name;
    };

    // A move this program started: the target, the speed (unit/s) it runs at, and how far its
    // readings may lie off the target when the axis stands on it.
    struct Travel {
        double target;
        double speed;
        double slack;
        bool relative;
    };

    Axis resolve(const std::string& text);
    Axis axisAt(int index);
    std::string nameOf(int index);
    std::string unitOf(TMotor* motor);
    void startMove(const Axis& axis, double target);
    void startRelativeMove(const Axis& axis, double delta);
    [[noreturn]] void refuse(const Axis& axis, int code, double target);
    void requireReferenced(const Axis& axis);
    // Refuses a target outside the limits (two tolerances beyond them are allowed).
    void checkLimits(const Axis& axis, double target);
    // Throws Stopped after stopping the axes when a stop signal came.
    void checkStopSignal();
    // Compares every travel with its reading; the misses as text.
    std::string missedTargets();
    void initAll();
    void recordTravel(const Axis& axis, double target, bool relative);
    // Milliseconds until the next look at the moving axes: towards the end of the travels this
    // program started, 1 to 20 ms.
    int nextPollMs();
    std::vector<double> readAll(double& days);
    void writeReading();
    ReadingWriter& writer();

    void list();
    void moveAll(const std::vector<std::string>& args);
    void scan(const Command& command);
    void reportPosition(const Axis& axis);
    void setPosition(const Axis& axis, double value);
    // Starts the next legs of the approaches that have them (backlash take-up, retries); true while
    // one is pending.
    bool advanceApproaches();
    // Ends every approach (the axes are being stopped).
    void cancelApproaches();

    TGonioMotorControl& set_;
    const Options& options_;
    Format format_;
    std::FILE* readings_;
    std::FILE* messages_;
    ProgressLine progress_;
    std::optional<ReadingWriter> writer_;
    std::vector<std::optional<Travel>> travels_; // by axis index
    int looksOnTarget_ = 0;
};

} // namespace station
