/*
 * Carries out the commands on the axes of an opened motor set. validate goes through a whole
 * command list without starting a move, and run executes one command. Each move that starts leaves
 * its target, speed and allowed deviation in travels_; waitForAll then polls the set, drives
 * approaches of several legs onward, compares the final readings with those targets and empties
 * travels_. Failures leave as exceptions that tell the cases apart: UsageError, Refusal, Stopped,
 * WaitTimeout and NotReached. Readings and messages go to separate streams.
 */
#include "tools/station/StationCommands.h"

#include "services/LxTime.h"
#include "services/TextFile.h"
#include "services/lxexception.h"
#include "tools/common/StopSignals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace station {
namespace {

// Longest and shortest pause between two looks at the moving axes.
constexpr int kPollMs = 20;
// Also the lower bound of the pause computed in nextPollMs, so the loop never spins without
// sleeping.
constexpr int kFinePollMs = 1;
// Looks at the fine pause while every travel stands on its target.
constexpr int kFineLooksOnTarget = 100;
// Each progress update reads the positions of the whole set, so a shorter interval means more
// reads during a move.
constexpr double kProgressEverySeconds = 0.1;
// Longest wait for stopped axes to stand before their readings are reported.
constexpr double kStopSettleSeconds = 10;

// Five significant digits for messages: 12.34567 becomes 12.346 and 123456 becomes 1.2346e+05.
// Readings go through positionText instead.
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.5g", value);
    return text;
}

// One or two digits count as an index, so the atoi in resolve cannot overflow. "12" is an index,
// while "100" and "-1" are looked up as names.
bool isIndex(const std::string& text) {
    if (text.empty() || text.size() > 2)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Shows a text and the seconds since it began on the progress line while a call blocks (a reference
// run that Init waits for); touches no axis.
class ProgressTicker {
public:
    // The thread starts only if the progress line is active; otherwise the object does nothing and
    // its destructor returns at once.
    ProgressTicker(ProgressLine& line, std::string text) : line_(line), text_(std::move(text)) {
        if (line_.active())
            thread_ = std::thread([this] { tick(); });
    }
    // The flag is set under the mutex so that the wake-up cannot fall between the thread's test of
    // done_ and its wait. After the join no further text can appear, which lets the caller clear
    // the line as soon as the ticker is gone.
    ~ProgressTicker() {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    // The thread holds the address of this object, so a ticker must stay where it was built.
    ProgressTicker(const ProgressTicker&) = delete;
    ProgressTicker& operator=(const ProgressTicker&) = delete;

private:
    // Shows the text at once with 0.0 s and then again about every 100 ms. The mutex is held while
    // drawing and released only inside the wait.
    void tick() {
        const auto begin = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (!done_) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            char elapsed[32];
            std::snprintf(elapsed, sizeof elapsed, "  %.1f s", seconds);
            line_.show(text_ + elapsed);
            // The predicate ends the wait as soon as done_ is set and sends spurious wake-ups back
            // to waiting.
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; });
        }
    }

    // The mutex guards done_, not this line. While the ticker lives, its owner must not write to
    // the line; initAll clears it only after the ticker's block has ended.
    ProgressLine& line_;
    std::string text_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace

// Lists the positions of a scan from start to end, both included. The sign of the step is ignored
// and the direction comes from start and end: 10 to 0 by 4 gives 10, 6, 2, 0. With start equal to
// end there is one point.
std::vector<double> scanPoints(double start, double end, double step) {
    step = std::fabs(step);
    // Written as a negation so that a step that is not a number is refused along with 0.
    if (!(step > 0))
        throw UsageError("the step of a scan must not be 0");
    const double span = std::fabs(end - start);
    const double direction = end >= start ? 1.0 : -1.0;
    constexpr size_t kMaxPoints = 100000;
    // Tested before the conversion to size_t and before the vector grows, so a tiny step can
    // neither overflow the count nor fill the memory.
    if (span / step > kMaxPoints)
        throw UsageError("a scan of more than 100000 points");
    std::vector<double> points;
    // The small addition makes up for rounding in the division: 0.3 / 0.1 comes out just below 3,
    // and floor alone would give 2 steps instead of 3.
    const auto steps = static_cast<size_t>(std::floor(span / step + 1e-9));
    // Each point is computed from its number instead of by adding steps, so rounding errors do not
    // pile up. From 0 to 10 by 4 this gives 0, 4, 8, and the code below appends 10.
    for (size_t k = 0; k <= steps; ++k)
        points.push_back(start + direction * static_cast<double>(k) * step);
    // The end closes the scan, unless the last step already reached it.
    if (std::fabs(points.back() - end) > 1e-9 * std::max(1.0, std::fabs(end)))
        points.push_back(end);
    else
        points.back() = end;
    return points;
}

Station::Station(TGonioMotorControl& set, const Options& options, Format format, std::FILE* readings,
                 std::FILE* messages, std::FILE* terminal)
    : set_(set), options_(options), format_(format), readings_(readings), messages_(messages),
      progress_(terminal) {}

// An axis that was not created, or that has no name, is called "axis" plus its index, such as
// "axis3". resolve compares with this result, so the substitute also works on the command line.
std::string Station::nameOf(int index) {
    TMotor* motor = set_.GetMotor(index);
    std::string name;
    if (motor)
        motor->vGetName(name);
    return name.empty() ? "axis" + std::to_string(index) : name;
}

std::string Station::unitOf(TMotor* motor) {
    std::string unit;
    if (motor)
        motor->vGetUnit(unit);
    return unit;
}

// The motor may be null. Code that uses it must test it first, as requireReferenced does, or rely
// on a recorded travel, which exists only for an axis that was started.
Station::Axis Station::axisAt(int index) {
    return {index, set_.GetMotor(index), nameOf(index)};
}

// An index is tried before the names, so an axis whose name is "2" is reached only by its index.
// Names are compared without regard to case, and the lowest index wins among equal ones. The names
// gathered on the way serve the error message.
Station::Axis Station::resolve(const std::string& text) {
    const int count = set_.iGetNumber();
    if (isIndex(text)) {
        const int index = std::atoi(text.c_str());
        if (index >= count)
            throw UsageError("no axis " + text + " in the set (" + std::to_string(count) + " axes)");
        return {index, set_.GetMotor(index), nameOf(index)};
    }
    std::string names;
    for (int i = 0; i < count; ++i) {
        const std::string name = nameOf(i);
        if (lx::equalsNoCase(name, text))
            return {i, set_.GetMotor(i), name};
        names += (names.empty() ? "" : ", ") + name;
    }
    throw UsageError("no axis '" + text + "' in the set (axes: " + names + ")");
}

// The null test has to come first. Callers rely on it too: once this returns, they use the motor
// without another test.
void Station::requireReferenced(const Axis& axis) {
    if (!axis.motor)
        throw Refusal(axis.name, "the axis was not created");
    if (!axis.motor->IsInit())
        throw Refusal(axis.name, "the axis is not referenced (run 'init' or 'referenced' first)");
}

// Allows two tolerances beyond each limit: with limits 0 to 90 and a tolerance of 0.01, targets
// from -0.02 to 90.02 pass. Code 1 leads refuse to the same comparison and so to the message that
// names the limits. The motor must not be null.
void Station::checkLimits(const Axis& axis, double target) {
    const double tolerance = 2 * axis.motor->GetToleranz();
    if (target < axis.motor->GetMinToMove() - tolerance || target > axis.motor->GetMaxToMove() + tolerance)
        refuse(axis, 1, target);
}

// Turns a nonzero result of a move call into a Refusal and never returns, which is why callers can
// record the travel right after it.
void Station::refuse(const Axis& axis, int code, double target) {
    std::string reason;
    switch (code) {
    case 2:
        reason = "the axis is already moving";
        break;
    case 3:
        reason = "the axis has no driver";
        break;
    // Code 1 does not say whether the limits were the cause, so they are compared again with the
    // same margin as in checkLimits.
    case 1: {
        const double tolerance = 2 * axis.motor->GetToleranz();
        const double low = axis.motor->GetMinToMove();
        const double high = axis.motor->GetMaxToMove();
        const std::string unit = unitOf(axis.motor);
        if (target < low - tolerance || target > high + tolerance)
            reason = "target " + number(target) + " " + unit + " lies outside the limits " + number(low) +
                     " .. " + number(high) + " " + unit;
        else
            reason =
                "move to " + number(target) + " " + unit + " refused by the axis (see its log for the check)";
        break;
    }
    default:
        reason = "move to " + number(target) + " refused with code " + std::to_string(code);
    }
    throw Refusal(axis.name, reason);
}

// A reading lies within the tolerance of the position (noise). The target of a relative move is
// known only from two readings, the program's and the axis's own: three tolerances in all.
void Station::recordTravel(const Axis& axis, double target, bool relative) {
    // Gives travels_ one slot per axis, addressed by index. Slots of other axes keep their content
    // or stay empty, and a new move of the same axis replaces its old target. After a clear the
    // vector is empty, which nextPollMs reads as "no move of this program".
    travels_.resize(static_cast<size_t>(set_.iGetNumber()));
    // The speed setting is a percentage of the maximum: 50 with a maximum of 4 gives 2 per second.
    // With a tolerance of 0.01 the slack is 0.01 for an absolute move and 0.03 for a relative one.
    travels_[static_cast<size_t>(axis.index)] =
        Travel{target, axis.motor->GetSpeed() * axis.motor->dGetMaxSpeed() / 100,
               (relative ? 3 : 1) * axis.motor->GetToleranz(), relative};
}

// Returns as soon as the move has started. Further legs are driven by waitForAll, which also
// checks the target recorded here.
void Station::startMove(const Axis& axis, double target) {
    requireReferenced(axis);
    const int result = axis.motor->iStartApproach(target);
    if (result != 0)
        refuse(axis, result, target);
    recordTravel(axis, target, false);
}

void Station::startRelativeMove(const Axis& axis, double delta) {
    requireReferenced(axis);
    // The reading must be taken before the start, as it would change once the axis moves.
    const double target = axis.motor->GetPosition() + delta;
    const auto& options = axis.motor->motionOptions();
    // With backlash or retries the target of the reading is approached as an absolute one.
    const int result = options.dBacklash != 0 || options.iRetries > 0 ? axis.motor->iStartApproach(target)
                                                                      : axis.motor->Move(delta);
    if (result != 0)
        refuse(axis, result, target);
    recordTravel(axis, target, true);
}

// Must go with every stop, because advanceApproaches would otherwise still find the approach
// pending and carry it on.
void Station::cancelApproaches() {
    for (int i = 0; i < set_.iGetNumber(); ++i)
        if (TMotor* motor = set_.GetMotor(i))
            motor->vCancelApproach();
}

// Visits every axis even after one has proved pending; returning early would hold back the
// approaches of the axes behind it. The result is true while at least one approach has to go on.
bool Station::advanceApproaches() {
    bool pending = false;
    for (int i = 0; i < set_.iGetNumber(); ++i) {
        TMotor* motor = set_.GetMotor(i);
        if (motor && motor->bApproachPending() && motor->bAdvanceApproach())
            pending = true;
    }
    return pending;
}

// Forgets the targets first, since axes stopped on the way are not expected to reach them, and
// ends the approaches before the motors stop. A caller that still needs the targets must copy
// travels_ beforehand.
void Station::stopAll() {
    travels_.clear();
    cancelApproaches();
    for (int i = 0; i < set_.iGetNumber(); ++i) {
        TMotor* motor = set_.GetMotor(i);
        if (motor && motor->IsMotorOn())
            motor->Stop();
    }
}

// Every axis, moving or not: an axis between two legs of an approach stands, but must not go on.
void Station::abortAll() {
    travels_.clear();
    cancelApproaches();
    for (int i = 0; i < set_.iGetNumber(); ++i) {
        TMotor* motor = set_.GetMotor(i);
        if (!motor)
            continue;
        // Each axis has its own try block, so a failed abort is reported and the remaining axes
        // are still aborted.
        try {
            motor->Abort();
        } catch (unsigned long) {
            std::fprintf(messages_, "abort of %s failed: %s\n", nameOf(i).c_str(), lx::errorReport().c_str());
            lx::deleteError();
        }
    }
}

void Station::reportKeptPositions() {
    for (const auto& note : set_.keptPositionNotes())
        std::fprintf(messages_, "%s\n", note.c_str());
}

void Station::keepPositions() {
    for (const auto& note : set_.keepPositions())
        std::fprintf(messages_, "%s\n", note.c_str());
}

// Stops the axes, waits until they stand so that the positions are final, and describes each
// recorded travel, for example "theta at 12.3 deg (target 90 deg)". The result is empty if no
// travel was recorded.
std::string Station::stopAndReport() {
    // Copied because stopAll empties travels_.
    const auto travels = travels_;
    stopAll();
    const double begin = TExactDateTime::dGetStartPerfCounter();
    while (set_.bIsMotorOn() && TExactDateTime::dGetStartPerfCounter() - begin < kStopSettleSeconds) {
        // The settling can last for seconds, so a second signal is honoured here as well. The
        // report is still built after the abort.
        if (lx::StopSignals::second()) {
            abortAll();
            lx::StopSignals::abortDone();
            break;
        }
        SleepMS(kPollMs);
    }
    std::string report;
    for (size_t i = 0; i < travels.size(); ++i) {
        if (!travels[i])
            continue;
        const Axis axis = axisAt(static_cast<int>(i));
        const std::string unit = unitOf(axis.motor);
        std::string reading;
        // A position that cannot be read becomes part of the text, so the report still covers the
        // other axes.
        try {
            reading = positionText(axis.motor->GetPosition(), Format::Table) + " " + unit;
        } catch (unsigned long) {
            reading = "an unreadable position (" + lx::errorReport() + ")";
            lx::deleteError();
        }
        report += (report.empty() ? "" : ", ") + axis.name + " at " + reading + " (target " +
                  number(travels[i]->target) + " " + unit + ")";
    }
    return report;
}

// Signals take effect only where this is called: before each command, scan point and axis of init,
// and on every pass of waitForAll. It returns normally if there is none and otherwise always
// throws, with the axes already stopped or aborted.
void Station::checkStopSignal() {
    const int signal = lx::StopSignals::taken();
    if (!signal)
        return;
    progress_.clear();
    // Asked before the ordinary stop, because that one waits for the axes to settle and a second
    // signal must not.
    if (const int second = lx::StopSignals::second()) {
        abortAll();
        lx::StopSignals::abortDone();
        throw Stopped(second, "aborted by a second " + lx::StopSignals::name(second));
    }
    const std::string report = stopAndReport();
    throw Stopped(signal, "stopped by " + lx::StopSignals::name(signal) +
                              (report.empty() ? std::string() : ": " + report));
}

// A reading lies within the axis's tolerance of its target (three tolerances for a relative move,
// whose target comes from a reading). A target at a limit, or within two tolerances beyond it, is
// reached within two tolerances of the limit.
std::string Station::missedTargets() {
    std::string misses;
    for (size_t i = 0; i < travels_.size(); ++i) {
        if (!travels_[i])
            continue;
        const Travel& travel = *travels_[i];
        const Axis axis = axisAt(static_cast<int>(i));
        const std::string unit = unitOf(axis.motor);
        const double tolerance = axis.motor->GetToleranz();
        const double low = axis.motor->GetMinToMove();
        const double high = axis.motor->GetMaxToMove();
        double expected = travel.target;
        double allowed = travel.slack;
        // With limits 0 to 90 and a tolerance of 0.01, checkLimits accepts a target of 90.02. It
        // is compared as 90 with 0.02 allowed, so a reading of 89.99 passes; measured from 90.02
        // with 0.01 allowed it would count as a miss.
        if (travel.target <= low + 2 * tolerance || travel.target >= high - 2 * tolerance) {
            expected = std::clamp(travel.target, low, high);
            allowed = std::max(allowed, 2 * tolerance);
        }
        std::string miss;
        try {
            const double reading = axis.motor->GetPosition();
            // Needs its own test: a comparison with a value that is not a number is false, so such
            // a reading would otherwise pass as on target.
            if (!std::isfinite(reading))
                miss = "target " + number(travel.target) + " " + unit + ", the position cannot be read";
            else if (std::fabs(reading - expected) > allowed)
                miss = "ended at " + positionText(reading, Format::Table) + " " + unit +
                       ", short of its target " + number(travel.target) + " " + unit + " (tolerance " +
                       number(allowed) + " " + unit + ")";
        } catch (unsigned long) {
            miss = "target " + number(travel.target) + " " + unit +
                   ", the position cannot be read: " + lx::errorReport();
            lx::deleteError();
        }
        // Mentioned only if the reading itself is in order, so a missed position takes precedence
        // over the refused leg.
        if (const int refusal = axis.motor->iApproachRefusal(); refusal != 0 && miss.empty())
            miss = "target " + number(travel.target) + " " + unit +
                   ": a leg of its approach (backlash take-up or retry) was refused with code " +
                   std::to_string(refusal);
        // Retries are added only to an existing miss; an axis that arrived after retries is not
        // reported.
        if (const int retries = axis.motor->iApproachRetries(); retries > 0 && !miss.empty())
            miss += " after " + std::to_string(retries) + (retries == 1 ? " retry" : " retries");
        if (!miss.empty())
            misses += (misses.empty() ? "" : "; ") + axis.name + " " + miss;
    }
    return misses;
}

// The axis's own travel-time estimate from where it stands to its target counts from rest, so
// it is never shorter than the rest of the travel, and half of it never passes its end. The last
// travel to end sets the pause; without a travel of this program (a reference run) or without a
// usable estimate it is 20 ms.
int Station::nextPollMs() {
    // The negative start value means that no travel has any way left; estimates are positive and
    // replace it through max.
    double remaining = -1;
    for (size_t i = 0; i < travels_.size(); ++i) {
        TMotor* motor = set_.GetMotor(static_cast<int>(i));
        if (!travels_[i] || !motor)
            continue;
        // The rest of the way, taken short by what the readings may lie off.
        const double way = std::fabs(travels_[i]->target - motor->GetPosition()) - travels_[i]->slack;
        // The negated test also skips a distance that is not a number.
        if (!(way > 0))
            continue;
        const double seconds = motor->dCalculateTime(0, way, travels_[i]->speed);
        if (!(seconds > 0) || !std::isfinite(seconds))
            return kPollMs;
        remaining = std::max(remaining, seconds);
    }
    // Every travel stands on its target: the end is a matter of milliseconds, unless an axis this
    // program did not move keeps the set moving.
    if (remaining < 0)
        return !travels_.empty() && ++looksOnTarget_ <= kFineLooksOnTarget ? kFinePollMs : kPollMs;
    // Some axis still has way to go, so the count of fine looks starts over; the limit applies to
    // looks in a row.
    looksOnTarget_ = 0;
    // Half the estimated time, kept between 1 and 20 ms: 0.03 s left gives 15 ms, 0.5 s gives 20
    // ms, and 0.001 s is cut to 0 and raised to 1 ms.
    return std::clamp(static_cast<int>(remaining * 1000 / 2), kFinePollMs, kPollMs);
}

// The vector gets its full size before the call, because the set writes one value per axis through
// the bare pointer. The time stamp comes back in days.
std::vector<double> Station::readAll(double& days) {
    std::vector<double> positions(static_cast<size_t>(set_.iGetNumber()));
    set_.vGetAllPositionsAndTime(positions.data(), days);
    return positions;
}

// Returns once no approach is pending and no motor is on, then checks the targets. The time-out
// counts from this call, not from the start of the moves, so with --no-wait the time before it
// does not count.
void Station::waitForAll() {
    const double begin = TExactDateTime::dGetStartPerfCounter();
    double lastProgress = -1;
    for (;;) {
        checkStopSignal();
        // Must come before the motor test and enter into it: between two legs an axis stands, and
        // bIsMotorOn alone would end the wait halfway through an approach.
        const bool pending = advanceApproaches();
        if (!pending && !set_.bIsMotorOn())
            break;
        const double now = TExactDateTime::dGetStartPerfCounter();
        if (now - begin > options_.timeoutSeconds) {
            // The progress line is cleared before the exception carries a message out, and the
            // axes are stopped before the throw.
            progress_.clear();
            const std::string report = stopAndReport();
            throw WaitTimeout("axes still moving after " + number(options_.timeoutSeconds) +
                              " s; stopped them" + (report.empty() ? std::string() : ": " + report));
        }
        if (now - lastProgress >= kProgressEverySeconds) {
            lastProgress = now;
            double days = 0;
            const auto positions = readAll(days);
            std::string line = "moving:";
            for (size_t i = 0; i < positions.size(); ++i) {
                TMotor* motor = set_.GetMotor(static_cast<int>(i));
                line += "  " + nameOf(static_cast<int>(i)) + " " + positionText(positions[i], Format::Table) +
                        (motor && motor->IsMotorOn() ? "*" : "");
            }
            progress_.show(line);
        }
        SleepMS(nextPollMs());
    }
    progress_.clear();
    looksOnTarget_ = 0;
    // The misses are collected while travels_ still holds the targets. It is emptied before the
    // throw, so old targets cannot count in a later wait.
    const std::string misses = missedTargets();
    travels_.clear();
    if (!misses.empty())
        throw NotReached(misses);
}

// Built at the first reading and kept, so all rows share the same columns. Runs that take no
// reading never create it.
ReadingWriter& Station::writer() {
    if (!writer_) {
        std::vector<AxisColumn> columns;
        for (int i = 0; i < set_.iGetNumber(); ++i)
            columns.push_back({nameOf(i), unitOf(set_.GetMotor(i))});
        writer_.emplace(readings_, format_, std::move(columns));
    }
    return *writer_;
}

void Station::writeReading() {
    double days = 0;
    const auto positions = readAll(days);
    writer().row(days, positions);
}

void Station::reportPosition(const Axis& axis) {
    std::fprintf(messages_, "%s at %s %s\n", axis.name.c_str(),
                 positionText(axis.motor->GetPosition(), Format::Table).c_str(), unitOf(axis.motor).c_str());
}

void Station::list() {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < set_.iGetNumber(); ++i) {
        TMotor* motor = set_.GetMotor(i);
        // An axis that was not created keeps its row, with the same eleven cells as the header, so
        // the rows still follow the index.
        if (!motor) {
            rows.push_back({std::to_string(i), "", "(not created)", "", "", "", "", "", "", "", ""});
            continue;
        }
        TAxisSwitches switches;
        motor->bGetSwitches(switches);
        // A negative state means the switch is not reported, 0 is "no" and anything else is "yes".
        auto state = [](int s) { return std::string(s < 0 ? "-" : s ? "yes" : "no"); };
        rows.push_back({std::to_string(i), nameOf(i), motor->cpGetClassName(), unitOf(motor),
                        positionText(motor->GetMinToMove(), format_),
                        positionText(motor->GetMaxToMove(), format_),
                        positionText(motor->GetPosition(), format_), motor->IsInit() ? "yes" : "no",
                        state(switches.iLow), state(switches.iHigh), state(switches.iHome)});
    }
    writeTable(
        readings_, format_,
        {"index", "name", "class", "unit", "min", "max", "position", "referenced", "low", "high", "home"},
        rows);
}

// Calibration: the axis stands where it stands, its position becomes the value. The value must
// lie within the limits, as a target must.
void Station::setPosition(const Axis& axis, double value) {
    if (!axis.motor)
        throw Refusal(axis.name, "the axis was not created");
    if (axis.motor->IsMotorOn())
        throw Refusal(axis.name, "the axis is moving: setposition needs it standing");
    // Comes after the null test because checkLimits uses the motor. A value outside the limits is
    // refused before the calibration changes anything.
    checkLimits(axis, value);
    // Read before dCalibrate, after which the old position is no longer available for the message.
    const double before = axis.motor->GetPosition();
    const double result = axis.motor->dCalibrate(value);
    if (result != 0)
        throw Refusal(axis.name, "setposition " + number(value) + " refused by the axis (result " +
                                     number(result) + ")");
    const std::string unit = unitOf(axis.motor);
    std::fprintf(messages_, "%s set to %s %s (it read %s %s)\n", axis.name.c_str(),
                 positionText(axis.motor->GetPosition(), Format::Table).c_str(), unit.c_str(),
                 positionText(before, Format::Table).c_str(), unit.c_str());
}

// Works in three rounds: all numbers are parsed, all axes are checked, and only then does the
// first one start. A mistyped number or an axis without reference thus leaves the whole set at
// rest.
void Station::moveAll(const std::vector<std::string>& args) {
    const int count = set_.iGetNumber();
    if (static_cast<int>(args.size()) != count)
        throw UsageError("moveall needs one position per axis (" + std::to_string(count) + "), got " +
                         std::to_string(args.size()));
    std::vector<double> targets;
    for (int i = 0; i < count; ++i)
        targets.push_back(parseNumber(args[static_cast<size_t>(i)], "position of axis " + std::to_string(i)));
    for (int i = 0; i < count; ++i)
        requireReferenced({i, set_.GetMotor(i), nameOf(i)});
    // All or nothing: a refused axis stops the axes started before it.
    for (int i = 0; i < count; ++i) {
        const Axis axis{i, set_.GetMotor(i), nameOf(i)};
        const int result = axis.motor->iStartApproach(targets[static_cast<size_t>(i)]);
        if (result != 0) {
            // Must precede refuse, which throws. If the third axis refuses, the two already
            // started are stopped and their targets forgotten.
            stopAll();
            refuse(axis, result, targets[static_cast<size_t>(i)]);
        }
        recordTravel(axis, targets[static_cast<size_t>(i)], false);
    }
}

void Station::scan(const Command& command) {
    const Axis axis = resolve(command.args[0]);
    const double start = parseNumber(command.args[1], "start of the scan");
    const double end = parseNumber(command.args[2], "end of the scan");
    const double step = parseNumber(command.args[3], "step of the scan");
    const auto points = scanPoints(start, end, step);
    requireReferenced(axis);
    // Refuse a scan that cannot end before its first move.
    for (double p : {start, end})
        checkLimits(axis, p);
    // Every point is waited for, even with --no-wait, since its row must show standing axes. A
    // missed target makes waitForAll throw, so the scan ends without a row for that point.
    for (double point : points) {
        // Catches a signal that came while the last row was written, before another move starts.
        checkStopSignal();
        startMove(axis, point);
        waitForAll();
        writeReading();
    }
}

// Axis by axis, so that every axis whose Init fails is named; the runs that did start are waited
// for before the failure ends the program.
void Station::initAll() {
    // Targets of earlier moves mean nothing after a reference run. With travels_ empty, the
    // waitForAll below waits for the axes but compares no positions.
    travels_.clear();
    std::string failures;
    for (int i = 0; i < set_.iGetNumber(); ++i) {
        const Axis axis = axisAt(i);
        if (!axis.motor)
            continue;
        checkStopSignal();
        int result = 0;
        {
            // The inner block ends the ticker, and with it its thread, before the line is cleared.
            ProgressTicker ticker(progress_, "init: " + axis.name + " (reference run)");
            result = axis.motor->Init(0);
        }
        progress_.clear();
        if (result != 0)
            failures +=
                (failures.empty() ? "" : "; ") + axis.name + ": Init returned " + std::to_string(result);
    }
    waitForAll();
    if (!failures.empty())
        throw NotReached("init failed: " + failures);
    std::fprintf(messages_, "all axes initialised\n");
}

// Plays the commands through on a copy of the referenced flags, so "init move theta 10" passes
// although theta has no reference yet. Names without a branch here, such as list or wait, have
// nothing to check.
void Station::validate(const std::vector<Command>& commands) {
    std::vector<bool> referenced;
    for (int i = 0; i < set_.iGetNumber(); ++i) {
        TMotor* motor = set_.GetMotor(i);
        referenced.push_back(motor && motor->IsInit());
    }
    auto usable = [&](const Axis& axis) {
        if (!axis.motor)
            throw Refusal(axis.name, "the axis was not created");
        if (!referenced[static_cast<size_t>(axis.index)])
            throw Refusal(axis.name, "the axis is not referenced (run 'init' or 'referenced' first)");
    };
    for (const auto& command : commands) {
        const auto& name = command.name;
        const auto& args = command.args;
        if (name == "init" || name == "referenced") {
            // Assumes that the command will succeed. If an Init fails when it is run, initAll
            // throws.
            for (int i = 0; i < set_.iGetNumber(); ++i)
                referenced[static_cast<size_t>(i)] = set_.GetMotor(i) != nullptr;
        } else if (name == "move" || name == "moveby") {
            const Axis axis = resolve(args[0]);
            const double value = parseNumber(args[1], name == "move" ? "position" : "distance");
            usable(axis);
            // The target of moveby depends on where the axis will stand by then, so its limits are
            // left to the axis when the move starts.
            if (name == "move")
                checkLimits(axis, value);
        } else if (name == "moveall") {
            const int count = set_.iGetNumber();
            if (static_cast<int>(args.size()) != count)
                throw UsageError("moveall needs one position per axis (" + std::to_string(count) + "), got " +
                                 std::to_string(args.size()));
            // All numbers are parsed before any axis is looked at, so a mistyped one is reported
            // as a usage error even if an axis would also be refused.
            std::vector<double> targets;
            for (int i = 0; i < count; ++i)
                targets.push_back(
                    parseNumber(args[static_cast<size_t>(i)], "position of axis " + std::to_string(i)));
            for (int i = 0; i < count; ++i) {
                usable(axisAt(i));
                checkLimits(axisAt(i), targets[static_cast<size_t>(i)]);
            }
        } else if (name == "setposition") {
            const Axis axis = resolve(args[0]);
            const double value = parseNumber(args[1], "position");
            // Calibration does not need a referenced axis, so only its existence is tested here
            // and not the flag.
            if (!axis.motor)
                throw Refusal(axis.name, "the axis was not created");
            checkLimits(axis, value);
        } else if (name == "scan") {
            const Axis axis = resolve(args[0]);
            const double start = parseNumber(args[1], "start of the scan");
            const double end = parseNumber(args[2], "end of the scan");
            // Called for its exceptions; the points are dropped and computed again when the scan
            // runs.
            scanPoints(start, end, parseNumber(args[3], "step of the scan"));
            usable(axis);
            for (double p : {start, end})
                checkLimits(axis, p);
        }
    }
}

// Each branch resolves and parses its arguments again, as validate hands nothing over. The
// arguments must have the counts the parser guarantees, because they are indexed without a test.
void Station::run(const Command& command) {
    checkStopSignal();
    const auto& name = command.name;
    const auto& args = command.args;
    if (name == "list") {
        list();
    } else if (name == "init") {
        initAll();
    } else if (name == "referenced") {
        set_.SetInitOk();
        std::fprintf(messages_, "all axes declared referenced\n");
    } else if (name == "move" || name == "moveby") {
        const Axis axis = resolve(args[0]);
        const double value = parseNumber(args[1], name == "move" ? "position" : "distance");
        if (name == "move")
            startMove(axis, value);
        else
            startRelativeMove(axis, value);
        // Without waiting, the travel stays in travels_, and the next command that calls
        // waitForAll checks its target, unless init or stop has emptied the list.
        if (options_.wait) {
            waitForAll();
            reportPosition(axis);
        }
    } else if (name == "moveall") {
        moveAll(args);
        if (options_.wait)
            waitForAll();
    } else if (name == "wait") {
        waitForAll();
    } else if (name == "stop") {
        // The report covers moves recorded by this program; if there are none, the axes are still
        // stopped but nothing is printed.
        const std::string report = stopAndReport();
        if (!report.empty())
            std::fprintf(messages_, "stopped: %s\n", report.c_str());
    } else if (name == "setposition") {
        // Only a standing axis is calibrated: wait for the moves before (as with --no-wait).
        waitForAll();
        setPosition(resolve(args[0]), parseNumber(args[1], "position"));
    } else if (name == "positions") {
        writeReading();
    } else if (name == "scan") {
        scan(command);
    } else {
        throw UsageError("unknown command '" + name + "'");
    }
}

} // namespace station
