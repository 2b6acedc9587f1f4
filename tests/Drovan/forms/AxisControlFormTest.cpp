/*
 * Drives the axis control form against simulated motors under a manual clock, so an axis travels
 * just when a test advances that clock and the form notices when a test calls its timer handler.
 * The usual path is: write key files and open the motor set, build the form on that set, act
 * through a button or handler, then advance and tick until the form is idle. Results are read from
 * the motors, from the form's move state, from the begin and end calls collected in calls_, and
 * from the message boxes recorded by the base fixture. Language and configuration file must be set
 * before the form is built, as its constructor uses both.
 */
#include "Drovan/forms/FormSupport.h"
#include "Drovan/forms/TAxisControlForm.h"
#include "Drovan/forms/TDoubleEdit.h"
#include "Drovan/forms/TStatusBar.h"
#include "services/LxIniFile.h"
#include "services/TLanguage.h"
#include "tests/Drovan/forms/FormsTestSupport.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <fstream>
#include <functional>

namespace {

using formstest::FormsFixture;

// Theta -95 to 95 degrees, phi -5 to 365 degrees, as on the simulated station.
class AxisControlForm : public FormsFixture {
protected:
    // The limits go in with emplace, which leaves an existing key alone, so a test can pass its
    // own MINPOSITION or MAXPOSITION. The order of the list fixes the indices: theta becomes motor
    // 0 and phi motor 1.
    void open(std::map<std::string, std::string> thetaKeys = {}) {
        thetaKeys.emplace("MINPOSITION", "-95");
        thetaKeys.emplace("MAXPOSITION", "95");
        const std::string file =
            writeSet({{"theta", thetaKeys},
                      {"phi", {{"MINPOSITION", "-5"}, {"MAXPOSITION", "365"}, {"NORMSPEED", "5"}}}});
        LxStdIniFile ini(file);
        set_.openMotoren(ini);
        // Marks the axes as referenced. Without it the form would answer a move with "Please init
        // first." and leave the motors off.
        set_.SetInitOk();
    }
    void writeConfig(const std::string& text) { std::ofstream(dir_.file("halvex.ini")) << text; }
    // Enough ticks of the form's timer for its position work to run once.
    void tick(TAxisControlForm& form) {
        for (int i = 0; i < 3; ++i)
            form.Timer1Timer();
    }
    // The clock moves before the ticks so that the form sees the new positions. The bound of 100
    // rounds is 100 simulated seconds: a move that does not end leaves the loop with the state
    // still busy, and the caller's checks on state or position then fail instead of the test
    // hanging.
    void runToEnd(TAxisControlForm& form) {
        for (int round = 0; round < 100 && form.iGetMoveState() != TAxisControlForm::kIdle; ++round) {
            advance(1.0);
            tick(form);
        }
    }
    // Static because the form takes a plain function pointer and a context; the context here is
    // the address of calls_. A complete move leaves true, then false.
    static void onMove(void* context, bool moving) {
        static_cast<std::vector<bool>*>(context)->push_back(moving);
    }

    // The forms are locals of the test bodies, so the set and the call list, being fixture
    // members, outlive them.
    TGonioMotorControl set_;
    std::vector<bool> calls_;
};

// findChild gives null for an unknown object name and the callers use the result at once, so the
// name must match the form's exactly.
QToolButton* button(const QWidget& form, const char* name) {
    return form.findChild<QToolButton*>(name);
}

// Y is theta 90, phi 90, within -95 to 95 and -5 to 365, so both motors start from one click.
TEST_F(AxisControlForm, PredefinedPositionMovesBothAxesAndTheTimerEndsTheMove) {
    open();
    TAxisControlForm form(nullptr, set_);
    form.vSetMoveCallback(&AxisControlForm::onMove, &calls_);
    form.show();
    EXPECT_EQ(button(form, "btPredefinedX")->toolTip(), "Theta=90°, Phi=0°");
    EXPECT_FALSE(button(form, "btPredefinedMinusZ")->isEnabled()) << "theta 180 lies outside theta's limits";

    QTest::mouseClick(button(form, "btPredefinedY"), Qt::LeftButton);
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kAllMove);
    EXPECT_TRUE(set_.GetMotor(0)->IsMotorOn());
    EXPECT_TRUE(set_.GetMotor(1)->IsMotorOn());
    runToEnd(form);
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kIdle);
    EXPECT_NEAR(set_.GetMotor(0)->GetPosition(), 90.0, 0.01);
    EXPECT_NEAR(set_.GetMotor(1)->GetPosition(), 90.0, 0.01);
    // One begin and one end for the whole move, although two axes ran and may arrive at different
    // times.
    EXPECT_EQ(calls_, (std::vector<bool>{true, false}));
    // Starts at -1 so that the 1 below can come only from the call; the built-in positions count
    // from X at 0.
    int index = -1;
    EXPECT_TRUE(form.bIsPredefPosition(index));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(button(form, "btPredefinedY")->isChecked());
    EXPECT_FALSE(button(form, "btPredefinedX")->isChecked());
    EXPECT_EQ(form.findChild<QComboBox*>("cbAxes")->itemText(0), "theta: 90.00 deg");
}

TEST_F(AxisControlForm, TargetsOutsideTheLimitsAreRefused) {
    open();
    TLanguage::setDeutsch();
    TAxisControlForm form(nullptr, set_);
    form.vSetMoveCallback(&AxisControlForm::onMove, &calls_);
    // Theta 120 exceeds 95 while phi 10 would be allowed. Phi has to stay off too: the pair is
    // checked before either motor starts.
    form.vMoveToThetaPhi(120.0, 10.0);
    EXPECT_EQ(texts(), std::vector<std::string>{"Position ungültig!"});
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kIdle);
    EXPECT_FALSE(set_.GetMotor(0)->IsMotorOn());
    EXPECT_FALSE(set_.GetMotor(1)->IsMotorOn());
    // A target outside the limits does not begin a move, so the owner hears nothing. A move
    // refused by the motor itself does give a begin and an end.
    EXPECT_TRUE(calls_.empty());

    // A step past a limit is refused the same way.
    set_.GetMotor(0)->MoveToAndWait(90.0);
    // From 90 the step of 10 leads to 100, past the limit of 95. The first message is still in the
    // list, hence two.
    form.btStepRight2Click();
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_FALSE(set_.GetMotor(0)->IsMotorOn());
}

TEST_F(AxisControlForm, AMoveEndsWhenTheAxesStandShortOfTheTarget) {
    open();
    TAxisControlForm form(nullptr, set_);
    form.vSetMoveCallback(&AxisControlForm::onMove, &calls_);
    // The target is 10. Stopping after one second leaves theta short of 9, so the end of the move
    // must come from the motor standing still and not from arrival.
    form.btStepRight2Click();
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kSingleMove);
    advance(1.0);
    form.btStopClick();
    tick(form);
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kIdle);
    EXPECT_LT(set_.GetMotor(0)->GetPosition(), 9.0);
    EXPECT_EQ(calls_, (std::vector<bool>{true, false}));
    EXPECT_TRUE(button(form, "btStepRight")->isEnabled());
}

TEST_F(AxisControlForm, ARefusedMoveIsShownAndReturnsToIdle) {
    // With zero acceleration the simulated motor rejects the move with result 1. The target is
    // within the limits, so the form gets as far as starting the motor.
    open({{"NORMACCELERATION", "0"}});
    TAxisControlForm form(nullptr, set_);
    form.vSetMoveCallback(&AxisControlForm::onMove, &calls_);
    form.btStepRightClick();
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kIdle);
    EXPECT_EQ(texts(), std::vector<std::string>{"Axis theta: move refused (result 1)"});
    // The pair is complete even though nothing moved, so an owner that reacts to the begin also
    // gets the end.
    EXPECT_EQ(calls_, (std::vector<bool>{true, false}));

    // All axes: phi moves, theta refuses; the move ends when phi has arrived.
    messages_.clear();
    // Cleared so that the pair expected below belongs to the second move alone.
    calls_.clear();
    // The refusal of theta is reported at once, before the clock moves, and does not hold back
    // phi, which goes on to 20.
    form.vMoveToThetaPhi(10.0, 20.0);
    EXPECT_EQ(texts(), std::vector<std::string>{"Axis theta: move refused (result 1)"});
    runToEnd(form);
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kIdle);
    EXPECT_NEAR(set_.GetMotor(1)->GetPosition(), 20.0, 0.01);
    EXPECT_EQ(calls_, (std::vector<bool>{true, false}));
}

TEST_F(AxisControlForm, HoldingAMoveButtonRunsTowardsTheLimitUntilReleased) {
    open();
    TAxisControlForm form(nullptr, set_);
    form.show();
    auto* phiItem = form.findChild<QComboBox*>("cbAxes");
    phiItem->setCurrentIndex(1);
    // The handler is called by hand so that the change of axis does not depend on a signal for an
    // index set from code.
    form.cbAxesChange();
    // An assertion, since the rest of the test would otherwise press the button for theta.
    ASSERT_EQ(form.iGetAxis(), 1);
    QTest::mousePress(button(form, "btMoveLeft"), Qt::LeftButton);
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kContinuousMove);
    advance(1.5);
    QTest::mouseRelease(button(form, "btMoveLeft"), Qt::LeftButton);
    // The release itself stops the motor; the form's state is checked after the ticks that follow.
    EXPECT_FALSE(set_.GetMotor(1)->IsMotorOn());
    tick(form);
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kIdle);
    const double phi = set_.GetMotor(1)->GetPosition();
    // The two bounds belong together: below -1 shows that phi ran on further than a single step of
    // 1, above -5 that the release ended the run before the limit did.
    EXPECT_LT(phi, -1.0);
    EXPECT_GT(phi, -5.0);
    EXPECT_NEAR(set_.GetMotor(0)->GetPosition(), 0.0, 0.01) << "theta stays";
}

TEST_F(AxisControlForm, EnterInThePositionEditMovesThere) {
    open();
    TAxisControlForm form(nullptr, set_);
    form.show();
    auto* edit = form.findChild<TDoubleEdit*>("dePosition");
    edit->setFocus();
    // Selected so that the typed digits replace the old text instead of being inserted into it.
    edit->selectAll();
    QTest::keyClicks(edit, "12");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kSingleMove);
    runToEnd(form);
    EXPECT_NEAR(set_.GetMotor(0)->GetPosition(), 12.0, 0.01);
}

TEST_F(AxisControlForm, UserPositionsComeFromTheGlobalConfiguration) {
    open();
    // Written before the form is built, as the form reads the user positions in its constructor.
    // PositionAxis0 is theta and PositionAxis1 phi. Position2 has no name on purpose.
    writeConfig("[UserPreDefPosition]\nNumber=3\n"
                "[UserPreDefPosition/Position1]\nName=Sample\nPositionAxis0=45\nPositionAxis1=180.5\n"
                "[UserPreDefPosition/Position2]\nPositionAxis0=-30\nPositionAxis1=0\n"
                "[UserPreDefPosition/Position3]\nName=" +
                std::string(300, 'n') + "\nPositionAxis0=1\nPositionAxis1=2\n");
    TAxisControlForm form(nullptr, set_);
    EXPECT_TRUE(messages_.empty());
    const auto& positions = form.GetPredefPositions();
    // Four built-in positions and three of the user, so the user's start at index 4. An assertion,
    // because the lines below index up to 6.
    ASSERT_EQ(positions.size(), 7u);
    EXPECT_EQ(positions[0].text, "X (theta 90.00deg, phi 0.00deg)");
    EXPECT_EQ(positions[3].text, "Z neg. (theta 180.00deg, phi 0.00deg)");
    // Theta 180 is beyond 95, yet the entry stays in the list and is just marked, so the indices
    // of the later entries do not depend on the limits.
    EXPECT_FALSE(positions[3].allowed);
    EXPECT_EQ(positions[4].text, "Sample (theta 45.00deg, phi 180.50deg)");
    // Without a Name entry the last part of the section name is shown.
    EXPECT_EQ(positions[5].text, "Position2 (theta -30.00deg, phi 0.00deg)");
    EXPECT_EQ(positions[6].text, std::string(300, 'n') + " (theta 1.00deg, phi 2.00deg)") << "no text is cut";
    auto* list = form.findChild<QComboBox*>("cbPreDefPos");
    EXPECT_FALSE(list->isHidden());
    ASSERT_EQ(list->count(), 7);

    // Index 4 is the first user position, Sample, with theta 45 and phi 180.5.
    list->setCurrentIndex(4);
    form.cbPreDefPosChange();
    runToEnd(form);
    EXPECT_NEAR(set_.GetMotor(0)->GetPosition(), 45.0, 0.01);
    EXPECT_NEAR(set_.GetMotor(1)->GetPosition(), 180.5, 0.01);
    int index = -1;
    EXPECT_TRUE(form.bIsPredefPosition(index));
    EXPECT_EQ(index, 4);
    EXPECT_EQ(list->currentIndex(), 4);
}

TEST_F(AxisControlForm, FaultsOfTheGlobalConfigurationAreShown) {
    struct Case {
        const char* config;
        unsigned long code;
        const char* message;
    };
    // In order: a count of 2 with one section present, a section without its second coordinate,
    // and theta 120 against a limit of 95. The limit case carries a different code from the two
    // incomplete files.
    const Case cases[] = {
        {"[UserPreDefPosition]\nNumber=2\n[UserPreDefPosition/Position1]\nPositionAxis0=1\nPositionAxis1=2\n",
         lx::kErrFormConfig, "Section 'UserPreDefPosition/Position2' not found"},
        {"[UserPreDefPosition]\nNumber=1\n[UserPreDefPosition/Position1]\nPositionAxis0=1\n",
         lx::kErrFormConfig, "Sektion 'UserPreDefPosition/Position1', Eintrag 'PositionAxis1' not gefunden"},
        {"[UserPreDefPosition]\nNumber=1\n[UserPreDefPosition/"
         "Position1]\nPositionAxis0=120\nPositionAxis1=2\n",
         lx::kErrConfig,
         "Sektion 'UserPreDefPosition/Position1', ungültige Position von Motor 0: (Position: 120.000000°, "
         "Bereich: "
         "-95.000000° - 95.000000°)"},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        messages_.clear();
        writeConfig(c.config);
        TAxisControlForm form(nullptr, set_);
        ASSERT_EQ(messages_.size(), 1u);
        // The code was copied by the message hook while the box was up. It can't be read
        // afterwards, since the form has cleared the error by then, as the check on hasError
        // shows.
        EXPECT_EQ(messages_[0].code, c.code);
        EXPECT_EQ(messages_[0].message, c.message);
        EXPECT_FALSE(lx::hasError());
        // In the first case Position1 is complete, but it is dropped with the faulty one: the
        // count stays 4, not 5.
        EXPECT_EQ(form.GetPredefPositions().size(), 4u) << "the built-in positions stay";
        EXPECT_TRUE(form.findChild<QComboBox*>("cbPreDefPos")->isHidden());
    }
}

TEST_F(AxisControlForm, WorksWithAnyNumberOfAxes) {
    // Written directly because open() would add phi. The predefined positions need both axes, so
    // their buttons are off, while stepping theta still works.
    const std::string file = writeSet({{"theta", {}}});
    LxStdIniFile ini(file);
    set_.openMotoren(ini);
    set_.SetInitOk();
    TAxisControlForm form(nullptr, set_);
    for (const char* name : {"btPredefinedX", "btPredefinedY", "btPredefinedZ", "btPredefinedMinusZ"})
        EXPECT_FALSE(button(form, name)->isEnabled()) << name;
    form.vMoveToThetaPhi(10, 10);
    EXPECT_EQ(texts(), std::vector<std::string>{"Invalid position!"});
    form.btStepRightClick();
    runToEnd(form);
    EXPECT_NEAR(set_.GetMotor(0)->GetPosition(), 1.0, 0.01);

    // This set is never opened and has no motor 0, so step, stop and timer must all do nothing.
    TGonioMotorControl empty;
    TAxisControlForm none(nullptr, empty);
    none.btStepRightClick();
    none.btStopClick();
    tick(none);
    EXPECT_FALSE(button(none, "btStepRight")->isEnabled());
}

TEST_F(AxisControlForm, TakesTheNewAxesWhenTheSetIsRebuilt) {
    open();
    TAxisControlForm form(nullptr, set_);
    form.vSetMoveCallback(&AxisControlForm::onMove, &calls_);
    form.btStepRightClick();
    // The axes leave the set while the form still counts a move as running. Stop and timer must
    // cope with that, and the owner must still get its end call.
    set_.freeMotoren();
    form.btStopClick();
    form.Timer1Timer();
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kIdle);
    EXPECT_EQ(calls_, (std::vector<bool>{true, false}));
    // Fills the same set object again. The form is not rebuilt; it finds the new axes during the
    // ticks below.
    open();
    tick(form);
    form.btStepRightClick();
    EXPECT_TRUE(set_.GetMotor(0)->IsMotorOn());
}

TEST_F(AxisControlForm, PositionsAreShownWithTheDecimalSeparatorOfTheLanguage) {
    open();
    TLanguage::setDeutsch();
    TAxisControlForm form(nullptr, set_);
    // Checked straight after construction, without a tick, so the captions and the first reading
    // are already made in the constructor.
    EXPECT_EQ(form.findChild<QGroupBox*>("gbAxisControl")->title(), "Achsensteuerung");
    EXPECT_EQ(form.findChild<QLabel*>("lbAxis")->text(), "Achse");
    EXPECT_EQ(form.findChild<QComboBox*>("cbAxes")->itemText(0), "theta: 0,00 deg");
}

// One number format per language, no negative zero, the unit of the axis's key file.
TEST_F(AxisControlForm, NumbersAndUnitsFollowTheLanguageAndTheAxis) {
    struct Case {
        bool german;
        const char* reading;
        const char* entry;
        const char* edit;
    };
    // The reading is -0.004. With two decimals it would round to -0.00, so the list must drop the
    // sign, while the edit shows enough decimals to keep both sign and value.
    const Case cases[] = {
        {true, "theta: 0,00 deg", "X (theta 90,00deg, phi 0,00deg)", "-0,004"},
        {false, "theta: 0.00 deg", "X (theta 90.00deg, phi 0.00deg)", "-0.004"},
    };
    open({{"Dimension", "deg"}});
    // A reading just below zero.
    set_.GetMotor(0)->SetPosition(-0.004);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.german ? "German" : "English");
        c.german ? TLanguage::setDeutsch() : TLanguage::setEnglisch();
        TAxisControlForm form(nullptr, set_);
        EXPECT_EQ(form.findChild<QComboBox*>("cbAxes")->itemText(0), c.reading);
        EXPECT_EQ(form.GetPredefPositions()[0].text, c.entry);
        EXPECT_EQ(form.findChild<TDoubleEdit*>("dePosition")->text(), c.edit);
        EXPECT_EQ(form.findChild<QLabel*>("lbPosition")->text(), "Position [deg]");
        EXPECT_EQ(button(form, "btStepRight2")->text(), "+10 deg");
        // The minus on the button is the typographic sign U+2212, not the hyphen used in the
        // numbers, and the comparison is exact.
        EXPECT_EQ(button(form, "btStepLeft")->text(), "−1 deg");
    }
    // Another axis, another unit.
    TLanguage::setEnglisch();
    // No limits and no SetInitOk here: this part reads texts and moves nothing. The unit follows
    // the selected axis, so label and buttons change from mm to ° with index 1, while theta's list
    // entry keeps mm.
    writeSet({{"theta", {{"Dimension", "mm"}}}, {"phi", {{"Dimension", "°"}}}});
    LxStdIniFile ini(dir_.file("motors.ini"));
    set_.openMotoren(ini);
    TAxisControlForm form(nullptr, set_);
    EXPECT_EQ(form.findChild<QLabel*>("lbPosition")->text(), "Position [mm]");
    auto* axes = form.findChild<QComboBox*>("cbAxes");
    axes->setCurrentIndex(1);
    form.cbAxesChange();
    EXPECT_EQ(form.findChild<QLabel*>("lbPosition")->text(), "Position [°]");
    EXPECT_EQ(button(form, "btStepRight")->text(), "+1 °");
    EXPECT_EQ(button(form, "btStepRight")->toolTip(), "1 ° forward");
    EXPECT_EQ(axes->itemText(0), "theta: 0.00 mm");
}

// What the operator types is the target or nothing: never a number cut to the limits.
TEST_F(AxisControlForm, TypedTargetsMoveOrAreRefusedAsTyped) {
    struct Case {
        bool german;
        const char* typed;
        bool moves;
        double target;
        // Null where the target is accepted; it is read just in the branch for refused targets.
        const char* refusal;
    };
    // The limit 95 itself is allowed and 95.001 is not. Comma and point are both taken as the
    // decimal separator in either language: "12,5" in English gives 12.5, "1.5" in German gives
    // 1.5. A lone minus is not a number and is refused like a target out of range.
    const Case cases[] = {
        {false, "200", false, 0, "Invalid position!"},
        {true, "200", false, 0, "Position ungültig!"},
        {false, "-200", false, 0, "Invalid position!"},
        {false, "95.001", false, 0, "Invalid position!"},
        {false, "-", false, 0, "Invalid position!"},
        {false, "95", true, 95, nullptr},
        {false, "12.5", true, 12.5, nullptr},
        {false, "12,5", true, 12.5, nullptr},
        {true, "12,5", true, 12.5, nullptr},
        {true, "1.5", true, 1.5, nullptr},
        {true, "-20", true, -20, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.german ? "German " : "English ") + c.typed);
        c.german ? TLanguage::setDeutsch() : TLanguage::setEnglisch();
        messages_.clear();
        // Opens the set anew in each round, so a case does not start from the position the
        // previous one reached.
        open();
        TAxisControlForm form(nullptr, set_);
        form.show();
        auto* edit = form.findChild<TDoubleEdit*>("dePosition");
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, c.typed);
        // Taken before Return, so the later check compares with what the edit really accepted from
        // the keys.
        const QString typed = edit->text();
        QTest::keyClick(edit, Qt::Key_Return);
        if (!c.moves) {
            EXPECT_EQ(texts(), std::vector<std::string>{c.refusal});
            EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kIdle);
            EXPECT_FALSE(set_.GetMotor(0)->IsMotorOn());
            // A prefix check leaves room for text added behind the number but fails if 200 had
            // been cut to 95.
            EXPECT_TRUE(edit->text().startsWith(typed)) << edit->text().toStdString() << " typed " << c.typed;
            EXPECT_EQ(form.findChild<TStatusBar*>("StatusBar1")->sGetSimpleText(), c.refusal);
            continue;
        }
        EXPECT_TRUE(messages_.empty()) << (messages_.empty() ? "" : messages_[0].text);
        EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kSingleMove);
        runToEnd(form);
        EXPECT_NEAR(set_.GetMotor(0)->GetPosition(), c.target, 0.01);
        // Compared exactly, unlike the motor's position: the edit must hold the typed target and
        // not a reading that is up to 0.01 away.
        EXPECT_DOUBLE_EQ(edit->dGetValue(), c.target) << "the edit keeps the target";
    }
}

// An axis that is not referenced (and does not ask before its reference run) moves from no
// button of the form, as in the motor view.
TEST_F(AxisControlForm, AxesThatAreNotReferencedAreNotMoved) {
    struct Case {
        const char* what;
        std::function<void(TAxisControlForm&)> act;
    };
    const Case cases[] = {
        {"move to the typed target", [](TAxisControlForm& f) { f.btMoveToClick(); }},
        {"step", [](TAxisControlForm& f) { f.btStepRightClick(); }},
        {"ten steps back", [](TAxisControlForm& f) { f.btStepLeft2Click(); }},
        {"hold towards the limit", [](TAxisControlForm& f) { f.btMoveRightMouseDown(); }},
        {"predefined position", [](TAxisControlForm& f) { f.btPredefinedClick(0); }},
        {"owner's move", [](TAxisControlForm& f) { f.vMoveToThetaPhi(10, 10); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.clear();
        open();
        // Theta alone loses its reference and phi keeps it. The cases that move both axes must
        // therefore leave phi standing as well.
        set_.GetMotor(0)->SetInitOk(0);
        TAxisControlForm form(nullptr, set_);
        // Within the limits, so the refusal is due to the missing reference and not to the target.
        form.findChild<TDoubleEdit*>("dePosition")->vSetValue(10);
        c.act(form);
        EXPECT_EQ(texts(), std::vector<std::string>{"Please init first."});
        EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kIdle);
        EXPECT_FALSE(set_.GetMotor(0)->IsMotorOn());
        EXPECT_FALSE(set_.GetMotor(1)->IsMotorOn()) << "nothing moves";
    }
    // An axis that asks before its reference run moves, as in the motor view; so does the
    // referenced phi while theta stays where it is.
    messages_.clear();
    open({{"AskForInit", "1"}});
    set_.GetMotor(0)->SetInitOk(0);
    TAxisControlForm form(nullptr, set_);
    form.btStepRightClick();
    EXPECT_TRUE(set_.GetMotor(0)->IsMotorOn());
    // Finished before open() replaces the motors under the form.
    runToEnd(form);
    open();
    set_.GetMotor(0)->SetInitOk(0);
    TAxisControlForm other(nullptr, set_);
    // Theta already stands at 0 and has no way to go, so its missing reference does not matter and
    // phi may run to 20.
    other.vMoveToThetaPhi(0, 20);
    EXPECT_TRUE(set_.GetMotor(1)->IsMotorOn());
    EXPECT_TRUE(messages_.empty());
}

// A move that stands short of its target is a miss, reported in the status line and a box; one
// the operator stopped is reported as stopped.
TEST_F(AxisControlForm, AMoveThatEndsShortIsReportedAndAStopIsNot) {
    open();
    TAxisControlForm form(nullptr, set_);
    auto* status = form.findChild<TStatusBar*>("StatusBar1");
    form.vSetMoveCallback(&AxisControlForm::onMove, &calls_);
    form.findChild<TDoubleEdit*>("dePosition")->vSetValue(50);
    form.btMoveToClick();
    advance(3.0);
    // The axis stops by itself (a stop from elsewhere): the form did not stop it.
    set_.GetMotor(0)->Stop();
    // Read after the stop and before the ticks, so it is the position the form will quote in its
    // message.
    const double reading = set_.GetMotor(0)->GetPosition();
    tick(form);
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kIdle);
    EXPECT_EQ(calls_, (std::vector<bool>{true, false}));
    const std::string missed =
        "Axis theta: target 50.0000 deg not reached (position " + drovanforms::sNumber(reading, 4) + " deg)";
    EXPECT_EQ(texts(), std::vector<std::string>{missed});
    EXPECT_EQ(messages_[0].caption, "Error");
    EXPECT_EQ(status->sGetSimpleText(), missed);

    // All axes: only the axis that stands short is named.
    messages_.clear();
    // Phi is stopped on its motor after one second, short of 3, while theta runs on to 20. The
    // message must name phi alone.
    form.vMoveToThetaPhi(20, 3);
    advance(1.0);
    set_.GetMotor(1)->Stop();
    runToEnd(form);
    ASSERT_EQ(messages_.size(), 1u);
    // rfind from position 0 tests that the text begins with this part; the position quoted behind
    // it is left open.
    EXPECT_EQ(messages_[0].text.rfind("Axis phi: target 3.0000 deg not reached", 0), 0u) << messages_[0].text;

    // Stopped from the form: no miss.
    messages_.clear();
    form.btStepRight2Click();
    advance(1.0);
    // Stopped through the form this time, so standing short of the target is expected and must
    // raise no box.
    form.btStopClick();
    tick(form);
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kIdle);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(status->sGetSimpleText(), "Axis theta stopped");
}

TEST_F(AxisControlForm, DisabledControlsStopAMove) {
    open();
    TAxisControlForm form(nullptr, set_);
    form.show();
    form.btStepRight2Click();
    form.vEnableControls(false);
    EXPECT_FALSE(set_.GetMotor(0)->IsMotorOn());
    EXPECT_FALSE(form.pGetTimer()->isActive());
    EXPECT_TRUE(form.findChild<TDoubleEdit*>("dePosition")->isReadOnly());
    EXPECT_FALSE(button(form, "btStepRight")->isEnabled());
    // The timer is off while the controls are disabled, so the return to idle is checked after
    // they are enabled and the handler has run.
    form.vEnableControls(true);
    EXPECT_TRUE(form.pGetTimer()->isActive());
    tick(form);
    EXPECT_EQ(form.iGetMoveState(), TAxisControlForm::kIdle);
    EXPECT_TRUE(button(form, "btPredefinedX")->isEnabled());
}

} // namespace
