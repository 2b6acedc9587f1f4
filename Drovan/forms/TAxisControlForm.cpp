/*
 * Runs the window from which an operator moves the axes of a motor set. FormCreate copies the
 * set's motor pointers, names and units; the buttons then start moves through _vMoveTo for one
 * axis or _vAllMoveTo for several, and both start from kIdle only. A started move is followed by
 * Timer1, which reads the positions and calls vEndMove once the targets are reached or the motors
 * stand. The set can rebuild its motors, so handlers ask bSetRebuilt before they use the copied
 * pointers, and the timer takes over the new ones.
 */
#include "Drovan/forms/TAxisControlForm.h"

#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/Mechanic.h"
#include "Drovan/forms/FormSupport.h"
#include "Drovan/forms/TStatusBar.h"
#include "platform/MessageHook.h"
#include "services/ModPunkt.h"
#include "services/THalvexConfig.h"
#include "services/lxguard.h"
#include "ui_TAxisControlForm.h"

#include <QKeyEvent>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>
#include <cmath>

// Formats here come from the texts of both languages (constant texts chosen at run
// time), which the compiler cannot check against their arguments.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

using drovanforms::bHandled;
using drovanforms::qtext;
using drovanforms::sFormat;

namespace {

constexpr const char* kUnit = "TAxisControlForm";
using Text = TLanguage::TLanguageString;

const Text kGroup("Achsensteuerung", "Axis control");
const Text kAxis("Achse", "Axis");
const Text kPredefined("Vordefinierte Positionen", "Predefined positions");
using drovanforms::kErrorCaption;
using drovanforms::kInvalidPosition;
using drovanforms::kPleaseInit;
const Text kPositionCaption("Position [%s]", "Position [%s]");
const Text kStopped("Achse %s angehalten", "Axis %s stopped");
const Text kRefused("Achse %s: Bewegung abgelehnt (Rückgabewert %d)", "Axis %s: move refused (result %d)");
// The number is the index in motors_, counted from 0, because a missing motor has no name to show.
const Text kUnavailable("Achse %d nicht verfügbar", "Axis %d not available");
const Text kHintMoveTo("Zur eingegebenen Position fahren", "Move to the entered position");
const Text kHintStepLeft("1 %s zurück", "1 %s back");
const Text kHintStepLeft2("10 %s zurück", "10 %s back");
const Text kHintStepRight("1 %s vor", "1 %s forward");
const Text kHintStepRight2("10 %s vor", "10 %s forward");
const Text kHintStop("Achse anhalten", "Stop axis");
const Text kHintMoveLeft("Gedrückt halten: zur unteren Grenze fahren", "Hold: move towards the lower limit");
const Text kHintMoveRight("Gedrückt halten: zur oberen Grenze fahren", "Hold: move towards the upper limit");

// This section holds "Number"; the positions themselves are in sections numbered from 1 below it,
// such as "UserPreDefPosition/Position1".
const char* const kSection = "UserPreDefPosition";

// The format has places for name, value and unit of the first axis and then of the second. The
// hint serves both as the button's tool tip and as the name of the position.
struct BuiltIn {
    const char* format;
    const char* hint;
    double theta, phi;
};
// The order is shared with pPredefButton and with the first entries of positions_: one index
// stands for the button, the row here and the position. A row moved here has to move there too.
const BuiltIn kBuiltIns[TAxisControlForm::kBuiltInPositions] = {
    {"X (%s %.2lf%s, %s %.2lf%s)", "Theta=90°, Phi=0°", 90, 0},
    {"Y (%s %.2lf%s, %s %.2lf%s)", "Theta=90°, Phi=90°", 90, 90},
    {"Z pos. (%s %.2lf%s, %s %.2lf%s)", "Theta=0°, Phi=0°", 0, 0},
    {"Z neg. (%s %.2lf%s, %s %.2lf%s)", "Theta=180°, Phi=0°", 180, 0},
};

// The list entries of the predefined positions with their numbers in the forms' format: each
// "%.2lf" of the entry's format takes a number of sNumber.
std::string sEntry(const char* format, const std::string& first, const std::string& name0, double v0,
                   const std::string& unit0, const std::string& name1, double v1, const std::string& unit1) {
    std::string pattern(format);
    // The 5 is the length of "%.2lf". "X (%s %.2lf%s, %s %.2lf%s)" becomes "X (%s %s%s, %s %s%s)",
    // so the numbers go in as finished texts with the decimal separator of the language.
    for (size_t at = pattern.find("%.2lf"); at != std::string::npos; at = pattern.find("%.2lf", at))
        pattern.replace(at, 5, "%s");
    const std::string n0 = drovanforms::sNumber(v0, drovanforms::kPositionDecimals);
    const std::string n1 = drovanforms::sNumber(v1, drovanforms::kPositionDecimals);
    if (first.empty())
        return sFormat(pattern.c_str(), name0.c_str(), n0.c_str(), unit0.c_str(), name1.c_str(), n1.c_str(),
                       unit1.c_str());
    return sFormat(pattern.c_str(), first.c_str(), name0.c_str(), n0.c_str(), unit0.c_str(), name1.c_str(),
                   n1.c_str(), unit1.c_str());
}

// An axis that is not referenced moves only when it asks before its reference run, as in the
// motor view.
bool bMayMove(TMotor& motor) {
    return motor.IsInit() || motor.iAskForInit != 0;
}

// Half the shown resolution: a position within it of a predefined one is that position.
constexpr double kMatchFloor = 0.005;

} // namespace

int TAxisControlForm::siTimerTicks = 0;

TAxisControlForm::TAxisControlForm(QWidget* owner, TGonioMotorControl& set)
    : QWidget(owner, Qt::Window), ui(std::make_unique<Ui::TAxisControlForm>()), Timer1(new QTimer(this)),
      set_(set) {
    ui->setupUi(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(300);
    // These limits hold until vSelectAxis finds a motor and puts that axis's own limits in their
    // place.
    ui->dePosition->vSetMin(-360);
    ui->dePosition->vSetMax(360);
    ui->dePosition->vSetIncrement(1);
    ui->dePosition->vSetFactor(1.01);
    ui->dePosition->vSetDigits(5);

    connect(Timer1, &QTimer::timeout, this, &TAxisControlForm::Timer1Timer);
    // The activated signal comes from a choice of the operator, not from setCurrentIndex, so
    // vSelectAxis can set the list without calling cbAxesChange again.
    connect(ui->cbAxes, &QComboBox::activated, this, &TAxisControlForm::cbAxesChange);
    connect(ui->btMoveTo, &QToolButton::clicked, this, &TAxisControlForm::btMoveToClick);
    connect(ui->btStepLeft, &QToolButton::clicked, this, &TAxisControlForm::btStepLeftClick);
    connect(ui->btStepRight, &QToolButton::clicked, this, &TAxisControlForm::btStepRightClick);
    connect(ui->btStepLeft2, &QToolButton::clicked, this, &TAxisControlForm::btStepLeft2Click);
    connect(ui->btStepRight2, &QToolButton::clicked, this, &TAxisControlForm::btStepRight2Click);
    connect(ui->btStop, &QToolButton::clicked, this, &TAxisControlForm::btStopClick);
    // The hold buttons work with pressed and released instead of clicked: the press starts the
    // move towards the limit and the release stops it.
    connect(ui->btMoveLeft, &QToolButton::pressed, this, &TAxisControlForm::btMoveLeftMouseDown);
    connect(ui->btMoveLeft, &QToolButton::released, this, &TAxisControlForm::btMoveLeftMouseUp);
    connect(ui->btMoveRight, &QToolButton::pressed, this, &TAxisControlForm::btMoveRightMouseDown);
    connect(ui->btMoveRight, &QToolButton::released, this, &TAxisControlForm::btMoveRightMouseUp);
    for (int i = 0; i < kBuiltInPositions; ++i)
        connect(pPredefButton(i), &QToolButton::clicked, this, [this, i] { btPredefinedClick(i); });
    // Here activated is essential: vShowPredefPosition changes the current entry while the axes
    // move, and a signal on each index change would start a move from it.
    connect(ui->cbPreDefPos, &QComboBox::activated, this, &TAxisControlForm::cbPreDefPosChange);
    ui->dePosition->installEventFilter(this);
    ui->cbPreDefPos->installEventFilter(this);
    FormCreate();
}

TAxisControlForm::~TAxisControlForm() {
    Timer1->stop();
}

// Gives the button for a row of kBuiltIns, in the same order, and nullptr for an index outside it.
// The loops over kBuiltInPositions use the result unchecked, so the array needs a button for each
// row.
QToolButton* TAxisControlForm::pPredefButton(int index) const {
    QToolButton* const buttons[kBuiltInPositions] = {ui->btPredefinedX, ui->btPredefinedY, ui->btPredefinedZ,
                                                     ui->btPredefinedMinusZ};
    return index >= 0 && index < kBuiltInPositions ? buttons[index] : nullptr;
}

// A count that differs from the one noted in vTakeAxes means that motors_ and pMotor belong to the
// earlier set and must not be dereferenced any more.
bool TAxisControlForm::bSetRebuilt() const {
    return set_.ulGetRebuildCount() != ulSetRebuildCount_;
}

// The callback gets true when a move is started from this form and false when it ends, with the
// context handed back as given. The context has to stay valid as long as the callback is set; a
// null callback switches the reports off.
void TAxisControlForm::vSetMoveCallback(void (*callback)(void*, bool), void* context) {
    moveCallback_ = callback;
    moveContext_ = context;
}

// Builds the text from the stored position and does not ask the motor, so vShowPosition has to
// refresh dPositions first. The index must be within motors_; it is not checked here.
std::string TAxisControlForm::sPositionText(int motor) const {
    const auto at = static_cast<size_t>(motor);
    if (!motors_[at])
        return sFormat(kUnavailable(), motor);
    return names_[at] + ": " + drovanforms::sNumber(dPositions[at], drovanforms::kPositionDecimals) + " " +
           units_[at];
}

void TAxisControlForm::vTakeAxes() {
    // Noted before anything below can fail, so that a failure does not make the timer take the
    // axes again at every tick.
    ulSetRebuildCount_ = set_.ulGetRebuildCount();
    iNumber = std::clamp(set_.iGetNumber(), 0, TGonioMotorControl::kMaxMotors);
    TMotor** all = set_.GetMotoren();
    motors_.assign(all, all + iNumber);
    const auto size = static_cast<size_t>(iNumber);
    // The vectors all get iNumber elements, so one axis index is valid in each of them.
    names_.assign(size, {});
    units_.assign(size, {});
    dTargets.assign(size, 0.0);
    dPositions.assign(size, 0.0);
    bMoved.assign(size, false);
    iAxis = 0;
    // With no axes vSelectAxis(0) returns at once, and pMotor has to be null by then instead of
    // pointing into the earlier set.
    pMotor = nullptr;
    ui->cbAxes->clear();
    for (int i = 0; i < iNumber; ++i) {
        const auto at = static_cast<size_t>(i);
        if (TMotor* motor = motors_[at]) {
            motor->vGetName(names_[at]);
            motor->vGetUnit(units_[at]);
            // The target starts at the position read, so the edit first shows where the axis
            // stands.
            dPositions[at] = dTargets[at] = motor->GetPosition();
        }
        // A missing motor gets an entry as well, which keeps the index in the list equal to the
        // index in motors_.
        ui->cbAxes->addItem(qtext(sPositionText(i)));
    }
    vSelectAxis(0);
}

// Puts the four built-in positions first and the operator's own from the configuration behind
// them. The built-in ones are entered even when they cannot be reached, with allowed false, so
// that their indexes stay fixed.
void TAxisControlForm::vReadPredefPositions() {
    positions_.clear();
    const bool twoAxes = iNumber >= 2 && motors_[0] && motors_[1];
    auto inRange = [&](int motor, double value) {
        return value >= motors_[static_cast<size_t>(motor)]->GetMinToMove() &&
               value <= motors_[static_cast<size_t>(motor)]->GetMaxToMove();
    };
    // The names of missing axes are filled in so that the texts of the built-in positions stay
    // complete; such positions are not allowed anyway.
    const std::string name0 = iNumber >= 1 && motors_[0] ? names_[0] : "Theta";
    const std::string name1 = iNumber >= 2 && motors_[1] ? names_[1] : "Phi";
    const std::string unit0 = iNumber >= 1 ? units_[0] : "";
    const std::string unit1 = iNumber >= 2 ? units_[1] : "";
    for (const BuiltIn& builtIn : kBuiltIns) {
        PredefPosition p;
        p.name = builtIn.hint;
        p.values = {builtIn.theta, builtIn.phi};
        // inRange dereferences both motors, so twoAxes has to be tested first.
        p.allowed = twoAxes && inRange(0, builtIn.theta) && inRange(1, builtIn.phi);
        p.text = sEntry(builtIn.format, {}, name0, builtIn.theta, unit0, name1, builtIn.phi, unit1);
        positions_.push_back(p);
    }
    // User positions are positions of the first two axes.
    if (!twoAxes)
        return;
    THalvexConfig& config = getHalvexGlobalConfig();
    if (!config.bCommonSectionExists(kSection))
        return;
    const long count = config.lCommonReadLong(kSection, "Number", 0);
    // The positions are gathered apart and appended at the end. If Position3 of three is faulty,
    // the exception leaves positions_ with the four built-in ones and not with two of the three.
    std::vector<PredefPosition> user;
    for (long i = 1; i <= count; ++i) {
        const std::string section = sFormat("%s/%s%ld", kSection, "Position", i);
        if (!config.bConfigSectionExists(section.c_str()))
            throw lx::error(lx::kErrFormConfig, kUnit, __LINE__, "Section '%s' not found", section.c_str());
        PredefPosition p;
        p.name = config.sConfigReadString(section.c_str(), "Name", sFormat("Position%ld", i));
        for (int motor = 0; motor < 2; ++motor) {
            // The keys count the axes from 0, "PositionAxis0" and "PositionAxis1", while the
            // sections count the positions from 1.
            const std::string key = sFormat("PositionAxis%d", motor);
            if (!config.bConfigEntryExists(section.c_str(), key.c_str()))
                throw lx::error(lx::kErrFormConfig, kUnit, __LINE__,
                                "Sektion '%s', Eintrag '%s' not gefunden", section.c_str(), key.c_str());
            const double value = config.dConfigReadFloat(section.c_str(), key.c_str(), 0.0);
            TMotor* axis = motors_[static_cast<size_t>(motor)];
            if (!std::isfinite(value) || !inRange(motor, value))
                throw lx::error(
                    lx::kErrConfig, kUnit, __LINE__,
                    "Sektion '%s', ungültige Position von Motor %d: (Position: %lf°, Bereich: %lf° - "
                    "%lf°)",
                    section.c_str(), motor, value, axis->GetMinToMove(), axis->GetMaxToMove());
            p.values.push_back(value);
        }
        // No further check is needed: a value outside the limits of its axis has already thrown
        // above.
        p.allowed = true;
        p.text = sEntry("%s (%s %.2lf%s, %s %.2lf%s)", p.name, name0, p.values[0], unit0, name1, p.values[1],
                        unit1);
        user.push_back(p);
    }
    positions_.insert(positions_.end(), user.begin(), user.end());
}

void TAxisControlForm::vFillPredefList() {
    ui->cbPreDefPos->clear();
    for (const PredefPosition& p : positions_)
        ui->cbPreDefPos->addItem(qtext(p.text));
    // Positions that cannot be reached are greyed and not left out, because btPredefinedClick uses
    // the index in the list as the index in positions_.
    if (auto* model = qobject_cast<QStandardItemModel*>(ui->cbPreDefPos->model()))
        for (int i = 0; i < static_cast<int>(positions_.size()); ++i)
            if (QStandardItem* item = model->item(i))
                item->setEnabled(positions_[static_cast<size_t>(i)].allowed);
    // The built-in positions have buttons of their own, so the list appears from the fifth
    // position on.
    const bool userPositions = positions_.size() > kBuiltInPositions;
    ui->cbPreDefPos->setVisible(userPositions);
    ui->lbPredefPos->setVisible(userPositions);
    // Qt selects the first item added to an empty list; without this the form would show a
    // position the axes may not be at.
    ui->cbPreDefPos->setCurrentIndex(-1);
}

void TAxisControlForm::vTranslate() {
    setWindowTitle(qtext(kGroup));
    ui->gbAxisControl->setTitle(qtext(kGroup));
    ui->lbAxis->setText(qtext(kAxis));
    ui->lbPredefPos->setText(qtext(kPredefined));
    ui->btMoveTo->setToolTip(qtext(kHintMoveTo));
    vShowUnit();
    ui->btStop->setToolTip(qtext(kHintStop));
    ui->btMoveLeft->setToolTip(qtext(kHintMoveLeft));
    ui->btMoveRight->setToolTip(qtext(kHintMoveRight));
    for (int i = 0; i < kBuiltInPositions; ++i)
        pPredefButton(i)->setToolTip(QString::fromUtf8(kBuiltIns[i].hint));
    ui->dePosition->vFollowDecimalSeparator();
    // The entries are rewritten in place, which keeps the selected axis; clearing the list would
    // lose it.
    for (int i = 0; i < iNumber; ++i)
        ui->cbAxes->setItemText(i, qtext(sPositionText(i)));
}

// The unit of the current axis, as its key file gives it, in the caption of the edit and on the
// step buttons.
void TAxisControlForm::vShowUnit() {
    const std::string unit =
        iAxis < iNumber && motors_[static_cast<size_t>(iAxis)] ? units_[static_cast<size_t>(iAxis)] : "";
    const char* u = unit.c_str();
    ui->lbPosition->setText(qtext(sFormat(kPositionCaption(), u)));
    // The space belongs to the unit, so that an axis without one gets "+10" and not "+10 " on its
    // button.
    const std::string spaced = unit.empty() ? "" : " " + unit;
    ui->btStepLeft2->setText(qtext("−10" + spaced));
    ui->btStepLeft->setText(qtext("−1" + spaced));
    ui->btStepRight->setText(qtext("+1" + spaced));
    ui->btStepRight2->setText(qtext("+10" + spaced));
    ui->btStepLeft->setToolTip(qtext(sFormat(kHintStepLeft(), u)));
    ui->btStepLeft2->setToolTip(qtext(sFormat(kHintStepLeft2(), u)));
    ui->btStepRight->setToolTip(qtext(sFormat(kHintStepRight(), u)));
    ui->btStepRight2->setToolTip(qtext(sFormat(kHintStepRight2(), u)));
}

// Builds the contents of the form from the set, at construction and again from the timer after a
// rebuild. Axes and positions are guarded separately, so faulty user positions still leave the
// axes usable.
void TAxisControlForm::FormCreate() {
    bHandled(kUnit, __LINE__, [&] { vTakeAxes(); });
    positions_.clear();
    if (!bHandled(kUnit, __LINE__, [&] { vReadPredefPositions(); }))
        positions_.resize(std::min(positions_.size(), static_cast<size_t>(kBuiltInPositions)));
    vFillPredefList();
    vTranslate();
    vUpdateButtons();
}

// Makes an axis the current one, to which the edit, the step buttons and the hold buttons refer.
// An index outside the axes, such as the -1 of an empty list, changes nothing. An axis without a
// motor can be selected; pMotor is null then and vUpdateButtons locks its move buttons.
void TAxisControlForm::vSelectAxis(int index) {
    if (index < 0 || index >= iNumber)
        return;
    iAxis = index;
    pMotor = motors_[static_cast<size_t>(index)];
    ui->cbAxes->setCurrentIndex(index);
    if (pMotor) {
        dMin = pMotor->GetMinToMove();
        dMax = pMotor->GetMaxToMove();
        ui->dePosition->vSetMin(dMin);
        ui->dePosition->vSetMax(dMax);
        ui->dePosition->vSetValue(dTargets[static_cast<size_t>(index)]);
    }
    vShowUnit();
    vUpdateButtons();
}

// Works out the state of every control from bEnabled, iMoveState, pMotor and positions_, so it has
// to be called after a change to one of them. The axis list is locked during a move because
// _vMoveTo and the timer take iAxis as the moving axis.
void TAxisControlForm::vUpdateButtons() {
    const bool idle = iMoveState == kIdle;
    const bool usable = bEnabled && pMotor;
    ui->cbAxes->setEnabled(bEnabled && idle && iNumber > 0);
    ui->dePosition->setReadOnly(!bEnabled);
    for (QToolButton* button :
         {ui->btMoveTo, ui->btStepLeft, ui->btStepLeft2, ui->btStepRight, ui->btStepRight2})
        button->setEnabled(usable && idle);
    // Stop is offered without a running move too: vStop then stops the current axis.
    ui->btStop->setEnabled(bEnabled && iNumber > 0);
    // During a continuous move these two stay enabled, since the pressed button still has to
    // deliver the release that stops the axis.
    for (QToolButton* button : {ui->btMoveLeft, ui->btMoveRight})
        button->setEnabled(usable && (idle || iMoveState == kContinuousMove));
    // positions_ can be shorter than the row of buttons when reading it failed early, so the size
    // is tested before the element.
    for (int i = 0; i < kBuiltInPositions; ++i)
        pPredefButton(i)->setEnabled(bEnabled && idle && i < static_cast<int>(positions_.size()) &&
                                     positions_[static_cast<size_t>(i)].allowed);
    ui->cbPreDefPos->setEnabled(bEnabled && idle);
}

void TAxisControlForm::vInvalidPosition() {
    vRefuse(kInvalidPosition());
}

void TAxisControlForm::vRefuse(const std::string& text) {
    vStatus(text);
    plat::showMessage(kErrorCaption(), text, plat::MessageButtons::Ok);
}

// The status line holds one line: the lines of a text are joined.
void TAxisControlForm::vStatus(const std::string& text) {
    std::string line;
    for (char c : text)
        line += c == '\n' ? std::string("; ") : std::string(1, c);
    ui->StatusBar1->vSetSimpleText(line);
}

// Ends the move; one that ended at rest short of its targets is reported (as stopped when the
// operator stopped it, else as a miss of each axis).
void TAxisControlForm::vEndMove(bool reached) {
    std::vector<std::string> stopped, missed;
    for (int i = 0; !reached && i < iNumber; ++i) {
        const auto at = static_cast<size_t>(i);
        TMotor* motor = motors_[at];
        // An axis within its tolerance is left out of the report, even if the operator pressed
        // stop just before it arrived.
        if (!bMoved[at] || !motor || drovanforms::bReachedTarget(*motor, dTargets[at], dPositions[at]))
            continue;
        if (bStopRequested)
            stopped.push_back(sFormat(kStopped(), names_[at].c_str()));
        else
            missed.push_back(
                drovanforms::sTargetMissed(names_[at], units_[at], dTargets[at], dPositions[at]));
    }
    // The reports are collected above because they need bMoved and bStopRequested. The state is
    // reset before the callback and the messages, so that code called from them finds the form
    // idle.
    iMoveState = kIdle;
    bStopRequested = false;
    std::fill(bMoved.begin(), bMoved.end(), false);
    if (iAxis < iNumber)
        ui->dePosition->vSetValue(dTargets[static_cast<size_t>(iAxis)]);
    if (moveCallback_)
        moveCallback_(moveContext_, false);
    vUpdateButtons();
    auto joined = [](const std::vector<std::string>& lines, const char* separator) {
        std::string text;
        for (const std::string& line : lines)
            text += (text.empty() ? "" : separator) + line;
        return text;
    };
    // A miss opens a message box, a requested stop is just noted in the status line. One move
    // fills one of the two lists at most, as bStopRequested does not change in the loop.
    if (!missed.empty())
        vRefuse(joined(missed, "\n"));
    else if (!stopped.empty())
        vStatus(joined(stopped, "; "));
}

// Starts a move of the current axis and returns without waiting for its end. A call while another
// move runs, without a motor or with the controls disabled is dropped without a message.
void TAxisControlForm::_vMoveTo(double position, bool continuous) {
    if (iMoveState != kIdle || !pMotor || !bEnabled)
        return;
    dMin = pMotor->GetMinToMove();
    dMax = pMotor->GetMaxToMove();
    // Written as a negated condition so that a position that is not a number is refused as well:
    // any comparison with it is false.
    if (!(position >= dMin && position <= dMax)) {
        vInvalidPosition();
        return;
    }
    if (!bMayMove(*pMotor)) {
        vRefuse(kPleaseInit());
        return;
    }
    iMoveState = continuous ? kContinuousMove : kSingleMove;
    bStopRequested = false;
    vStatus({});
    std::fill(bMoved.begin(), bMoved.end(), false);
    bMoved[static_cast<size_t>(iAxis)] = true;
    if (moveCallback_)
        moveCallback_(moveContext_, true);
    // State, flag and target are in place before MoveTo, because the timer judges the move by
    // them.
    dTargets[static_cast<size_t>(iAxis)] = position;
    ui->dePosition->vSetValue(position);
    vUpdateButtons();
    const int result = pMotor->MoveTo(position);
    if (result != 0) {
        vEndMove();
        vRefuse(sFormat(kRefused(), names_[static_cast<size_t>(iAxis)].c_str(), result));
    }
}

// Moves several axes at once, with one target for each axis in the order of motors_. All targets
// and references are checked before the first motor starts, so a bad value for the last axis does
// not leave the others already moving. Surplus targets are ignored.
void TAxisControlForm::_vAllMoveTo(const std::vector<double>& targets) {
    if (iMoveState != kIdle || !bEnabled)
        return;
    if (static_cast<int>(targets.size()) < iNumber || iNumber == 0) {
        vInvalidPosition();
        return;
    }
    for (int i = 0; i < iNumber; ++i) {
        TMotor* motor = motors_[static_cast<size_t>(i)];
        const double target = targets[static_cast<size_t>(i)];
        if (!motor || !(target >= motor->GetMinToMove() && target <= motor->GetMaxToMove())) {
            vInvalidPosition();
            return;
        }
    }
    // Nothing moves while an axis that would move is not referenced.
    for (int i = 0; i < iNumber; ++i) {
        TMotor* motor = motors_[static_cast<size_t>(i)];
        if (std::fabs(targets[static_cast<size_t>(i)] - motor->GetPosition()) > motor->GetToleranz() &&
            !bMayMove(*motor)) {
            vRefuse(kPleaseInit());
            return;
        }
    }
    // The state is set even if no axis turns out to need a move. The timer then finds no axis with
    // bMoved, counts the targets as reached and ends the move at its next reading.
    iMoveState = kAllMove;
    bStopRequested = false;
    vStatus({});
    if (moveCallback_)
        moveCallback_(moveContext_, true);
    std::string refused;
    for (int i = 0; i < iNumber; ++i) {
        const auto at = static_cast<size_t>(i);
        TMotor* motor = motors_[at];
        dTargets[at] = targets[at];
        bMoved[at] = false;
        // An axis already there is not started: with tolerance 0.01, a position of 89.995 is left
        // alone for target 90. Its target is noted all the same, for the edit.
        if (std::fabs(targets[at] - motor->GetPosition()) <= motor->GetToleranz())
            continue;
        bMoved[at] = true;
        const int result = motor->MoveTo(targets[at]);
        if (result != 0) {
            // A refused axis does not move: its end is not waited for.
            bMoved[at] = false;
            // One line for each refused axis in the message box; vStatus joins the lines with "; "
            // for the status line.
            refused += (refused.empty() ? "" : "\n") + sFormat(kRefused(), names_[at].c_str(), result);
        }
    }
    ui->dePosition->vSetValue(dTargets[static_cast<size_t>(iAxis)]);
    vUpdateButtons();
    if (!refused.empty())
        vRefuse(refused);
}

void TAxisControlForm::vEnableControls(bool enable) {
    if (!enable && iMoveState != kIdle)
        bHandled(kUnit, __LINE__, [&] { vStop(); });
    bEnabled = enable;
    // The timer runs while the form is both enabled and visible. Enabling a hidden form leaves the
    // start to FormShow.
    if (!enable)
        Timer1->stop();
    else if (isVisible())
        Timer1->start();
    vUpdateButtons();
}

void TAxisControlForm::vShowPosition(int motor) {
    const auto at = static_cast<size_t>(motor);
    if (motor < 0 || motor >= iNumber || !motors_[at])
        return;
    // Asks the motor and stores the answer. The timer compares this stored value with the target,
    // so an axis has to pass through here before its move is judged.
    dPositions[at] = motors_[at]->GetPosition();
    ui->cbAxes->setItemText(motor, qtext(sPositionText(motor)));
}

void TAxisControlForm::vUpdatePosition(int motor) {
    LX_GUARDED({
        if (bSetRebuilt())
            return;
        vShowPosition(motor);
    });
}

// Takes the positions of the first two axes from the caller without asking the motors. The flag
// moving switches the form between idle and moving, but the move callback is not called for it.
// With target set, the values become the targets too and the edit follows.
void TAxisControlForm::vSetCurrentThetaPhi(double theta, double phi, bool moving, bool target) {
    if (bSetRebuilt())
        return;
    const double values[2] = {theta, phi};
    for (int i = 0; i < std::min(iNumber, 2); ++i) {
        dPositions[static_cast<size_t>(i)] = values[i];
        if (target)
            dTargets[static_cast<size_t>(i)] = values[i];
        ui->cbAxes->setItemText(i, qtext(sPositionText(i)));
    }
    if (moving && iMoveState == kIdle) {
        // The move counts as one of all axes, so that vStop stops every motor and the timer reads
        // every position.
        iMoveState = kAllMove;
        for (int i = 0; i < std::min(iNumber, 2); ++i)
            bMoved[static_cast<size_t>(i)] = true;
    } else if (!moving && iMoveState != kIdle) {
        iMoveState = kIdle;
        std::fill(bMoved.begin(), bMoved.end(), false);
    }
    if (target && iAxis < iNumber)
        ui->dePosition->vSetValue(dTargets[static_cast<size_t>(iAxis)]);
    vShowPredefPosition();
    vUpdateButtons();
}

void TAxisControlForm::vMoveToThetaPhi(double theta, double phi) {
    if (iMoveState != kIdle || bSetRebuilt())
        return;
    // Further axes get their last stored position as target. With axes at 10, 20 and 30, a call
    // with 90 and 0 gives the targets 90, 0 and 30, and the third axis stays where it is.
    std::vector<double> targets(dPositions);
    if (targets.size() < 2) {
        vInvalidPosition();
        return;
    }
    targets[0] = theta;
    targets[1] = phi;
    LX_GUARDED({ _vAllMoveTo(targets); });
}

// The array must hold a value for each of the iNumber axes; its length cannot be checked here. A
// null pointer is ignored.
void TAxisControlForm::vMoveTo(double* positions) {
    if (!positions || iMoveState != kIdle || bSetRebuilt())
        return;
    LX_GUARDED({ _vAllMoveTo(std::vector<double>(positions, positions + iNumber)); });
}

// Asks the motors to stop but does not end the move: iMoveState stays as it is until the timer
// sees the motors standing. bStopRequested lets vEndMove report a stop instead of a miss, and is
// set during a move only, so that it cannot colour the next one.
void TAxisControlForm::vStop() {
    LX_GUARDED({
        if (bSetRebuilt())
            return;
        if (iMoveState != kIdle)
            bStopRequested = true;
        if (iMoveState == kAllMove) {
            for (TMotor* motor : motors_)
                if (motor)
                    motor->Stop();
        } else if (pMotor) {
            pMotor->Stop();
        }
    });
}

// Compares the stored positions of the first two axes with the list; further axes do not count.
// The first match wins, so a user position equal to a built-in one is shown as the built-in. The
// index is written only on a match.
bool TAxisControlForm::bIsPredefPosition(int& index) {
    if (iNumber < 2 || !motors_[0] || !motors_[1])
        return false;
    // With a motor tolerance of 0.001 the floor of 0.005 applies, and 89.996, which the form shows
    // as "90.00", still matches 90.
    const double tolerance0 = std::max(motors_[0]->GetToleranz(), kMatchFloor);
    const double tolerance1 = std::max(motors_[1]->GetToleranz(), kMatchFloor);
    for (size_t k = 0; k < positions_.size(); ++k) {
        const PredefPosition& p = positions_[k];
        if (std::fabs(dPositions[0] - p.values[0]) <= tolerance0 &&
            std::fabs(dPositions[1] - p.values[1]) <= tolerance1) {
            index = static_cast<int>(k);
            return true;
        }
    }
    return false;
}

void TAxisControlForm::vShowPredefPosition() {
    int index = -1;
    const bool predefined = bIsPredefPosition(index);
    for (int i = 0; i < kBuiltInPositions; ++i)
        pPredefButton(i)->setChecked(predefined && index == i);
    // While the list has the focus its entry is left alone, or the timer would change the
    // selection under the operator's hands.
    if (!bInPredefList)
        ui->cbPreDefPos->setCurrentIndex(predefined ? index : -1);
}

void TAxisControlForm::FormShow() {
    if (bEnabled)
        Timer1->start();
}

void TAxisControlForm::FormHide() {
    Timer1->stop();
}

void TAxisControlForm::FormKeyDown(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        btMoveToClick();
}

void TAxisControlForm::cbAxesChange() {
    if (bSetRebuilt() || iMoveState != kIdle)
        return;
    bHandled(kUnit, __LINE__, [&] { vSelectAxis(ui->cbAxes->currentIndex()); });
}

void TAxisControlForm::btMoveToClick() {
    if (bSetRebuilt())
        return;
    bHandled(kUnit, __LINE__, [&] {
        // The target as typed: a text that is no number, or a number outside the limits, is
        // refused and stays as it is.
        double target = 0;
        if (!ui->dePosition->bGetTypedValue(target)) {
            // The message appears only if a move could have started; otherwise the input is
            // dropped silently, as _vMoveTo does.
            if (iMoveState == kIdle && pMotor && bEnabled)
                vInvalidPosition();
            return;
        }
        ui->dePosition->interpretText();
        _vMoveTo(target, false);
    });
}

void TAxisControlForm::vStep(double delta) {
    if (bSetRebuilt() || !pMotor || iMoveState != kIdle)
        return;
    // The step counts from the position just read, not from the last target: +1 at 10.003 goes to
    // 11.003. A step past a limit is refused and not shortened, so +10 at 85 with a limit of 90
    // does not move.
    bHandled(kUnit, __LINE__, [&] { _vMoveTo(pMotor->GetPosition() + delta, false); });
}

void TAxisControlForm::btStepLeftClick() {
    vStep(-1);
}

void TAxisControlForm::btStepRightClick() {
    vStep(1);
}

void TAxisControlForm::btStepLeft2Click() {
    vStep(-10);
}

void TAxisControlForm::btStepRight2Click() {
    vStep(10);
}

void TAxisControlForm::btStopClick() {
    bHandled(kUnit, __LINE__, [&] { vStop(); });
}

void TAxisControlForm::btMoveLeftMouseDown() {
    if (bSetRebuilt() || !pMotor)
        return;
    // A state still idle after the call means that the move was refused; the button is raised
    // then, as there is nothing to hold.
    if (!bHandled(kUnit, __LINE__, [&] { _vMoveTo(pMotor->GetMinToMove(), true); }) || iMoveState == kIdle)
        ui->btMoveLeft->setDown(false);
}

void TAxisControlForm::btMoveRightMouseDown() {
    if (bSetRebuilt() || !pMotor)
        return;
    if (!bHandled(kUnit, __LINE__, [&] { _vMoveTo(pMotor->GetMaxToMove(), true); }) || iMoveState == kIdle)
        ui->btMoveRight->setDown(false);
}

void TAxisControlForm::btMoveLeftMouseUp() {
    // The release stops only a move begun by holding; after a refused press the state is idle and
    // no stop is sent.
    if (iMoveState == kContinuousMove)
        btStopClick();
}

void TAxisControlForm::btMoveRightMouseUp() {
    if (iMoveState == kContinuousMove)
        btStopClick();
}

// Serves the buttons and the list alike, since both use the index in positions_. The first two
// targets come from the position, the others from the stored positions of their axes.
void TAxisControlForm::btPredefinedClick(int index) {
    if (bSetRebuilt() || index < 0 || index >= static_cast<int>(positions_.size()))
        return;
    bHandled(kUnit, __LINE__, [&] {
        const PredefPosition& p = positions_[static_cast<size_t>(index)];
        if (!p.allowed) {
            vInvalidPosition();
            return;
        }
        std::vector<double> targets(dPositions);
        if (targets.size() < 2) {
            vInvalidPosition();
            return;
        }
        targets[0] = p.values[0];
        targets[1] = p.values[1];
        _vAllMoveTo(targets);
    });
    // The buttons show the position the axes are at, not the last click.
    vShowPredefPosition();
}

void TAxisControlForm::cbPreDefPosChange() {
    btPredefinedClick(ui->cbPreDefPos->currentIndex());
}

void TAxisControlForm::cbPreDefPosEnter() {
    bInPredefList = true;
}

void TAxisControlForm::cbPreDefPosExit() {
    bInPredefList = false;
}

void TAxisControlForm::Timer1Timer() {
    // A message opened further down may let timer events through; a nested tick then returns at
    // once and does not judge the same move twice.
    if (bInTimer)
        return;
    drovanforms::ScopedFlag inTimer(bInTimer);
    if (bSetRebuilt()) {
        // The old axes are gone: a move that ran on them ends, the new axes are taken.
        if (iMoveState != kIdle) {
            // vEndMove is not used here, because it would ask the old motors about their targets.
            // The move ends without a report.
            iMoveState = kIdle;
            if (moveCallback_)
                moveCallback_(moveContext_, false);
        }
        FormCreate();
        return;
    }
    // A rebuild is looked for at each tick of 300 ms, the positions are read at every third, about
    // every 900 ms.
    if (++siTimerTicks < 3)
        return;
    siTimerTicks = 0;
    const bool ok = bHandled(kUnit, __LINE__, [&] {
        if (iMoveState == kAllMove) {
            for (int i = 0; i < iNumber; ++i)
                vShowPosition(i);
        } else {
            // In a single or continuous move just the current axis moves, and at rest its position
            // is the one kept up to date.
            vShowPosition(iAxis);
        }
        if (iMoveState != kIdle) {
            // Both start as true and one axis is enough to clear them. If the first axis has
            // arrived and the second is still running short of its target, both are false and the
            // move goes on. Reached targets end it even if a motor is still on.
            bool reached = true;
            bool standing = true;
            for (int i = 0; i < iNumber; ++i) {
                const auto at = static_cast<size_t>(i);
                TMotor* motor = motors_[at];
                if (!bMoved[at] || !motor)
                    continue;
                if (!drovanforms::bReachedTarget(*motor, dTargets[at], dPositions[at]))
                    reached = false;
                if (motor->IsMotorOn())
                    standing = false;
            }
            // A move ends at its targets, and also when the axes stand short of them: stopped
            // by the operator, or a miss that is reported.
            if (reached || standing)
                vEndMove(reached);
        }
        vShowPredefPosition();
    });
    if (!ok) {
        // Without this a failing axis would bring up the error box at every reading. The timer
        // starts again when the form is shown or enabled anew.
        Timer1->stop();
        // With the timer stopped nothing else would bring the form back to idle.
        if (iMoveState != kIdle)
            vEndMove();
    }
}

void TAxisControlForm::showEvent(QShowEvent* event) {
    FormShow();
    QWidget::showEvent(event);
}

void TAxisControlForm::hideEvent(QHideEvent* event) {
    FormHide();
    QWidget::hideEvent(event);
}

bool TAxisControlForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->dePosition && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            FormKeyDown(key);
            // The key is used up here, so the edit does not handle it as well. The focus events
            // below are only noted and go on to the list.
            return true;
        }
    } else if (watched == ui->cbPreDefPos) {
        if (event->type() == QEvent::FocusIn)
            cbPreDefPosEnter();
        else if (event->type() == QEvent::FocusOut)
            cbPreDefPosExit();
    }
    return QWidget::eventFilter(watched, event);
}
