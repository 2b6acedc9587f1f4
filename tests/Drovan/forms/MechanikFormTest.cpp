/*
 * Drives TMechanikForm on test axes by clicking, sending keys or calling its slots, then reads the
 * widgets by object name. The form borrows raw motor pointers, from an array or a
 * TGonioMotorControl, so the axes are declared before the form and outlive it. Movement comes from
 * advance(), and a test calls Timer1Timer() by hand to let the form notice it instead of waiting
 * for the real timer. Message boxes are collected in messages_, and answers_ supplies the replies
 * to questions in order.
 */
#include "Drovan/DrovanPackage.h"
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/forms/FormSupport.h"
#include "Drovan/forms/TDoubleEdit.h"
#include "Drovan/forms/TMechanikForm.h"
#include "Drovan/forms/TMotorView.h"
#include "Drovan/forms/TStatusBar.h"
#include "Drovan/script/MechanikFormHooks.h"
#include "services/LxIniFile.h"
#include "services/TIUserBasic.h"
#include "services/TIVariable.h"
#include "services/TLanguage.h"
#include "tests/Drovan/forms/FormsTestSupport.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace {

using formstest::FormsFixture;
using formstest::TestAxis;

using MechanikForm = FormsFixture;

// findChild searches the whole widget tree and returns null for an unknown name. Callers
// dereference the result at once, so the name has to match the layout.
QLabel* label(const QWidget& form, const QString& name) {
    return form.findChild<QLabel*>(name);
}

TEST_F(MechanikForm, TimerRunsAtTheLargestAxisPeriodButAtLeast500ms) {
    struct Case {
        unsigned long first, second;
        int interval;
    };
    // The expected interval is the maximum of 500 and both periods: 200 and 800 give 800, 200 and
    // 300 are raised to 500, and two zero periods also end at 500.
    const Case cases[] = {{200, 800, 800}, {200, 300, 500}, {0, 0, 500}};
    for (const auto& c : cases) {
        auto theta = axis(1, "theta");
        auto phi = axis(2, "phi");
        // The periods are set before SetMotor, because the interval is checked right after that
        // call without any tick.
        theta->periodMs = c.first;
        phi->periodMs = c.second;
        TMotor* motors[] = {theta.get(), phi.get()};
        TMechanikForm form(nullptr);
        form.SetMotor(2, motors);
        EXPECT_EQ(form.pGetTimer()->interval(), c.interval) << c.first << "/" << c.second;
    }
}

TEST_F(MechanikForm, ShowsOnePageAndOneLabelPairPerAxis) {
    std::vector<std::unique_ptr<TestAxis>> axes;
    std::vector<TMotor*> motors;
    for (int i = 0; i < 3; ++i) {
        // The vector owns the axes through unique_ptr, so the raw pointers collected beside it
        // stay valid when the vector grows.
        axes.push_back(axis(i + 1, "axis" + std::to_string(i)));
        motors.push_back(axes.back().get());
    }
    TMechanikForm form(nullptr);
    form.SetMotor(3, motors.data());
    // isVisible() is true only when the parents are shown too, so without this call the checks for
    // visible labels would fail.
    form.show();
    auto* pages = form.findChild<QTabWidget*>("PCMotor");
    ASSERT_EQ(pages->count(), 3);
    // The loop goes beyond the three axes to the last label pair of the layout: pairs from index 3
    // on must exist but stay hidden.
    for (int i = 0; i < TMechanikForm::kPositionLabels; ++i) {
        SCOPED_TRACE(i);
        const bool shown = i < 3;
        EXPECT_EQ(label(form, QString("TLName%1").arg(i))->isVisible(), shown);
        EXPECT_EQ(label(form, QString("TLPos%1").arg(i))->isVisible(), shown);
        if (shown) {
            EXPECT_EQ(pages->tabText(i), QString("axis%1").arg(i));
            EXPECT_EQ(label(form, QString("TLName%1").arg(i))->text(), QString("axis%1 [deg]").arg(i));
            EXPECT_EQ(label(form, QString("TLPos%1").arg(i))->text(), "0.00");
            EXPECT_EQ(pages->widget(i), form.pGetView(i));
        }
    }
    EXPECT_EQ(form.windowTitle(), "Motor control");
    EXPECT_EQ(form.findChild<QPushButton*>("TBOk")->text(), "&Close dialog");
}

TEST_F(MechanikForm, SixAxesAndAxesThatWereNotCreated) {
    std::vector<std::unique_ptr<TestAxis>> axes;
    std::vector<TMotor*> motors;
    for (int i = 0; i < 6; ++i) {
        axes.push_back(axis(i + 1, "axis" + std::to_string(i)));
        // Index 2 gets a null pointer although its TestAxis exists. The form has to keep a page
        // for it, so that the later axes stay on the page of their own index.
        motors.push_back(i == 2 ? nullptr : axes.back().get());
    }
    TMechanikForm form(nullptr);
    form.SetMotor(6, motors.data());
    auto* pages = form.findChild<QTabWidget*>("PCMotor");
    ASSERT_EQ(pages->count(), 6);
    EXPECT_EQ(pages->tabText(2), "Axis 2 not available");
    EXPECT_EQ(pages->tabText(5), "axis5");
    EXPECT_EQ(label(form, "TLName2")->text(), "Axis 2 not available");
    EXPECT_EQ(label(form, "TLPos2")->text(), "-");
    EXPECT_FALSE(form.pGetView(2)->isEnabled());

    // The sixth axis moves; it is refreshed on its page.
    axes[5]->MoveTo(3.0);
    // Idle axes are read on one tick in six, so six ticks contain a full pass that also meets the
    // null entry at index 2.
    for (int tick = 0; tick < 6; ++tick) {
        advance(1.0);
        form.Timer1Timer();
    }
    // Stop and the common reference start both have to pass over the null entry without raising a
    // message box.
    form.TBStopClick();
    form.TBInitClick();
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MechanikForm, BetweenTheSixthTicksOnlyMovingOrChangedAxesAreRead) {
    auto theta = axis(1, "theta");
    auto phi = axis(2, "phi");
    TMotor* motors[] = {theta.get(), phi.get()};
    TMechanikForm form(nullptr);
    form.SetMotor(2, motors);
    // A target of 50 and a click on Run make theta the moving axis; phi is never started and stays
    // idle.
    form.pGetView(0)->findChild<TDoubleEdit*>("TE0Dst")->vSetValue(50.0);
    QTest::mouseClick(form.pGetView(0)->findChild<QPushButton*>("TBRun"), Qt::LeftButton);
    // If the move had not started, theta would be idle as well and the counts below would prove
    // nothing.
    ASSERT_TRUE(theta->IsMotorOn());

    std::vector<int> phiReads;
    for (int tick = 0; tick < 12; ++tick) {
        // The counters are cleared before each tick, so they give the readings of that tick alone.
        // Time is not advanced, so theta stays on its way to 50 through all twelve ticks.
        phi->getPositionCalls = 0;
        theta->getPositionCalls = 0;
        form.Timer1Timer();
        phiReads.push_back(phi->getPositionCalls);
        EXPECT_EQ(theta->getPositionCalls, 1) << "the moving axis, tick " << tick;
    }
    // Two whole rounds of six ticks: the idle axis is read on exactly one tick of each.
    int full = 0;
    for (int reads : phiReads)
        full += reads;
    // The sum alone does not show the spacing; the position of the first reading and the one six
    // ticks later do.
    EXPECT_EQ(full, 2);
    // The phase of the round is left open: a first reading at tick 3 requires the next at tick 9.
    // Had one tick read phi twice, the sum would still be 2, but find would return the end, 12,
    // and the check 18 < 12 would fail.
    const auto first = std::find(phiReads.begin(), phiReads.end(), 1) - phiReads.begin();
    ASSERT_LT(first + 6, 12);
    EXPECT_EQ(phiReads[static_cast<size_t>(first + 6)], 1);
}

// An axis that cannot be read is marked on the page and in the position group and read again at
// the next tick; the other axes are refreshed all the while.
TEST_F(MechanikForm, AFailingReadingIsMarkedTheOthersGoOnAndItIsReadAgain) {
    auto theta = axis(1, "theta");
    auto phi = axis(2, "phi");
    TMotor* motors[] = {theta.get(), phi.get()};
    TMechanikForm form(nullptr);
    form.SetMotor(2, motors);
    form.show();
    auto* status = form.findChild<TStatusBar*>("StatusBar1");
    auto* thetaLabel = label(form, "TLPos0");
    auto* thetaPage = form.pGetView(0)->findChild<QLabel*>("TL0Label");
    // Both axes are set moving, so both are due at every tick and phi's text can be compared from
    // tick to tick.
    for (int i = 0; i < 2; ++i) {
        form.pGetView(i)->findChild<TDoubleEdit*>("TE0Dst")->vSetValue(50.0);
        QTest::mouseClick(form.pGetView(i)->findChild<QPushButton*>("TBRun"), Qt::LeftButton);
    }
    // The next three readings of theta throw, and the fourth succeeds. This is set after the
    // clicks so that a reading made while starting the moves cannot use up one of them.
    theta->throwOnGetPosition = 3;

    std::vector<QString> phiShown;
    for (int tick = 0; tick < 4; ++tick) {
        SCOPED_TRACE(tick);
        // Time has to pass between ticks, or phi would stand still and its texts could not differ.
        advance(1.0);
        theta->getPositionCalls = 0;
        form.Timer1Timer();
        phiShown.push_back(label(form, "TLPos1")->text());
        EXPECT_TRUE(form.pGetTimer()->isActive());
        // Ticks 0, 1 and 2 meet the three failures; tick 3 reads theta again, and its result is
        // checked after the loop.
        if (tick < 3) {
            EXPECT_EQ(theta->getPositionCalls, 1) << "the failed axis is read at every tick";
            EXPECT_TRUE(thetaLabel->property("readingFailed").toBool());
            EXPECT_TRUE(thetaPage->property("readingFailed").toBool());
            EXPECT_EQ(status->sGetSimpleText(),
                      "Axis theta: position cannot be read (encoder does not answer)");
        }
    }
    // One box for the row of failures, with the location of the refresh.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].text.find("encoder does not answer"), std::string::npos);
    EXPECT_NE(messages_[0].text.find("TMechanikForm"), std::string::npos);
    // The error was shown in the box and must not stay pending, where a later call could take it
    // for its own.
    EXPECT_FALSE(lx::hasError());
    for (size_t i = 1; i < phiShown.size(); ++i)
        EXPECT_NE(phiShown[i], phiShown[i - 1]) << "phi is refreshed while theta fails";

    // Read again: the mark and the status text go.
    EXPECT_FALSE(thetaLabel->property("readingFailed").toBool());
    EXPECT_FALSE(thetaPage->property("readingFailed").toBool());
    // No time has passed since the last tick, so a new reading formatted with two decimals must
    // equal the label.
    EXPECT_EQ(thetaLabel->text(), QString::fromStdString(drovanforms::sNumber(theta->GetPosition(), 2)));
    EXPECT_EQ(status->sGetSimpleText(), "");
    form.TBOkClick();
}

TEST_F(MechanikForm, AnAxisThatFailsWhileTheFormIsFilledLeavesAUsableForm) {
    auto theta = axis(1, "theta");
    auto phi = axis(2, "phi");
    auto chi = axis(3, "chi");
    // Only the first reading of phi fails, which hits the middle of the three axes while SetMotor
    // fills the pages.
    phi->throwOnGetPosition = 1;
    TMotor* motors[] = {theta.get(), phi.get(), chi.get()};
    TMechanikForm form(nullptr);
    // SetMotor passes the device error on to its caller instead of swallowing it.
    EXPECT_EQ(testsupport::thrownCode([&] { form.SetMotor(3, motors); }), lx::kErrDevice);
    // The error is still pending after the throw and is cleared here, so the calls that follow
    // start without it.
    lx::deleteError();
    form.show();
    // The move is started on the axis itself, so Stop has to halt an axis that no page of the form
    // set in motion.
    theta->MoveTo(20.0);
    form.TBStopClick();
    EXPECT_FALSE(theta->IsMotorOn());
    for (int tick = 0; tick < 6; ++tick)
        form.Timer1Timer();
    form.TBInitClick();
    form.vSetAktLanguage();
    form.hide();
    // The failure is used up, so the same array can be set again. chi comes after phi, so finding
    // it on page 2 shows that filling went on past the axis that failed.
    form.SetMotor(3, motors);
    EXPECT_EQ(form.iGetNumber(), 3);
    EXPECT_EQ(form.pGetView(2)->pGetMotor(), chi.get());
}

// Enter in the form presses its Stop, wherever the focus is on a page; no button of a page takes
// the default away.
TEST_F(MechanikForm, StopIsTheDefaultButtonWithThePanelsDocked) {
    auto theta = axis(1, "theta");
    auto phi = axis(2, "phi");
    TMotor* motors[] = {theta.get(), phi.get()};
    TMechanikForm form(nullptr);
    form.SetMotor(2, motors);
    form.show();
    // Qt gives keyboard focus only to widgets of the active window, so setFocus() below depends on
    // this.
    QApplication::setActiveWindow(&form);
    // The form's Stop, not the one of a page (both have the name of the layout).
    EXPECT_TRUE(form.findChild<QWidget*>("Panel1")->findChild<QPushButton*>("TBStop")->isDefault());
    for (int i = 0; i < 2; ++i)
        for (QPushButton* button : form.pGetView(i)->findChildren<QPushButton*>()) {
            EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
            // In a QDialog an auto-default button becomes the default while it has the focus, so
            // Enter on TBRun would start a move instead of stopping.
            EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
        }

    struct Case {
        const char* focus;
    };
    const Case cases[] = {{"TE0Dst"}, {"TBRun"}, {"CSE0Speed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focus);
        // Each case starts a new move, because the case before it ended with the axis stopped.
        theta->MoveTo(80.0);
        // The target differs from the running move, so a Run pressed by mistake would send theta
        // towards -50 and show as a running motor.
        form.pGetView(0)->findChild<TDoubleEdit*>("TE0Dst")->vSetValue(-50.0);
        QWidget* focus = form.pGetView(0)->findChild<QWidget*>(c.focus);
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        EXPECT_FALSE(theta->IsMotorOn()) << "Stop was pressed";
        // Stop acts on both axes and each writes its own text, so the one that remains names phi,
        // the last.
        EXPECT_EQ(form.findChild<TStatusBar*>("StatusBar1")->sGetSimpleText(), "Axis phi stopped");
        advance(2.0);
        EXPECT_FALSE(theta->IsMotorOn()) << "no move was started";
    }
}

TEST_F(MechanikForm, OnlyCloseDialogStopsTheAxes) {
    auto theta = axis(1, "theta");
    TMotor* motors[] = {theta.get()};
    TMechanikForm form(nullptr);
    form.SetMotor(1, motors);
    form.show();
    theta->MoveTo(80.0);
    // Closing the window and Escape behave alike: the form is hidden and its timer halts, but the
    // axis keeps moving. Only TBOk also stops the axes.
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(theta->IsMotorOn()) << "closing only hides the form";
    EXPECT_FALSE(form.pGetTimer()->isActive());

    form.show();
    EXPECT_TRUE(form.pGetTimer()->isActive());
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(theta->IsMotorOn());

    form.show();
    QTest::mouseClick(form.findChild<QPushButton*>("TBOk"), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    // 1 is the value of QDialog::Accepted.
    EXPECT_EQ(form.result(), 1);
    EXPECT_FALSE(theta->IsMotorOn());
}

TEST_F(MechanikForm, WarnsOnceForAxesThatAskBeforeTheirReferenceRun) {
    // The last argument leaves the axis without a reference, which together with AskForInit leads
    // to the warning.
    auto theta = axis(1, "theta", {{"AskForInit", "1"}}, false);
    auto phi = axis(2, "phi", {{"AskForInit", "1"}}, false);
    TMotor* motors[] = {theta.get(), phi.get()};
    TMechanikForm form(nullptr);
    form.SetMotor(2, motors);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "Warning");
    EXPECT_EQ(messages_[0].text, "Initialisation is not effected.");

    // The common reference start asks for each axis in index order.
    messages_.clear();
    // The answers are used in the order of the questions: theta gets Yes and starts its reference
    // run, phi gets No and is left alone.
    answers_ = {plat::MessageAnswer::Yes, plat::MessageAnswer::No};
    form.TBInitClick();
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0].caption, "Initialisation of \"theta\"");
    EXPECT_EQ(messages_[1].caption, "Initialisation of \"phi\"");
    EXPECT_EQ(theta->initCalls, 1);
    EXPECT_EQ(phi->initCalls, 0);
    EXPECT_TRUE(form.pGetTimer()->isActive());
}

TEST_F(MechanikForm, FollowsTheMotorSetWhenItIsRebuilt) {
    const std::string file = writeSet({{"theta", {}}, {"phi", {}}});
    TGonioMotorControl set;
    LxStdIniFile ini(file);
    set.openMotoren(ini);
    // Marks the set as initialised before the form sees it.
    set.SetInitOk();
    TMechanikForm form(nullptr);
    // This overload also registers the form with the set, which is how the form can learn that the
    // axes were freed or reopened.
    form.SetMotor(set);
    EXPECT_EQ(set.pGetMechanikForm(), &form);
    // The pointer is kept to call the page after its axis is gone. It is not used once the set has
    // been reopened.
    TMotorView* oldView = form.pGetView(0);
    form.show();

    // The panels and the form touch no deleted axis after the set was freed.
    set.freeMotoren();
    oldView->Timer1Timer();
    oldView->TBRunClick();
    form.Timer1Timer();
    // Freeing the axes leaves both pages in place but disabled; they are replaced only after the
    // set is opened again.
    ASSERT_EQ(form.iGetNumber(), 2);
    EXPECT_FALSE(form.pGetView(0)->isEnabled());

    // The returned path is dropped, since writeSet writes over the same file that the name above
    // still holds.
    writeSet({{"theta", {}}, {"phi", {}}, {"chi", {}}});
    LxStdIniFile again(file);
    set.openMotoren(again);
    form.Timer1Timer();
    ASSERT_EQ(form.iGetNumber(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form.pGetView(i)->pGetMotor(), set.GetMotor(i));
    EXPECT_EQ(form.findChild<QTabWidget*>("PCMotor")->tabText(2), "chi");
    form.TBOkClick();
}

TEST_F(MechanikForm, TheScriptClassesReachTheFormThroughTheirHooks) {
    ASSERT_TRUE(lx::script::bHaveMechanikForms());
    const auto& hooks = lx::script::mechanikFormHooks();
    auto theta = axis(1, "theta");
    TMotor* motors[] = {theta.get()};
    // create() hands out a raw pointer, and the form is released through destroy() at the end of
    // the test.
    TMechanikForm* form = hooks.create();
    hooks.setMotors(form, 1, motors);
    EXPECT_EQ(form->pGetView(0)->pGetMotor(), theta.get());
    hooks.show(form);
    EXPECT_TRUE(form->isVisible());
    hooks.hide(form);
    EXPECT_FALSE(form->isVisible());
    // A count of zero with a null array is valid input and empties the form.
    hooks.setMotors(form, 0, nullptr);
    EXPECT_EQ(form->iGetNumber(), 0);
    hooks.destroy(form);
}

// showDlg and hideDlg of a script's GONIOMOTORCONTROL variable, through the registered handlers.
TEST_F(MechanikForm, AScriptShowsHidesAndDestroysTheFormOfItsSet) {
    TIVariable variable("GONIOMOTORCONTROL");
    Drovan::useDll(nullptr);
    const auto* cls = lx::script::findRegisteredClass("GONIOMOTORCONTROL");
    ASSERT_NE(cls, nullptr);
    // Calls a method as the script engine would: the handler is looked up by its exact signature
    // text and receives the variable, the result and then the parameters. An unknown signature
    // fails the test but leaves only this lambda.
    auto call = [&](const std::string& signature, std::vector<TIVariable*> parameters = {}) {
        TIVariable result("VOID");
        for (const auto& m : cls->methods)
            if (m.cpSignature == signature) {
                std::vector<TIVariable*> args{&variable, &result};
                args.insert(args.end(), parameters.begin(), parameters.end());
                m.handler(args.data());
                return;
            }
        FAIL() << signature;
    };
    TIVariable zero("INT"), file("LITERAL");
    zero.setContent(0L);
    const std::string setFile = std::string(LX_SOURCE_DIR) + "/examples/sim-station/motors.ini";
    file.setContent(setFile.c_str());
    call("VOID create(INT)", {&zero});
    call("VOID readIni(LITERAL)", {&file});
    // The content of the variable is the address of a slot that holds the object pointer, hence
    // the two dereferences.
    auto* set = static_cast<TGonioMotorControl*>(*static_cast<void**>(variable.getContent()));
    call("VOID showDlg()");
    TMechanikForm* form = set->pGetMechanikForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->iGetNumber(), 2);
    call("VOID hideDlg()");
    EXPECT_FALSE(form->isVisible());
    call("VOID showDlg()");
    EXPECT_EQ(set->pGetMechanikForm(), form) << "the form is reused";
    // Reading the file again replaces the axes inside the same set, so page 0 has to show the new
    // pointer without a tick in between.
    call("VOID readIni(LITERAL)", {&file});
    EXPECT_EQ(form->pGetView(0)->pGetMotor(), set->GetMotor(0)) << "the form shows the new axes";
    // Neither set nor form is used after this; only the slot of the variable is read, which must
    // be null.
    call("VOID destroy()");
    EXPECT_EQ(*static_cast<void**>(variable.getContent()), nullptr);
}

TEST_F(MechanikForm, CaptionsFollowTheLanguage) {
    TMechanikForm form(nullptr);
    // The language is a static setting that an existing form takes over only when vSetAktLanguage
    // is called. No motors are set, so this must work without pages.
    TLanguage::setDeutsch();
    form.vSetAktLanguage();
    EXPECT_EQ(form.windowTitle(), "Motorsteuerung");
    EXPECT_EQ(form.findChild<QPushButton*>("TBOk")->text(), "Dialog &schließen");
    EXPECT_EQ(form.findChild<QGroupBox*>("GroupBox1")->title(), "Positionen");
    TLanguage::setEnglisch();
    form.vSetAktLanguage();
    EXPECT_EQ(form.findChild<QGroupBox*>("GroupBox1")->title(), "Positions");
}

} // namespace
