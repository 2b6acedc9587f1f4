// Faults in the middle: while every axis of the laboratory moves, the line of one serial
// simulator turns bad (silence, late replies, a lost position reply). The axes of that line end
// with their error within their deadline; every other axis reaches its target; nothing hangs.
// Each serial line runs through a relay on a pseudo-terminal of its own, between the station and
// the lxsim process of the laboratory, which turns bad on request.
#include "tests/lab/LabMotion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using labtest::Outcome;

enum class Fault { None, Silence, Late, LostPosition };

// Passes the bytes of a line both ways; the controller's side can be made silent, late by a
// fixed delay, or lose the reply to each position query (a station frame the predicate picks).
class LineRelay {
public:
    LineRelay(const std::string& device, std::function<bool(const std::string&)> positionQuery)
        : positionQuery_(std::move(positionQuery)) {
        controller_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios raw{};
        cfmakeraw(&raw);
        if (controller_ >= 0)
            tcsetattr(controller_, TCSANOW, &raw);
        char name[256] = {};
        if (openpty(&master_, &slave_, name, &raw, nullptr) == 0)
            path_ = name;
        thread_ = std::thread([this] { serve(); });
    }
    ~LineRelay() {
        stop_ = true;
        thread_.join();
        for (int fd : {controller_, master_, slave_})
            if (fd >= 0)
                close(fd);
    }
    const std::string& path() const { return path_; }
    void setFault(Fault fault) { fault_ = fault; }

private:
    void serve() {
        using Clock = std::chrono::steady_clock;
        std::deque<std::pair<Clock::time_point, std::string>> late;
        bool dropReply = false;
        while (!stop_) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {controller_, POLLIN, 0}};
            poll(fds, 2, 5);
            char buffer[512];
            if (fds[0].revents & POLLIN) {
                const ssize_t got = read(master_, buffer, sizeof buffer);
                if (got > 0) {
                    const std::string frame(buffer, static_cast<std::size_t>(got));
                    dropReply = fault_ == Fault::LostPosition && positionQuery_(frame);
                    (void)!write(controller_, buffer, static_cast<std::size_t>(got));
                }
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t got = read(controller_, buffer, sizeof buffer);
                if (got > 0) {
                    const Fault fault = fault_;
                    if (fault == Fault::Late)
                        late.emplace_back(Clock::now() + std::chrono::milliseconds(2500),
                                          std::string(buffer, static_cast<std::size_t>(got)));
                    else if (fault == Fault::None || (fault == Fault::LostPosition && !dropReply))
                        (void)!write(master_, buffer, static_cast<std::size_t>(got));
                }
            }
            while (!late.empty() && late.front().first <= Clock::now()) {
                (void)!write(master_, late.front().second.data(), late.front().second.size());
                late.pop_front();
            }
        }
    }

    std::function<bool(const std::string&)> positionQuery_;
    int controller_ = -1, master_ = -1, slave_ = -1;
    std::string path_;
    std::atomic<Fault> fault_{Fault::None};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Line {
    const char* family;
    int com;
    std::vector<std::string> axes; // the axes on the line
    std::function<bool(const std::string&)> positionQuery;
};

const std::vector<Line>& lines() {
    static const std::vector<Line> all = {
        {"isc", 1, {"theta", "chi"}, [](const std::string& f) { return f.find("!F") != std::string::npos; }},
        {"pase", 2, {"phi", "psi", "lift"}, [](const std::string& f) { return f[0] == 'c' || f[0] == 'd'; }},
        {"isel", 3, {"x", "y"}, [](const std::string& f) { return f.find("P") != std::string::npos; }},
        {"ecostep", 4, {"omega"}, [](const std::string&) { return false; }},
    };
    return all;
}

// A case: the line that turns bad, how, and the axes that must end with their error. The other
// axes of the line must end too (reached or failed), never hang: the IK 220 axes chi and psi read
// their position from the card, so a lost position reply of the controller does not touch them;
// the stroke cylinder stands up already; the Isel driver waits for a late motion reply.
struct Case {
    std::string family;
    Fault fault;
    std::vector<std::string> mustFail;
};

// The laboratory with a relay in front of each serial line, both sets open on the relays' lines
// and initialised.
class RelayedLab {
public:
    RelayedLab() {
        laboratory_.apply();
        for (const auto& line : lines()) {
            const std::string name = "LX_COM" + std::to_string(line.com);
            relays_[line.family] = std::make_unique<LineRelay>(std::getenv(name.c_str()), line.positionQuery);
            setenv(name.c_str(), relays_[line.family]->path().c_str(), 1);
        }
        sets_ = std::make_unique<labtest::LabSets>(
            laboratory_, std::vector<std::string>{"motors.ini", "motors2.ini"}, false);
        initFailures_ = sets_->init();
    }
    const std::string& initFailures() const { return initFailures_; }
    // One case: every axis moves, the line turns bad on the way, then good again.
    void run(const Case& c);

private:
    labtest::DrovanEnvironment drovan_;
    lab::Laboratory laboratory_;
    std::map<std::string, std::unique_ptr<LineRelay>> relays_;
    std::unique_ptr<labtest::LabSets> sets_;
    std::string initFailures_;
    int round_ = 0;
};

void RelayedLab::run(const Case& c) {
    const Line* bad = nullptr;
    for (const auto& line : lines())
        if (c.family == line.family)
            bad = &line;
    ASSERT_NE(bad, nullptr);
    auto onBadLine = [&](const std::string& name) {
        return std::find(bad->axes.begin(), bad->axes.end(), name) != bad->axes.end();
    };

    // Targets: the axes of the bad line travel far (they are still moving when the line turns
    // bad), the others a little, alternately up and down from the middle.
    const double sign = (round_++ % 2) ? -1.0 : 1.0;
    const auto axes = sets_->axes();
    std::vector<Outcome> outcomes(axes.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < axes.size(); ++i) {
        TMotor* axis = axes[i];
        const std::string name = labtest::axisName(axis);
        const double span = axis->GetMaxToMove() - axis->GetMinToMove();
        const double target =
            name == "lift" ? 1.0 : labtest::middle(axis) + sign * span * (onBadLine(name) ? 0.3 : 0.02);
        threads.emplace_back([&outcomes, i, axis, target] {
            outcomes[i] = labtest::moveAndWait(axis, target, std::chrono::seconds(90));
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    relays_[c.family]->setFault(c.fault);
    for (auto& thread : threads)
        thread.join();
    relays_[c.family]->setFault(Fault::None);

    for (std::size_t i = 0; i < axes.size(); ++i) {
        const std::string name = labtest::axisName(axes[i]);
        const Outcome& outcome = outcomes[i];
        SCOPED_TRACE(name + ": " + labtest::kindName(outcome.kind) + " " + outcome.text + " after " +
                     std::to_string(outcome.took.count()) + " ms");
        if (!onBadLine(name)) {
            EXPECT_EQ(outcome.kind, Outcome::Reached);
        } else {
            EXPECT_NE(outcome.kind, Outcome::Hung);
            EXPECT_LT(outcome.took, std::chrono::seconds(75));
            if (std::find(c.mustFail.begin(), c.mustFail.end(), name) != c.mustFail.end()) {
                EXPECT_TRUE(outcome.kind == Outcome::Failed || outcome.kind == Outcome::Refused);
            }
        }
    }
    // The line is good again: its axes stop and move again.
    for (const auto& name : bad->axes) {
        try {
            sets_->axis(name)->Stop();
        } catch (unsigned long) {
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    lx::deleteError();
    for (const auto& name : bad->axes) {
        TMotor* axis = sets_->axis(name);
        const Outcome again = labtest::moveAndWait(axis, name == "lift" ? 1.0 : labtest::middle(axis),
                                                   std::chrono::seconds(90));
        EXPECT_EQ(again.kind, Outcome::Reached) << name << " after the fault: " << again.text;
    }
}

const char* faultName(Fault fault) {
    static const char* const names[] = {"none", "silence", "late", "lostposition"};
    return names[static_cast<int>(fault)];
}

// All cases on one laboratory, one after the other (the reference runs once).
TEST(LabMisbehaviour, ABadLineFailsItsAxesWhileTheOthersReachTheirTargets) {
    RelayedLab lab;
    ASSERT_EQ(lab.initFailures(), "");
    const Case cases[] = {
        {"isc", Fault::Silence, {"theta", "chi"}},
        {"isc", Fault::Late, {"theta", "chi"}},
        {"isc", Fault::LostPosition, {"theta"}},
        {"pase", Fault::Silence, {"phi", "psi"}},
        {"pase", Fault::Late, {"phi", "psi"}},
        {"pase", Fault::LostPosition, {"phi"}},
        {"isel", Fault::Late, {}},
        {"ecostep", Fault::Silence, {"omega"}},
        {"ecostep", Fault::Late, {"omega"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family + " " + faultName(c.fault));
        lab.run(c);
    }
}

// An Isel controller that falls silent, or whose position replies are lost, in the middle of a
// motion: the motion is given up at its 60 s bound and both axes of the controller (the one that
// moves and the one that waits for it) end with the reception time-out.
TEST(LabMisbehaviour, ABadIselLineFailsItsAxes) {
    RelayedLab lab;
    ASSERT_EQ(lab.initFailures(), "");
    for (const Case& c :
         {Case{"isel", Fault::Silence, {"x", "y"}}, Case{"isel", Fault::LostPosition, {"x", "y"}}}) {
        SCOPED_TRACE(c.family + " " + faultName(c.fault));
        lab.run(c);
    }
}

} // namespace
