/*
 * Turns button presses into motor commands and uses a polling timer to find out when they have
 * ended. A handler checks the axis and the input, commands the motor and sets the shared move
 * state; Timer1Timer later sees the motor switched off, closes the move or reference run and puts
 * the state back to 0. The shared data-changed word asks the next tick to reload limits, position
 * and speed. vSetMotor has to run first, then vAfterSetMotorButBeforeFormShow, which fills the
 * panel and starts the timer.
 */
#include "Drovan/forms/TMotorView.h"

#include "Drovan/core/Mechanic.h"
#include "Drovan/forms/FormSupport.h"
#include "Drovan/forms/TStatusBar.h"
#include "platform/MessageHook.h"
#include "services/lxguard.h"
#include "ui_TMotorView.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <QTimer>

// Formats here come from the texts of both languages (constant texts chosen at run
// time), which the compiler cannot check against their arguments.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

using drovanforms::bHandled;
using drovanforms::qtext;
using drovanforms::sFormat;

namespace {

constexpr const char* kUnit = "TMotorView";
using Text = TLanguage::TLanguageString;

const Text kTarget("Ziel", "Target");
const Text kSpeed("Geschwindigkeit[%]", "Speed[%]");
const Text kInvalidSpeed("Geschwindigkeit ungültig!", "Invalid speed!");
using drovanforms::kErrorCaption;
using drovanforms::kInvalidPosition;
using drovanforms::kPleaseInit;
// One argument list serves both languages, so the two texts of a pair need the same placeholders
// in the same order.
const Text kUpper("Achse %s positiv verfahren", "Change axis %s in positive direction");
const Text kLower("Achse %s negativ verfahren", "Change axis %s in negative direction");
const Text kToTarget("Achse %s zur Zielposition bewegen", "Move axis %s to destination position");
const Text kStopped("Achse %s angehalten", "Axis %s stopped");
const Text kNoPermission("Keine Freigabe für die Initialisierung!", "Initialisation not enabled!");
const Text kInitCaption("Initalisierung von \"%s\"", "Initialisation of \"%s\"");
const Text kAskPosition("Achsenposition korrekt für Initialisierung?",
                        "Axis position correct for initialisation?");
const Text kInitRunning("Initialisierung der Achse %s läuft", "Run init of axis %s");
const Text kInitFinished("Initialisierung der Achse %s beendet", "Initialisation of axis %s finished");
const Text kReached("Zielposition erreicht, Achse %s angehalten", "Reached target position, axis %s stoped");
const Text kMoveRefused("Achse %s: Bewegung abgelehnt (Rückgabewert %d)",
                        "Axis %s: move refused (result %d)");
const Text kInitRefused("Achse %s: Initialisierung abgelehnt (Rückgabewert %d)",
                        "Axis %s: initialisation refused (result %d)");
const Text kUnavailable("Achse nicht verfügbar", "Axis not available");

const Text kHintLower("Achsposition negativ verändern", "Change axis in negative direction");
const Text kHintUpper("Achsposition positiv verändern", "Change axis in positive direction");
const Text kHintRun("Achse zur Zielposition verfahren", "Change axis to destination position");
const Text kHintStop("Achse anhalten", "Stop axis");
const Text kHintInit("Achse initialisieren", "Initialize axis");

constexpr int kPositionPixelSize = 32;

} // namespace

TMotorView::TMotorView(QWidget* owner, TStatusBar* statusBar)
    : QWidget(owner), ui(std::make_unique<Ui::TMotorView>()), Timer1(new QTimer(this)),
      pStatusBar(statusBar) {
    ui->setupUi(this);
    // The label's own font is copied and only its size changed, so family and weight stay as
    // designed.
    QFont big = ui->TL0Label->font();
    big.setPixelSize(kPositionPixelSize);
    ui->TL0Label->setFont(big);
    ui->CSE0Speed->vSetFactor(1.0);
    ui->CSE0Speed->vSetMin(1);
    ui->CSE0Speed->vSetMax(100);
    Timer1->setObjectName("Timer1");
    // This period holds until vSetMotor replaces it with one derived from the axis.
    Timer1->setInterval(800);

    // The jog buttons need press and release separately, because the axis moves for as long as the
    // button is held; the others act on a complete click.
    connect(ui->TBLower, &QPushButton::pressed, this, &TMotorView::TBLowerMouseDown);
    connect(ui->TBLower, &QPushButton::released, this, &TMotorView::TBLowerMouseUp);
    connect(ui->TBUpper, &QPushButton::pressed, this, &TMotorView::TBUpperMouseDown);
    connect(ui->TBUpper, &QPushButton::released, this, &TMotorView::TBUpperMouseUp);
    connect(ui->TBRun, &QPushButton::clicked, this, &TMotorView::TBRunClick);
    connect(ui->TBStop, &QPushButton::clicked, this, &TMotorView::TBStopClick);
    connect(ui->TBInit, &QPushButton::clicked, this, &TMotorView::TBInitClick);
    // activated is emitted for a choice by the user only, so the setCurrentIndex calls in this
    // class do not run TCBSensor0Change.
    connect(ui->TCBSensor0, &QComboBox::activated, this, &TMotorView::TCBSensor0Change);
    connect(Timer1, &QTimer::timeout, this, &TMotorView::Timer1Timer);
}

// Defined here because the unique_ptr needs the complete Ui::TMotorView to delete it, and the
// header only declares that class.
TMotorView::~TMotorView() = default;

// The pointers are tested before the owner's check is called. Without a check set by
// vSetAxisCheck, three non-null pointers are enough.
bool TMotorView::bAxisUsable() const {
    return pMotor && piMoveState && piDataChanged && (!axisValid_ || axisValid_());
}

// Keeps the three pointers without owning them, so both state words must live as long as the panel
// uses them. The range of the target edit is set before its value. The timer only gets its period
// here; an idle one stays idle until vAfterSetMotorButBeforeFormShow or vStartTimer.
void TMotorView::vSetMotor(TMotor* motor, int* moveState, int* dataChanged) {
    LX_GUARDED({
        pMotor = motor;
        piMoveState = moveState;
        piDataChanged = dataChanged;
        bInTimer = false;
        if (!pMotor) {
            vShowUnavailable();
            return;
        }
        setEnabled(true);
        ui->TE0Dst->vSetMin(pMotor->GetMinToMove());
        ui->TE0Dst->vSetMax(pMotor->GetMaxToMove());
        ui->TE0Dst->vSetValue(pMotor->GetPosition());
        Timer1->setInterval(drovanforms::iTimerPeriodMs(pMotor->ulGetMinCommTimePeriod()));
    });
}

// Name and unit are emptied too, so no text built later can carry those of an earlier axis. The
// whole panel is disabled, and vSetMotor enables it again once it gets a real axis.
void TMotorView::vShowUnavailable() {
    Timer1->stop();
    sName.clear();
    sUnit.clear();
    ui->TGB0->setTitle(qtext(kUnavailable));
    ui->TL0Label->setText("-");
    ui->TCBSensor0->clear();
    ui->TCBSensor0->setVisible(false);
    setEnabled(false);
}

// Name and unit are fetched first because the titles here and the later status texts are built
// from them. The sensor list is filled before its index is set, since an index needs an existing
// entry. With no sensors the box reports index -1, which std::max turns into 0 for SelectSensor.
// The timer starts last, when the panel is complete.
void TMotorView::vAfterSetMotorButBeforeFormShow() {
    LX_GUARDED({
        if (!pMotor) {
            vShowUnavailable();
            return;
        }
        pMotor->vGetName(sName);
        pMotor->vGetUnit(sUnit);
        ui->TGB0->setTitle(qtext(sName + " [" + sUnit + "]"));
        ui->TLDst0->setText(qtext(std::string(kTarget()) + " [" + sUnit + "]"));

        ui->TCBSensor0->clear();
        const int count = pMotor->GetSensorCount();
        for (int i = 0; i < count; ++i) {
            std::string name;
            pMotor->GetSensorName(i, name);
            ui->TCBSensor0->addItem(qtext(name));
        }
        ui->TCBSensor0->setVisible(count > 1);
        ui->TCBSensor0->setCurrentIndex(pMotor->GetSensorIndex());
        pMotor->SelectSensor(std::max(0, ui->TCBSensor0->currentIndex()));
        _vSetData();

        if (pStatusBar)
            pStatusBar->vSetSimpleText("");
        vSetAktLanguage();
        vUpdateMoveButtons();
        Timer1->start();
    });
}

// TBInit is left out on purpose of the rule below: an axis that may not move yet must still be
// able to start its reference run.
void TMotorView::vSetMoveButtons(bool enabled) {
    ui->TBLower->setEnabled(enabled);
    ui->TBUpper->setEnabled(enabled);
    ui->TBRun->setEnabled(enabled);
    ui->TBStop->setEnabled(enabled);
}

void TMotorView::vUpdateMoveButtons() {
    // Only an uninitialised axis with iAskForInit == 0 is blocked, the same case that
    // _bCheckToDoInitRun refuses. For example, IsInit false with iAskForInit 1 enables the
    // buttons, and IsInit false with iAskForInit 0 disables them, as does a null axis.
    vSetMoveButtons(pMotor && !(!pMotor->IsInit() && pMotor->iAskForInit == 0));
}

// The caller must have made sure of pMotor. The position is read once, so the edit and the large
// label show the same reading. Target and speed edits receive the axis's own values, in place of
// what was typed there.
void TMotorView::_vSetData() {
    ui->TE0Dst->vSetMin(pMotor->GetMinToMove());
    ui->TE0Dst->vSetMax(pMotor->GetMaxToMove());
    const double position = pMotor->GetPosition();
    ui->TE0Dst->vSetValue(position);
    vShowMotorPosition(position);
    ui->CSE0Speed->vSetValue(pMotor->GetSpeed());
}

// Changes the sensor of the axis alone; the selection box and the displayed data are left as they
// are.
void TMotorView::vSetSensor(int i) {
    LX_GUARDED({
        if (bAxisUsable() && i != pMotor->GetSensorIndex())
            pMotor->SelectSensor(i);
    });
}

// With onlyIfMoving, nothing is sent while the move state is 0; otherwise a usable axis gets the
// stop in any state. Setting the state to 0 here keeps the next tick from taking the switched-off
// motor for an arrival or a finished reference run. If Stop throws, both state words keep their
// values.
void TMotorView::vStop(bool onlyIfMoving) {
    LX_GUARDED({
        if (!bAxisUsable() || (onlyIfMoving && *piMoveState == 0))
            return;
        pMotor->Stop();
        *piMoveState = 0;
        *piDataChanged = 1;
        vStatus(sFormat(kStopped(), sName.c_str()));
    });
}

void TMotorView::vShowMotorPosition() {
    LX_GUARDED({
        if (bAxisUsable())
            vShowMotorPosition(pMotor->GetPosition());
    });
}

// Shows a reading the caller already has, so the axis is not asked a second time.
void TMotorView::vShowMotorPosition(double p) {
    ui->TL0Label->setText(qtext(drovanforms::sNumber(p, drovanforms::kPositionDecimals)));
}

void TMotorView::vMarkPosition(const std::string& failure) {
    drovanforms::vMarkReading(*ui->TL0Label, failure);
}

void TMotorView::vReleaseDefaultButton() {
    // Both flags have to go: inside a dialog, an auto-default button would become the default
    // again on getting the focus. The search includes buttons in nested widgets.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setDefault(false);
        button->setAutoDefault(false);
    }
}

// Starting a running timer restarts its interval, so after a button handler the next tick is a
// full period away.
void TMotorView::vStartTimer() {
    if (bAxisUsable())
        Timer1->start();
}

void TMotorView::vStopTimer() {
    Timer1->stop();
}

// The target label is built from a translated word and the unit, so it is renewed only once the
// unit is known. A status text already shown keeps its language until the next message.
void TMotorView::vSetAktLanguage() {
    ui->TBLower->setToolTip(qtext(kHintLower));
    ui->TBUpper->setToolTip(qtext(kHintUpper));
    ui->TBRun->setToolTip(qtext(kHintRun));
    ui->TBStop->setToolTip(qtext(kHintStop));
    ui->TBInit->setToolTip(qtext(kHintInit));
    ui->TLSpeed->setText(qtext(kSpeed));
    ui->CSE0Speed->vFollowDecimalSeparator();
    ui->TE0Dst->vFollowDecimalSeparator();
    if (pMotor && !sUnit.empty())
        ui->TLDst0->setText(qtext(std::string(kTarget()) + " [" + sUnit + "]"));
}

// Processing events lets the new text appear before a longer motor call follows. Other handlers
// may run during this call, so callers should not rely on the shared state being unchanged after
// it.
void TMotorView::vStatus(const std::string& text) {
    if (!pStatusBar)
        return;
    pStatusBar->vSetSimpleText(text);
    plat::processPendingEvents();
}

// Status line and box get the same text; result 5 for an axis named X reads "Axis X: move refused
// (result 5)" in English.
void TMotorView::vShowRefusal(int result) {
    const std::string text = sFormat(kMoveRefused(), sName.c_str(), result);
    vStatus(text);
    plat::showMessage(kErrorCaption(), text, plat::MessageButtons::Ok);
}

// The status line names the axis, while the box shows the bare text.
void TMotorView::vRefuseInput(const char* text) {
    vStatus(std::string(sName) + ": " + text);
    plat::showMessage(kErrorCaption(), text, plat::MessageButtons::Ok);
}

// The speed of the speed edit as typed; a text that is no speed within the edit's range is
// refused with a box.
bool TMotorView::bTypedSpeed(double& speed) {
    // The parameter may already be written when the range check fails, so callers may use it only
    // after a true result.
    if (ui->CSE0Speed->bGetTypedValue(speed) && ui->CSE0Speed->bInRange(speed))
        return true;
    vRefuseInput(kInvalidSpeed());
    return false;
}

// The target as typed; a text that is no position within the axis's limits is refused.
bool TMotorView::bTypedTarget(double& target) {
    // Both limits belong to the range: with limits 0 and 100, a target of 100 passes and 100.01 is
    // refused. The limits are asked from the axis at the click, not taken from the edit.
    if (ui->TE0Dst->bGetTypedValue(target) && target >= pMotor->GetMinToMove() &&
        target <= pMotor->GetMaxToMove())
        return true;
    vRefuseInput(kInvalidPosition());
    return false;
}

// Tells whether a move may start; despite the name it starts no reference run. The caller must
// have checked bAxisUsable, since the pointers are used directly.
bool TMotorView::_bCheckToDoInitRun() {
    // A movement already under way is refused without a box, unlike the missing initialisation
    // below.
    if (*piMoveState != 0 || pMotor->IsMotorOn())
        return false;
    if (!pMotor->IsInit() && pMotor->iAskForInit == 0) {
        plat::showMessage(kErrorCaption(), kPleaseInit(), plat::MessageButtons::Ok);
        return false;
    }
    return true;
}

// Jogging is a move to the axis limit that the release cuts short. With limits -10 and 50, holding
// the upper button sends MoveTo(50), and the axis runs until _vEndPress stops it or it gets there.
void TMotorView::_vStartMove(bool upper) {
    if (!bAxisUsable())
        return;
    bHandled(kUnit, __LINE__, [&] {
        // The press ends at a box: the box takes the mouse, so the button gets no release.
        QPushButton* pressed = upper ? ui->TBUpper : ui->TBLower;
        if (!_bCheckToDoInitRun()) {
            pressed->setDown(false);
            return;
        }
        double speed = 0;
        if (!bTypedSpeed(speed)) {
            pressed->setDown(false);
            return;
        }
        // The speed is set before MoveTo so that it applies to this move.
        pMotor->SetSpeed(speed);
        const double target = upper ? pMotor->GetMaxToMove() : pMotor->GetMinToMove();
        const int result = pMotor->MoveTo(target);
        if (result != 0) {
            pressed->setDown(false);
            vShowRefusal(result);
            return;
        }
        // Target and state are recorded only after MoveTo has returned 0, so a refused move leaves
        // nothing for the timer to close.
        dTarget = target;
        *piMoveState = 1;
        vStatus(sFormat(upper ? kUpper() : kLower(), sName.c_str()));
    });
    // A failed tick switches the timer off; starting it here, after a refusal too, brings polling
    // back with the next press.
    vStartTimer();
}

// The stop is sent whatever the move state says, so a release also halts an axis whose state is
// already 0.
void TMotorView::_vEndPress() {
    if (!bAxisUsable())
        return;
    bHandled(kUnit, __LINE__, [&] { vStop(false); });
    vStartTimer();
}

void TMotorView::TBUpperMouseDown() {
    _vStartMove(true);
}

void TMotorView::TBLowerMouseDown() {
    _vStartMove(false);
}

void TMotorView::TBUpperMouseUp() {
    _vEndPress();
}

void TMotorView::TBLowerMouseUp() {
    _vEndPress();
}

void TMotorView::TBRunClick() {
    if (!bAxisUsable())
        return;
    bHandled(kUnit, __LINE__, [&] {
        if (!_bCheckToDoInitRun())
            return;
        double speed = 0, target = 0;
        // Both inputs are checked before the axis receives anything. The speed comes first, and if
        // it is refused the target is not looked at, so the operator gets one box at a time.
        if (!bTypedSpeed(speed) || !bTypedTarget(target))
            return;
        pMotor->SetSpeed(speed);
        // Written before MoveTo so that it stands there during the call; a refusal then replaces
        // it.
        vStatus(sFormat(kToTarget(), sName.c_str()));
        const int result = pMotor->MoveTo(target);
        if (result != 0) {
            vShowRefusal(result);
            return;
        }
        dTarget = target;
        *piMoveState = 1;
    });
    vStartTimer();
}

// A stop needs no initialised axis and works during a reference run as well. The state then goes
// from 2 to 0, so the tick does not call SetInitOk(1) and the axis keeps the SetInitOk(0) given at
// the start of the run.
void TMotorView::TBStopClick() {
    if (!bAxisUsable())
        return;
    bHandled(kUnit, __LINE__, [&] { vStop(false); });
    vStartTimer();
}

// Only starts the reference run; its end is noticed by Timer1Timer through state 2. A second click
// during a run is ignored.
void TMotorView::TBInitClick() {
    if (!bAxisUsable() || *piMoveState == 2)
        return;
    const bool done = bHandled(kUnit, __LINE__, [&] {
        // An initialised axis that is still moving is stopped first. If the motor remains on after
        // that, the click ends here without changing the reference.
        if (pMotor->IsInit() && pMotor->IsMotorOn()) {
            pMotor->Stop();
            if (pMotor->IsMotorOn())
                return;
        }
        const std::string caption = sFormat(kInitCaption(), sName.c_str());
        // Only the value 1 permits the run; any other result counts as no permission.
        if (pMotor->CheckInitCondition() != 1) {
            plat::showMessage(caption, kNoPermission(), plat::MessageButtons::Ok);
            return;
        }
        // The question appears only when iAskForInit is set, and any answer but Yes leaves the
        // axis untouched.
        if (pMotor->iAskForInit && plat::showMessage(caption, kAskPosition(), plat::MessageButtons::YesNo) !=
                                       plat::MessageAnswer::Yes)
            return;
        vStatus(sFormat(kInitRunning(), sName.c_str()));
        // The old reference is dropped before the run begins, so that an interrupted or refused
        // run cannot leave it standing. Timer1Timer sets it again at the end.
        pMotor->SetInitOk(0);
        const int result = pMotor->Init(0);
        if (result != 0) {
            // The axis keeps no reference: it stays uninitialised and the operator is told.
            const std::string text = sFormat(kInitRefused(), sName.c_str(), result);
            vStatus(text);
            plat::showMessage(caption, text, plat::MessageButtons::Ok);
            *piDataChanged = 1;
            // SetInitOk(0) may have turned a movable axis into one that must not move, so the
            // buttons are brought up to date.
            vUpdateMoveButtons();
            return;
        }
        *piMoveState = 2;
        pMotor->SelectSensor(std::max(0, ui->TCBSensor0->currentIndex()));
        _vSetData();
        vStartTimer();
    });
    // If the steps did not complete, the axis may already have lost its reference, so the buttons
    // are set anew. Usability is asked again because the owner's check may answer differently by
    // now.
    if (!done && bAxisUsable())
        bHandled(kUnit, __LINE__, [&] { vUpdateMoveButtons(); });
}

void TMotorView::TCBSensor0Change() {
    if (!bAxisUsable())
        return;
    bHandled(kUnit, __LINE__, [&] {
        // An empty box reports -1, which becomes sensor 0. The sensor is switched before _vSetData
        // so that the reloaded values are those of the new choice.
        const int index = std::max(0, ui->TCBSensor0->currentIndex());
        pMotor->SelectSensor(index);
        ui->TCBSensor0->setCurrentIndex(index);
        _vSetData();
    });
}

// Follows a move through: with state 1 and the motor on, a tick changes nothing; once the motor is
// off, it compares the reading with dTarget, reports, sets the state to 0 and raises the
// data-changed word, and the following tick reloads the edits.
void TMotorView::Timer1Timer() {
    // A tick can show a box while the timer keeps running; ticks arriving meanwhile return here,
    // so the same end of a move is not reported twice.
    if (bInTimer)
        return;
    drovanforms::ScopedFlag inTimer(bInTimer);
    if (!bAxisUsable()) {
        Timer1->stop();
        return;
    }
    const bool ok = bHandled(kUnit, __LINE__, [&] {
        // The word is cleared after the reload, so a reload that throws is not lost.
        if (*piDataChanged) {
            _vSetData();
            *piDataChanged = 0;
        }
        // The motor being off is the sign that the movement is over; the state tells which kind it
        // was.
        if (*piMoveState != 0 && !pMotor->IsMotorOn()) {
            if (*piMoveState == 2) {
                pMotor->SetInitOk(1);
                vSetMoveButtons(true);
                vStatus(sFormat(kInitFinished(), sName.c_str()));
            } else {
                // A move that stands short of its target is no arrival (a stop from here has
                // already set the state to idle).
                const double reading = pMotor->GetPosition();
                if (drovanforms::bReachedTarget(*pMotor, dTarget, reading)) {
                    vStatus(sFormat(kReached(), sName.c_str()));
                } else {
                    const std::string text = drovanforms::sTargetMissed(sName, sUnit, dTarget, reading);
                    vStatus(text);
                    plat::showMessage(kErrorCaption(), text, plat::MessageButtons::Ok);
                }
            }
            *piMoveState = 0;
            *piDataChanged = 1;
        }
    });
    // Polling stays off until a button handler or the owner starts it again. With the state at 0,
    // _bCheckToDoInitRun no longer takes the lost movement for a running one.
    if (!ok) {
        // A reference run whose end could not be seen gives no reference.
        Timer1->stop();
        *piMoveState = 0;
        *piDataChanged = 1;
    }
}

// The box goes back to its first entry, or to -1 when empty, without switching the sensor of the
// axis; closeEvent does that. Showing the panel again does not restart the timer, so the owner has
// to.
void TMotorView::hideEvent(QHideEvent* event) {
    Timer1->stop();
    ui->TCBSensor0->setCurrentIndex(ui->TCBSensor0->count() > 0 ? 0 : -1);
    QWidget::hideEvent(event);
}

// Leaves the axis on sensor 0, and sends the selection only if another one is active.
void TMotorView::closeEvent(QCloseEvent* event) {
    if (bAxisUsable())
        bHandled(kUnit, __LINE__, [&] {
            if (pMotor->GetSensorIndex() != 0)
                pMotor->SelectSensor(0);
        });
    QWidget::closeEvent(event);
}
