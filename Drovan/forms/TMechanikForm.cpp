/*
 * Runs a dialog with one tab page per motor of a set and keeps the shown positions current from a
 * timer. SetMotor sizes the per-axis arrays, which share the axis number as index, creates the
 * pages and fills the position rows; from then on the pages and the form share the flags in
 * piMoveStates and piDataChanged. A timer tick refreshes the axes that these flags or an earlier
 * failed reading mark, and at intervals all axes. The tick and the three buttons first compare the
 * set's rebuild count with the noted one and rebuild the pages if it differs. Hiding stops the
 * timer, showing restarts it.
 */
#include "Drovan/forms/TMechanikForm.h"

#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/Mechanic.h"
#include "Drovan/forms/FormSupport.h"
#include "Drovan/forms/TMotorView.h"
#include "Drovan/forms/TStatusBar.h"
#include "platform/MessageHook.h"
#include "services/lxguard.h"
#include "ui_TMechanikForm.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>

#include <algorithm>

// Formats here come from the texts of both languages (constant texts chosen at run
// time), which the compiler cannot check against their arguments.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

using drovanforms::bHandled;
using drovanforms::qtext;
using drovanforms::sFormat;

namespace {

constexpr const char* kUnit = "TMechanikForm";
using Text = TLanguage::TLanguageString;

const Text kCaption("Motorsteuerung", "Motor control");
const Text kPositions("Positionen", "Positions");
const Text kStop("&Stop", "&Stop");
const Text kClose("Dialog &schließen", "&Close dialog");
const Text kNotInitialised("Initialisierung noch nicht erfolgt.", "Initialisation is not effected.");
const Text kWarning("Warnung", "Warning");
const Text kUnavailable("Achse %d nicht verfügbar", "Axis %d not available");

constexpr int kMinPeriodMs = 500;
constexpr int kPositionPixelSize = 20;

} // namespace

int TMechanikForm::siTimerTicks = 0;

TMechanikForm::TMechanikForm(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TMechanikForm>()), Timer1(new QTimer(this)) {
    ui->setupUi(this);
    // CustomizeWindowHint drops the default title bar buttons, so the title bar offers no close
    // button. Esc still hides the dialog through QDialog, without the stop that TBOkClick does.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    for (int i = 0; i < kPositionLabels; ++i)
        if (auto* label = findChild<QLabel*>(QString("TLPos%1").arg(i))) {
            QFont big = label->font();
            big.setPixelSize(kPositionPixelSize);
            label->setFont(big);
        }
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kMinPeriodMs);
    connect(Timer1, &QTimer::timeout, this, &TMechanikForm::Timer1Timer);
    connect(ui->TBStop, &QPushButton::clicked, this, &TMechanikForm::TBStopClick);
    connect(ui->TBInit, &QPushButton::clicked, this, &TMechanikForm::TBInitClick);
    connect(ui->TBOk, &QPushButton::clicked, this, &TMechanikForm::TBOkClick);
    vSetAktLanguage();
    Timer1->start();
}

TMechanikForm::~TMechanikForm() {
    Timer1->stop();
    // Detaches only if the set still points to this form; another form attached since then keeps
    // its place.
    if (pSet_ && pSet_->pGetMechanikForm() == this)
        pSet_->vSetMechanikForm(nullptr);
    // Must run in the destructor body, while ui still exists, because it takes the pages out of
    // ui->PCMotor.
    _vFreeMem();
}

std::vector<TMotorView*> TMechanikForm::vCreatedViews() const {
    std::vector<TMotorView*> views;
    for (TMotorView* view : pViews)
        if (view)
            views.push_back(view);
    return views;
}

TMotorView* TMechanikForm::pGetView(int i) const {
    return i >= 0 && i < iNumber ? pViews[static_cast<size_t>(i)] : nullptr;
}

// Leaves iNumber at 0: SetMotor sets it once the arrays have their size, so loops over iNumber
// never index an array that is too short. A negative n counts as 0.
void TMechanikForm::_vAllocMem(int n) {
    _vFreeMem();
    const auto size = static_cast<size_t>(std::max(0, n));
    pMotoren.assign(size, nullptr);
    pViews.assign(size, nullptr);
    piMoveStates.assign(size, 0);
    piDataChanged.assign(size, 0);
    pPosLabels.assign(size, nullptr);
    pNameLabels.assign(size, nullptr);
    sNames.assign(size, {});
    sUnits.assign(size, {});
    sReadFailures.assign(size, {});
}

// The pages go before the arrays are cleared, because each page was given pointers into
// piMoveStates and piDataChanged.
void TMechanikForm::_vFreeMem() {
    for (TMotorView* view : pViews) {
        if (!view)
            continue;
        view->vStopTimer();
        // The index is -1 for a page that was created but not yet added as a tab, as after a
        // SetMotor that failed in between. Such a page is just deleted.
        const int page = ui->PCMotor->indexOf(view);
        if (page >= 0) {
            view->hide();
            // removeTab does not delete the page, so the form still owns it and deletes it below.
            ui->PCMotor->removeTab(page);
            view->setParent(nullptr);
        }
        delete view;
    }
    // Hides every row, so a following set with fewer axes shows no leftovers; SetMotor makes the
    // rows it needs visible again.
    for (int i = 0; i < kPositionLabels; ++i) {
        if (auto* label = findChild<QLabel*>(QString("TLName%1").arg(i)))
            label->setVisible(false);
        if (auto* label = findChild<QLabel*>(QString("TLPos%1").arg(i)))
            label->setVisible(false);
    }
    pMotoren.clear();
    pViews.clear();
    piMoveStates.clear();
    piDataChanged.clear();
    pPosLabels.clear();
    pNameLabels.clear();
    sNames.clear();
    sUnits.clear();
    sReadFailures.clear();
    iNumber = 0;
}

void TMechanikForm::_vGetOFData() {
    for (int i = 0; i < iNumber; ++i) {
        const auto at = static_cast<size_t>(i);
        pPosLabels[at] = findChild<QLabel*>(QString("TLPos%1").arg(i));
        pNameLabels[at] = findChild<QLabel*>(QString("TLName%1").arg(i));
    }
}

// False as long as no set was given: a form that got only an array of motors has nothing to
// follow.
bool TMechanikForm::bSetRebuilt() const {
    return pSet_ && pSet_->ulGetRebuildCount() != ulSetRebuildCount_;
}

void TMechanikForm::SetMotor(TGonioMotorControl& set) {
    LX_GUARDED({
        pSet_ = &set;
        ulSetRebuildCount_ = set.ulGetRebuildCount();
        set.vSetMechanikForm(this);
        SetMotor(set.iGetNumber(), set.GetMotoren());
    });
}

void TMechanikForm::vFollowSet() {
    if (!pSet_)
        return;
    // Drops the old motor pointers before the guarded part, so they are gone even if building the
    // new pages fails.
    _vFreeMem();
    bHandled(kUnit, __LINE__, [&] { SetMotor(*pSet_); });
}

// A null array counts as no axes. The timer interval becomes the longest period any motor needs,
// but at least kMinPeriodMs: if iTimerPeriodMs gives 300 and 800, the interval is 800 ms.
void TMechanikForm::SetMotor(int n, TMotor** motors) {
    LX_GUARDED({
        const int count = motors ? std::max(0, n) : 0;
        _vAllocMem(count);
        iNumber = count;
        for (int i = 0; i < count; ++i) {
            const auto at = static_cast<size_t>(i);
            TMotor* motor = motors[i];
            pMotoren[at] = motor;
            auto* view = new TMotorView(nullptr, ui->StatusBar1);
            pViews[at] = view;
            // Lets the page ask whether its motor still belongs to the current build of the set.
            view->vSetAxisCheck([this] { return !bSetRebuilt(); });
            // The page keeps working with these two elements, so the arrays must not be resized
            // while pages exist; _vAllocMem deletes the pages first.
            view->vSetMotor(motor, &piMoveStates[at], &piDataChanged[at]);
            view->vAfterSetMotorButBeforeFormShow();
            if (motor) {
                motor->vGetName(sNames[at]);
                motor->vGetUnit(sUnits[at]);
            } else {
                sNames[at] = sFormat(kUnavailable(), i);
            }
            ui->PCMotor->addTab(view, qtext(sNames[at]));
            // Enter in the form stops: no button of a page is the default.
            view->vReleaseDefaultButton();
        }
        ui->TBStop->setDefault(true);

        int period = kMinPeriodMs;
        for (TMotor* motor : pMotoren)
            if (motor)
                period = std::max(period, drovanforms::iTimerPeriodMs(motor->ulGetMinCommTimePeriod()));
        Timer1->setInterval(period);

        _vGetOFData();
        for (int i = 0; i < count; ++i) {
            const auto at = static_cast<size_t>(i);
            ui->PCMotor->setTabText(i, qtext(sNames[at]));
            // The position group holds five axes; a further axis is shown on its page only.
            if (!pPosLabels[at] || !pNameLabels[at])
                continue;
            pPosLabels[at]->setVisible(true);
            pNameLabels[at]->setVisible(true);
            pNameLabels[at]->setText(qtext(pMotoren[at] ? sNames[at] + " [" + sUnits[at] + "]" : sNames[at]));
            // Set here because _vShowMotorPosition skips an axis without a motor.
            if (!pMotoren[at])
                pPosLabels[at]->setText("-");
        }
        _vShowPosition(0);

        for (TMotor* motor : pMotoren)
            if (motor && motor->iAskForInit && !motor->IsInit()) {
                plat::showMessage(kWarning(), kNotInitialised(), plat::MessageButtons::Ok);
                // One message is enough, however many axes lack their initialisation.
                break;
            }
        for (TMotor* motor : pMotoren)
            if (motor && motor->iAskForInit)
                motor->SetReferenceOk();
    });
}

// Reads the motor once and gives the same value to the row and the page, so both agree. The row
// label may be missing, the page may not.
void TMechanikForm::_vShowMotorPosition(int i) {
    LX_GUARDED({
        if (i < 0 || i >= iNumber || !pMotoren[static_cast<size_t>(i)] || !pViews[static_cast<size_t>(i)])
            return;
        const auto at = static_cast<size_t>(i);
        const double p = pMotoren[at]->GetPosition();
        if (pPosLabels[at])
            pPosLabels[at]->setText(qtext(drovanforms::sNumber(p, drovanforms::kPositionDecimals)));
        pViews[at]->vShowMotorPosition(p);
    });
}

void TMechanikForm::_vShowPosition(int mode) {
    LX_GUARDED({ vRefreshPositions(mode, false); });
}

// Mode 1: the axes that move, changed or could not be read last time; else all. With
// markFailures an axis that cannot be read is marked and the others are still read.
void TMechanikForm::vRefreshPositions(int mode, bool markFailures) {
    for (int i = 0; i < iNumber; ++i) {
        const auto at = static_cast<size_t>(i);
        // Saves reading axes at rest. An axis with both flags 0 but a stored failure is still
        // read, so its mark can go away.
        if (mode == 1 && piMoveStates[at] == 0 && piDataChanged[at] == 0 && sReadFailures[at].empty())
            continue;
        if (!markFailures) {
            _vShowMotorPosition(i);
            continue;
        }
        // Catching per axis lets the loop go on. The message is fetched before vMarkReading
        // deletes the registered error.
        try {
            lx::guarded(kUnit, __LINE__, [&] { _vShowMotorPosition(i); });
            if (!sReadFailures[at].empty())
                vMarkReading(i, {});
        } catch (unsigned long) {
            vMarkReading(i, lx::errorMessage());
        }
    }
    ui->GroupBox1->update();
}

// Shows that axis i was read (empty failure) or why it was not. The first failure of a row is
// shown in the error box; while the axis stays unreadable the status line and its marked
// position say so. The registered error is cleared.
void TMechanikForm::vMarkReading(int i, const std::string& failure) {
    const auto at = static_cast<size_t>(i);
    auto textOf = [&](const std::string& why) {
        return why.empty() ? std::string()
                           : sFormat(drovanforms::kReadingFailed(), sNames[at].c_str(), why.c_str());
    };
    // Both the old text and the first-failure test need the stored failure, so they are taken
    // before it is overwritten.
    const std::string previous = textOf(sReadFailures[at]);
    const std::string text = textOf(failure);
    const bool first = !failure.empty() && sReadFailures[at].empty();
    sReadFailures[at] = failure;
    if (pPosLabels[at])
        drovanforms::vMarkReading(*pPosLabels[at], text);
    if (pViews[at])
        pViews[at]->vMarkPosition(text);
    if (!failure.empty()) {
        ui->StatusBar1->vSetSimpleText(text);
        if (first)
            lx::ErrorMessageBox();
        lx::deleteError();
    } else if (!previous.empty() && ui->StatusBar1->sGetSimpleText() == previous) {
        // Clears the line only if it still shows this axis's message. If axis 0 failed, then axis
        // 1, the line names axis 1 and stays when axis 0 recovers.
        ui->StatusBar1->vSetSimpleText("");
    }
}

// Runs in the constructor, before there are pages, and at each show, so a language changed while
// the form was hidden is taken up then.
void TMechanikForm::vSetAktLanguage() {
    setWindowTitle(qtext(kCaption));
    ui->GroupBox1->setTitle(qtext(kPositions));
    ui->TBStop->setText(qtext(kStop));
    ui->TBOk->setText(qtext(kClose));
    for (TMotorView* view : vCreatedViews())
        view->vSetAktLanguage();
}

// Each stop is handled on its own, so that an axis failing to stop does not keep the later ones
// from being stopped.
void TMechanikForm::vStopAll() {
    for (TMotorView* view : vCreatedViews())
        bHandled(kUnit, __LINE__, [&] { view->vStop(false); });
}

void TMechanikForm::TBStopClick() {
    if (bSetRebuilt())
        vFollowSet();
    vStopAll();
    Timer1->start();
}

void TMechanikForm::TBInitClick() {
    if (bSetRebuilt())
        vFollowSet();
    Timer1->stop();
    const std::vector<TMotorView*> views = vCreatedViews();
    // The timers of all pages are stopped before the first reference start, and restarted only
    // after the last one, so no page polls in between.
    for (TMotorView* view : views)
        view->vStopTimer();
    for (TMotorView* view : views)
        view->TBInitClick();
    for (TMotorView* view : views)
        view->vStartTimer();
    Timer1->start();
}

void TMechanikForm::TBOkClick() {
    if (bSetRebuilt())
        vFollowSet();
    // Only this way of closing stops the axes; closeEvent merely hides the form.
    vStopAll();
    done(1);
    close();
}

void TMechanikForm::Timer1Timer() {
    // A message box opened during a tick can let the timer fire again; the nested tick then does
    // nothing.
    if (bInTimer)
        return;
    drovanforms::ScopedFlag inTimer(bInTimer);
    if (bSetRebuilt()) {
        vFollowSet();
        // No refresh is needed in this tick, as SetMotor has already shown all positions.
        return;
    }
    // An axis that cannot be read is marked and read again at the next tick; the others go on.
    bHandled(kUnit, __LINE__, [&] {
        const int previous = siTimerTicks++;
        // Counter values 0 to 4 give a partial refresh, 5 gives a full one and resets to 0: every
        // sixth tick, or every 3 s at 500 ms. Forms running at the same time share the count, so a
        // full refresh falls to whichever form makes the sixth tick.
        if (previous < 5) {
            vRefreshPositions(1, true);
        } else {
            siTimerTicks = 0;
            vRefreshPositions(0, true);
        }
    });
}

void TMechanikForm::closeEvent(QCloseEvent* event) {
    event->accept();
    hide();
}

void TMechanikForm::showEvent(QShowEvent* event) {
    Timer1->start();
    vSetAktLanguage();
    QDialog::showEvent(event);
}

void TMechanikForm::hideEvent(QHideEvent* event) {
    // While hidden, the form does not notice a rebuilt set by itself; the first tick after the
    // next show does.
    Timer1->stop();
    for (TMotorView* view : vCreatedViews())
        bHandled(kUnit, __LINE__, [&] { view->vSetSensor(0); });
    QDialog::hideEvent(event);
}
