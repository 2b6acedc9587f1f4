/*
 * Tests TMotorView, the operating panel of one axis, together with the number formatting and
 * target check it relies on. A test builds a Panel on a test axis, operates it by mouse, keys or
 * direct slot calls, moves the axis with advance() and then calls Timer1Timer(), where the panel
 * detects that a motion has ended. The outcome is read from the shared state and changed
 * variables, the status text and the boxes in messages_. The axis is created before the Panel,
 * since the panel keeps only a pointer to it.
 */
#include "Drovan/forms/FormSupport.h"
#include "Drovan/forms/TDoubleEdit.h"
#include "Drovan/forms/TMotorView.h"
#include "Drovan/forms/TStatusBar.h"
#include "services/TLanguage.h"
#include "tests/Drovan/forms/FormsTestSupport.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using formstest::FormsFixture;
using formstest::TestAxis;

// One panel on one axis, as the mechanics form sets it up.
struct Panel {
    // The view receives the addresses of the three members before it, so they are declared first:
    // they exist when it is built and outlive it on destruction.
    TStatusBar status;
    // Written by the view: 0 when idle, 1 during a move or jog, 2 during a reference run.
    int state = 0;
    // Becomes 1 when a motion ends and goes back to 0 at the next tick that finds the axis idle,
    // so it marks a change for one round.
    int changed = 0;
    TMotorView view{nullptr, &status};

    explicit Panel(TMotor* motor) {
        // The order counts: the axis and the shared variables are set first, then the panel
        // prepares itself from them, and only then is it shown. A null motor is allowed and gives
        // a disabled panel.
        view.vSetMotor(motor, &state, &changed);
        view.vAfterSetMotorButBeforeFormShow();
        view.show();
    }
    QPushButton* button(const char* name) { return view.findChild<QPushButton*>(name); }
    std::string status_text() const { return status.sGetSimpleText(); }
};

using MotorView = FormsFixture;

TEST_F(MotorView, JogMovesWhileTheButtonIsHeldAndStopsOnRelease) {
    struct Case {
        const char* button;
        double sign;
        const char* started;
    };
    const Case cases[] = {
        {"TBUpper", 1, "Change axis theta in positive direction"},
        {"TBLower", -1, "Change axis theta in negative direction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // A new axis for each case starts at 0, so the direction of travel can be read from the
        // sign of its position.
        auto theta = axis(1, "theta");
        Panel panel(theta.get());
        QTest::mousePress(panel.button(c.button), Qt::LeftButton);
        EXPECT_TRUE(theta->IsMotorOn());
        EXPECT_EQ(panel.state, 1);
        EXPECT_EQ(panel.status_text(), c.started);
        advance(3.0);
        const double held = theta->GetPosition();
        // Multiplying by the sign lets one check serve both directions: a position of -3 with sign
        // -1 gives 3, while a move the wrong way gives a negative number.
        EXPECT_GT(held * c.sign, 1.0);

        // Releasing the button stops the axis in the handler itself, so state and changed are
        // already updated without a tick.
        QTest::mouseRelease(panel.button(c.button), Qt::LeftButton);
        EXPECT_FALSE(theta->IsMotorOn());
        EXPECT_EQ(panel.state, 0);
        EXPECT_EQ(panel.changed, 1);
        EXPECT_EQ(panel.status_text(), "Axis theta stopped");
        const double stopped = theta->GetPosition();
        // More time passes to show that the axis really stands and does not coast on after the
        // release.
        advance(5.0);
        EXPECT_DOUBLE_EQ(theta->GetPosition(), stopped);
        EXPECT_TRUE(panel.view.pGetTimer()->isActive());
    }
}

TEST_F(MotorView, RunMovesToTheTargetAndTheTimerEndsTheMove) {
    auto theta = axis(1, "theta");
    Panel panel(theta.get());
    panel.view.findChild<TDoubleEdit*>("TE0Dst")->vSetValue(4.0);
    QTest::mouseClick(panel.button("TBRun"), Qt::LeftButton);
    EXPECT_EQ(panel.state, 1);
    EXPECT_EQ(panel.status_text(), "Move axis theta to destination position");

    // A tick during the move must leave the state at 1, because the axis has not reached 4 yet.
    panel.view.Timer1Timer();
    EXPECT_EQ(panel.state, 1) << "still on its way";
    advance(10.0);
    // The axis stopped by itself during advance(), but the panel learns of it only in this tick,
    // which ends the move and sets changed.
    panel.view.Timer1Timer();
    EXPECT_EQ(panel.state, 0);
    EXPECT_EQ(panel.changed, 1);
    EXPECT_EQ(panel.status_text(), "Reached target position, axis theta stoped");
    // The end of a move is reported once: the next tick clears changed again.
    panel.view.Timer1Timer();
    EXPECT_EQ(panel.changed, 0);
    EXPECT_NEAR(theta->GetPosition(), 4.0, 0.01);
    EXPECT_EQ(panel.view.findChild<QLabel*>("TL0Label")->text(), "4.00");
}

TEST_F(MotorView, StopHaltsAMoveAtOnce) {
    auto theta = axis(1, "theta");
    Panel panel(theta.get());
    panel.view.findChild<TDoubleEdit*>("TE0Dst")->vSetValue(80.0);
    QTest::mouseClick(panel.button("TBRun"), Qt::LeftButton);
    advance(2.0);
    QTest::mouseClick(panel.button("TBStop"), Qt::LeftButton);
    EXPECT_FALSE(theta->IsMotorOn());
    EXPECT_EQ(panel.state, 0);
    EXPECT_EQ(panel.status_text(), "Axis theta stopped");
    // After a short time the axis is still far from 80, so the move was cut off by Stop and did
    // not end at its target.
    EXPECT_LT(theta->GetPosition(), 10.0);
}

TEST_F(MotorView, AMoveTheAxisRefusesIsShownAndTheStateStaysIdle) {
    // Without acceleration the simulated axis has no motion profile and refuses every move.
    auto theta = axis(1, "theta", {{"NORMACCELERATION", "0"}});
    Panel panel(theta.get());
    // The button is pressed and not released, so the refusal comes while the mouse is still down.
    QTest::mousePress(panel.button("TBUpper"), Qt::LeftButton);
    EXPECT_EQ(panel.state, 0);
    // The panel lets the button come up by itself, so it does not look as if a jog were running.
    EXPECT_FALSE(panel.button("TBUpper")->isDown());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "Error");
    EXPECT_EQ(messages_[0].text, "Axis theta: move refused (result 1)");
    QTest::mouseRelease(panel.button("TBUpper"), Qt::LeftButton);

    QTest::mouseClick(panel.button("TBRun"), Qt::LeftButton);
    EXPECT_EQ(panel.state, 0);
    // One box came from the jog and one from Run, so releasing the button after the refused jog
    // added none.
    EXPECT_EQ(messages_.size(), 2u);
}

TEST_F(MotorView, ReferenceRunAsksAndStartsAsTheOperatorAnswers) {
    struct Case {
        const char* what;
        // Settings that replace or extend the defaults of the axis file.
        std::map<std::string, std::string> keys;
        // Replies handed to the questions in order; it is empty where no question is expected.
        std::deque<plat::MessageAnswer> answers;
        std::vector<std::string> texts;
        int initCalls;
        int state;
    };
    // The last case shows that permission comes before the question: AskForInit is set there too,
    // yet the only box is the refusal and the run is not started.
    const Case cases[] = {
        {"yes",
         {{"AskForInit", "1"}},
         {plat::MessageAnswer::Yes},
         {"Axis position correct for initialisation?"},
         1,
         2},
        {"no",
         {{"AskForInit", "1"}},
         {plat::MessageAnswer::No},
         {"Axis position correct for initialisation?"},
         0,
         0},
        {"without question", {}, {}, {}, 1, 2},
        {"no permission",
         {{"AskForInit", "1"}, {"INIT_CONDITION_PORTMASK", "1"}},
         {},
         {"Initialisation not enabled!"},
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.clear();
        answers_ = c.answers;
        auto theta = axis(1, "theta", c.keys, false);
        Panel panel(theta.get());
        // Setting up the panel can raise a box of its own, so the list is cleared again and holds
        // only what the click causes.
        messages_.clear();
        QTest::mouseClick(panel.button("TBInit"), Qt::LeftButton);
        EXPECT_EQ(texts(), c.texts);
        for (const auto& m : messages_)
            EXPECT_EQ(m.caption, "Initialisation of \"theta\"");
        EXPECT_EQ(theta->initCalls, c.initCalls);
        EXPECT_EQ(panel.state, c.state);
        if (c.state == 2) {
            EXPECT_EQ(panel.status_text(), "Run init of axis theta");
            // Long enough for the reference run to finish; the tick that follows takes the state
            // from 2 to 0.
            advance(60.0);
            panel.view.Timer1Timer();
            EXPECT_EQ(panel.state, 0);
            EXPECT_EQ(theta->IsInit(), 1);
            EXPECT_EQ(panel.status_text(), "Initialisation of axis theta finished");
            EXPECT_TRUE(panel.button("TBRun")->isEnabled());
        } else {
            EXPECT_EQ(theta->IsInit(), 0);
        }
    }
}

TEST_F(MotorView, AReferenceRunTheAxisRefusesLeavesItUninitialised) {
    auto theta = axis(1, "theta", {}, false);
    // The axis answers the start with 3, and that number appears in the message.
    theta->initResult = 3;
    Panel panel(theta.get());
    QTest::mouseClick(panel.button("TBInit"), Qt::LeftButton);
    EXPECT_EQ(panel.state, 0);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "Initialisation of \"theta\"");
    EXPECT_EQ(messages_[0].text, "Axis theta: initialisation refused (result 3)");
    // A tick after the refusal must not take the standing axis for a finished reference run.
    panel.view.Timer1Timer();
    EXPECT_EQ(theta->IsInit(), 0);
    EXPECT_FALSE(panel.button("TBRun")->isEnabled());
    EXPECT_FALSE(panel.button("TBUpper")->isEnabled());
}

TEST_F(MotorView, InitDuringAReferenceRunDoesNothing) {
    auto theta = axis(1, "theta", {}, false);
    Panel panel(theta.get());
    QTest::mouseClick(panel.button("TBInit"), Qt::LeftButton);
    ASSERT_EQ(panel.state, 2);
    // The second click comes during the run and is ignored: no further start, no question and no
    // message.
    QTest::mouseClick(panel.button("TBInit"), Qt::LeftButton);
    EXPECT_EQ(theta->initCalls, 1);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MotorView, ButtonsAndSensorsFollowTheAxis) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> keys;
        bool initialised;
        bool buttonsEnabled;
        bool sensorsShown;
    };
    // Without a reference the move buttons are disabled, unless the axis asks before init. The
    // sensor list appears with three sensors and stays hidden with one.
    const Case cases[] = {
        {"initialised, one sensor", {}, true, true, false},
        {"not initialised", {}, false, false, false},
        {"not initialised, asks before init", {{"AskForInit", "1"}}, false, true, false},
        {"three sensors", {{"SENSORCOUNT", "3"}, {"SENSORNAME1", "left"}}, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto theta = axis(1, "theta", c.keys, c.initialised);
        Panel panel(theta.get());
        for (const char* name : {"TBLower", "TBUpper", "TBRun", "TBStop"})
            EXPECT_EQ(panel.button(name)->isEnabled(), c.buttonsEnabled) << name;
        // TBInit stays enabled in every case, since it is the way out of the uninitialised state.
        EXPECT_TRUE(panel.button("TBInit")->isEnabled());
        auto* sensors = panel.view.findChild<QComboBox*>("TCBSensor0");
        EXPECT_EQ(sensors->isVisible(), c.sensorsShown);
        // The list is filled even while it is hidden.
        EXPECT_EQ(sensors->count(), theta->GetSensorCount());
        EXPECT_EQ(panel.view.findChild<QGroupBox*>("TGB0")->title(), "theta [deg]");
        EXPECT_EQ(panel.view.findChild<QLabel*>("TLDst0")->text(), "Target [deg]");
    }
    // A jog without reference is refused with the request to initialise first.
    auto theta = axis(1, "theta", {}, false);
    Panel panel(theta.get());
    // The slot is called directly because a disabled button ignores the mouse. The handler
    // therefore has to check the reference itself.
    panel.view.TBUpperMouseDown();
    EXPECT_EQ(panel.state, 0);
    EXPECT_EQ(texts(), std::vector<std::string>{"Please init first."});
}

TEST_F(MotorView, TimerPeriodComesFromTheAxis) {
    // A panel takes the period of its axis as it is, so 200 stays 200. Only 0 is replaced by 500,
    // whereas the form raises any shorter period to 500.
    const std::pair<unsigned long, int> cases[] = {{200, 200}, {800, 800}, {0, 500}};
    for (const auto& [period, interval] : cases) {
        auto theta = axis(1, "theta");
        theta->periodMs = period;
        Panel panel(theta.get());
        EXPECT_EQ(panel.view.pGetTimer()->interval(), interval) << period;
    }
}

TEST_F(MotorView, AnAxisThatWasNotCreatedIsShownAsUnavailable) {
    Panel panel(nullptr);
    EXPECT_FALSE(panel.view.isEnabled());
    EXPECT_EQ(panel.view.findChild<QGroupBox*>("TGB0")->title(), "Axis not available");
    // The disabled panel would not pass on clicks, so the handlers are called directly. With a
    // null motor each must return without a box.
    panel.view.TBUpperMouseDown();
    panel.view.TBRunClick();
    panel.view.TBInitClick();
    panel.view.Timer1Timer();
    panel.view.vStop(false);
    EXPECT_FALSE(panel.view.pGetTimer()->isActive());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MotorView, AFailingTimerIsShownStopsItsTimerAndCanRunAgain) {
    auto theta = axis(1, "theta");
    Panel panel(theta.get());
    QTest::mouseClick(panel.button("TBRun"), Qt::LeftButton);
    // Set after the click, so that the failure falls into the tick and not into the start of the
    // move.
    theta->throwOnIsMotorOn = 1;
    panel.view.Timer1Timer();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].code, lx::kErrDevice);
    EXPECT_NE(messages_[0].text.find("controller does not answer"), std::string::npos);
    EXPECT_NE(messages_[0].text.find("TMotorView"), std::string::npos);
    EXPECT_FALSE(lx::hasError());
    // The panel halts its own timer after an error, so the box does not come back with every
    // period. The state returns to 0 although the move was never seen to end.
    EXPECT_FALSE(panel.view.pGetTimer()->isActive());
    EXPECT_EQ(panel.state, 0);

    // The guard was released: the next tick refreshes the data.
    theta->getPositionCalls = 0;
    // The timer is halted, so the tick is called by hand. If the failed tick had left the guard
    // set, this one would return early and read nothing.
    panel.view.Timer1Timer();
    EXPECT_EQ(theta->getPositionCalls, 1);
    EXPECT_EQ(panel.changed, 0);
}

// What the operator types is the target or nothing: never a number cut to the limits (-100 to
// 100 here), and the speed likewise (1 to 100 %).
TEST_F(MotorView, TypedTargetsAndSpeedsMoveOrAreRefusedAsTyped) {
    struct Case {
        bool german;
        const char* target;
        const char* speed;
        bool moves;
        double reached;
        // The expected message, or null where the move is accepted.
        const char* refusal;
    };
    // The limits are tested closely: 100.0001 is refused although it exceeds 100 by only 0.0001,
    // and an empty target is refused instead of being read as 0. German input accepts both comma
    // and point, so -2,5 and -2.5 reach the same place.
    const Case cases[] = {
        {false, "-200", "10", false, 0, "Invalid position!"},
        {true, "-200", "10", false, 0, "Position ungültig!"},
        {false, "100.0001", "10", false, 0, "Invalid position!"},
        {false, "", "10", false, 0, "Invalid position!"},
        {false, "-20", "10", true, -20, nullptr},
        {true, "-2,5", "10", true, -2.5, nullptr},
        {true, "-2.5", "10", true, -2.5, nullptr},
        {false, "5", "500", false, 0, "Invalid speed!"},
        {true, "5", "0,5", false, 0, "Geschwindigkeit ungültig!"},
        {false, "5", "100", true, 5, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.german ? "German " : "English ") + c.target + " at " + c.speed);
        c.german ? TLanguage::setDeutsch() : TLanguage::setEnglisch();
        messages_.clear();
        auto theta = axis(1, "theta");
        Panel panel(theta.get());
        // The text goes in key by key, as an operator would type it, so it passes through the
        // input handling of the edit; vSetValue would bypass that. The old content is deleted
        // first, or the new digits would be added to it.
        for (const auto& [name, text] : {std::pair{"TE0Dst", c.target}, std::pair{"CSE0Speed", c.speed}}) {
            auto* edit = panel.view.findChild<TDoubleEdit*>(name);
            edit->setFocus();
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, text);
        }
        // Saved before the click, to show that a refusal does not correct or clear what was typed.
        const QString typed = panel.view.findChild<TDoubleEdit*>("TE0Dst")->text();
        QTest::mouseClick(panel.button("TBRun"), Qt::LeftButton);
        if (!c.moves) {
            EXPECT_EQ(texts(), std::vector<std::string>{c.refusal});
            EXPECT_EQ(panel.state, 0);
            EXPECT_FALSE(theta->IsMotorOn());
            EXPECT_EQ(panel.view.findChild<TDoubleEdit*>("TE0Dst")->text(), typed)
                << "the text stays as typed";
            EXPECT_EQ(panel.status_text(), std::string("theta: ") + c.refusal);
            // A refused case ends here, since there is no move to wait for.
            continue;
        }
        EXPECT_TRUE(messages_.empty()) << (messages_.empty() ? "" : messages_[0].text);
        EXPECT_EQ(panel.state, 1);
        // Time enough for the slowest case, 20 degrees at 10 % speed.
        advance(120.0);
        panel.view.Timer1Timer();
        EXPECT_NEAR(theta->GetPosition(), c.reached, 0.01);
        EXPECT_EQ(panel.state, 0);
    }
}

// A move that stands short of its target is reported; a stop from the panel is not a miss.
TEST_F(MotorView, AMoveThatEndsShortIsReportedAndAStopIsNot) {
    auto theta = axis(1, "theta");
    Panel panel(theta.get());
    panel.view.findChild<TDoubleEdit*>("TE0Dst")->vSetValue(50.0);
    QTest::mouseClick(panel.button("TBRun"), Qt::LeftButton);
    advance(3.0);
    // The axis is stopped behind the panel's back, so the panel still holds state 1 and the target
    // 50. The next tick finds the motor off far from there and reports the miss.
    theta->Stop(); // not from the panel
    // Read before the tick, so that the message can be built with the position at which the axis
    // stands.
    const double reading = theta->GetPosition();
    panel.view.Timer1Timer();
    EXPECT_EQ(panel.state, 0);
    const std::string missed =
        "Axis theta: target 50.0000 deg not reached (position " + drovanforms::sNumber(reading, 4) + " deg)";
    EXPECT_EQ(texts(), std::vector<std::string>{missed});
    EXPECT_EQ(messages_[0].caption, "Error");
    EXPECT_EQ(panel.status_text(), missed);

    // A jog runs to its limit: standing there within two tolerances is no miss.
    messages_.clear();
    QTest::mousePress(panel.button("TBUpper"), Qt::LeftButton);
    // Long enough for the jog to arrive at the upper limit and end by itself while the button is
    // still held.
    advance(200.0);
    panel.view.Timer1Timer();
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(panel.status_text(), "Reached target position, axis theta stoped");
    // The jog is already over when the button comes up.
    QTest::mouseRelease(panel.button("TBUpper"), Qt::LeftButton);

    messages_.clear();
    panel.view.findChild<TDoubleEdit*>("TE0Dst")->vSetValue(0.0);
    QTest::mouseClick(panel.button("TBRun"), Qt::LeftButton);
    advance(3.0);
    QTest::mouseClick(panel.button("TBStop"), Qt::LeftButton);
    // A stop from the panel ends the move and sets the state to idle, so this tick has no target
    // left to compare with and the text of the stop stays.
    panel.view.Timer1Timer();
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(panel.status_text(), "Axis theta stopped");
}

// One number format per language in the position and the edits; no negative zero; the speed
// caption in both languages. The target edit takes the reading at each refresh of the data.
TEST_F(MotorView, NumbersFollowTheLanguage) {
    struct Case {
        bool german;
        const char* position;
        const char* target;
        const char* speed;
        const char* speedCaption;
    };
    const Case cases[] = {
        {true, "0,00", "0,0000", "2,000", "Geschwindigkeit[%]"},
        {false, "0.00", "0.0000", "2.000", "Speed[%]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.german ? "German" : "English");
        c.german ? TLanguage::setDeutsch() : TLanguage::setEnglisch();
        auto theta = axis(1, "theta", {{"NORMSPEED", "0.2"}});
        // The value rounds to zero with two and with four decimals, where plain formatting would
        // give -0.00 and -0.0000. It is set before the panel is built, so the first display
        // already shows it.
        theta->SetPosition(-0.00001);
        Panel panel(theta.get());
        EXPECT_EQ(panel.view.findChild<QLabel*>("TL0Label")->text(), c.position);
        EXPECT_EQ(panel.view.findChild<TDoubleEdit*>("TE0Dst")->text(), c.target);
        EXPECT_EQ(panel.view.findChild<TDoubleEdit*>("CSE0Speed")->text(), c.speed);
        EXPECT_EQ(panel.view.findChild<QLabel*>("TLSpeed")->text(), c.speedCaption);
    }
}

TEST(FormNumbers, OneFormatNoNegativeZeroAndTheTargetAllowance) {
    struct Case {
        double value;
        int decimals;
        const char* german;
        const char* english;
    };
    // The sign is dropped only when the rounded number is zero: -0.004 becomes 0.00, while
    // -0.005001 rounds to -0.01 and keeps it. A tie goes to the even digit, so -12.5 gives -12,
    // and large numbers get no grouping of thousands.
    const Case cases[] = {
        {-0.004, 2, "0,00", "0.00"},   {-0.005001, 2, "-0,01", "-0.01"},
        {-0.0, 4, "0,0000", "0.0000"}, {45.0011, 4, "45,0011", "45.0011"},
        {-12.5, 0, "-12", "-12"},      {1234567.891, 2, "1234567,89", "1234567.89"},
    };
    for (const auto& c : cases) {
        TLanguage::setDeutsch();
        EXPECT_EQ(drovanforms::sNumber(c.value, c.decimals), c.german) << c.value;
        TLanguage::setEnglisch();
        EXPECT_EQ(drovanforms::sNumber(c.value, c.decimals), c.english) << c.value;
    }
    TLanguage::setDeutsch();

    // Tolerance 0.01, limits -100 and 100.
    formstest::ensureQtApplication();
    testsupport::TempDir dir;
    TSimMotor motor;
    const std::string file = dir.write("theta.cfg", testsupport::axisKeys(1));
    // InitInstance takes a non-const char pointer, hence the cast.
    motor.InitInstance(const_cast<char*>(file.c_str()), 1);
    struct Reach {
        double target, reading;
        bool reached;
    };
    // The allowance is one tolerance, 0.01, and doubles at a limit. A gap of 0.015 therefore fails
    // at 50 but passes at 100 and -100, while 0.025 fails even there. The target 99.995 lies
    // within one tolerance of the limit and gets the double allowance too, so its gap of 0.014
    // passes.
    const Reach reaches[] = {
        {50, 50.009, true},   {50, 49.985, false},   {100, 99.985, true},
        {100, 99.975, false}, {-100, -99.985, true}, {99.995, 99.981, true},
    };
    for (const auto& r : reaches)
        EXPECT_EQ(drovanforms::bReachedTarget(motor, r.target, r.reading), r.reached)
            << r.target << " " << r.reading;
}

TEST_F(MotorView, HintsFollowTheLanguage) {
    auto theta = axis(1, "theta");
    Panel panel(theta.get());
    TLanguage::setDeutsch();
    // The panel was built before the switch, so its hints and captions change only with this call.
    panel.view.vSetAktLanguage();
    EXPECT_EQ(panel.button("TBLower")->toolTip(), "Achsposition negativ verändern");
    EXPECT_EQ(panel.button("TBInit")->toolTip(), "Achse initialisieren");
    EXPECT_EQ(panel.view.findChild<QLabel*>("TLDst0")->text(), "Ziel [deg]");
    TLanguage::setEnglisch();
    panel.view.vSetAktLanguage();
    EXPECT_EQ(panel.button("TBUpper")->toolTip(), "Change axis in positive direction");
    EXPECT_EQ(panel.button("TBStop")->toolTip(), "Stop axis");
}

} // namespace
