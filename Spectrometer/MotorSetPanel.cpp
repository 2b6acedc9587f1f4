/*
 * Shows the axis positions of one motor set in a table and gives access to the two operator forms
 * working on that set. Opening a file first tears down the previous set, then builds the new one,
 * stores the axis names and enables the buttons according to the number of axes. A timer then
 * drives the reads, and each successful read passes its values and time stamp on to the table. All
 * of this hangs on set_: without it the refresh and the form methods return at once.
 */
#include "Spectrometer/MotorSetPanel.h"

#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/forms/TAxisControlForm.h"
#include "Drovan/forms/TMechanikForm.h"
#include "services/FileName.h"
#include "services/TLanguage.h"
#include "services/lxexception.h"

#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// In these pairs the German text comes first and the English second. A %1 is filled with arg()
// where the text is used.
const TLanguage::TLanguageString kTitle("Motorsatz", "Motor set");
const TLanguage::TLanguageString kFile("Motorsatz: %1", "motor set: %1");
const TLanguage::TLanguageString kNone("keiner", "none");
const TLanguage::TLanguageString
    kNoSet("In der Stationsdatei ist kein Motorsatz eingetragen ([Motors] SetFile).",
           "The station file names no motor set ([Motors] SetFile).");
const TLanguage::TLanguageString kNotFound("Die Motorsatzdatei wurde nicht gefunden.",
                                           "The motor set file was not found.");
const TLanguage::TLanguageString kOpenFailed("Der Motorsatz konnte nicht geöffnet werden: %1",
                                             "The motor set could not be opened: %1");
const TLanguage::TLanguageString kReadFailed("Die Positionen konnten nicht gelesen werden: %1",
                                             "The positions could not be read: %1");
// Milliseconds between two reads, so the table is updated about four times a second.
constexpr int kRefreshMs = 250;
const TLanguage::TLanguageString kAxis("Achse", "Axis");
const TLanguage::TLanguageString kPosition("Position", "Position");
const TLanguage::TLanguageString kTime("Zeit: %1", "time: %1");
const TLanguage::TLanguageString kMechanik("Motorsteuerung …", "Motor control …");
const TLanguage::TLanguageString kAxisControl("Achsensteuerung …", "Axis control …");

QString text(const TLanguage::TLanguageString& s) {
    // The literals hold umlauts and the ellipsis character as UTF-8, so they must be decoded as
    // such.
    return QString::fromUtf8(s());
}

// Date-time values count days from 1899-12-30 00:00; the fraction is the local time of day.
QString dateTimeText(double days) {
    // Rounding to whole milliseconds comes before the split into day and time. A value a fraction
    // of a millisecond before midnight thus carries into the next day instead of giving 86400000
    // ms, which QTime does not accept. For example, 1.75 becomes 151200000 ms, which is day 1 and
    // 64800000 ms, shown as 1899-12-31 18:00:00.000.
    const qint64 millis = std::llround(days * 86400000.0);
    // Integer division truncates towards zero, so negative values are rounded down by hand to keep
    // the time of day from going negative. For -0.25 the value is -21600000 ms, the day becomes -1
    // and 64800000 ms remain, which is 18:00 on 1899-12-29.
    const qint64 day = millis >= 0 ? millis / 86400000 : -((-millis + 86399999) / 86400000);
    const QDate date = QDate(1899, 12, 30).addDays(day);
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(millis - day * 86400000));
    return date.toString("yyyy-MM-dd") + " " + time.toString("hh:mm:ss.zzz");
}

} // namespace

MotorSetPanel::MotorSetPanel(QWidget* parent)
    : QGroupBox(text(kTitle), parent), fileLabel_(new QLabel(this)), stateLabel_(new QLabel(this)),
      positionTable_(new QTableWidget(0, 2, this)), timeLabel_(new QLabel(this)),
      mechanikButton_(new QPushButton(text(kMechanik), this)),
      axisControlButton_(new QPushButton(text(kAxisControl), this)), refreshTimer_(new QTimer(this)) {
    setObjectName("MotorSetPanel");
    fileLabel_->setObjectName("MotorSetFileLabel");
    stateLabel_->setObjectName("MotorSetStateLabel");
    stateLabel_->setWordWrap(true);
    positionTable_->setObjectName("MotorSetPositions");
    positionTable_->setHorizontalHeaderLabels({text(kAxis), text(kPosition)});
    positionTable_->horizontalHeader()->setStretchLastSection(true);
    positionTable_->verticalHeader()->hide();
    positionTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    timeLabel_->setObjectName("MotorSetTimeLabel");
    mechanikButton_->setObjectName("MechanikFormButton");
    axisControlButton_->setObjectName("AxisControlFormButton");
    connect(mechanikButton_, &QPushButton::clicked, this, &MotorSetPanel::vShowMechanikForm);
    connect(axisControlButton_, &QPushButton::clicked, this, &MotorSetPanel::vShowAxisControlForm);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mechanikButton_);
    buttons->addWidget(axisControlButton_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fileLabel_);
    layout->addWidget(stateLabel_);
    layout->addWidget(positionTable_, 1);
    layout->addWidget(timeLabel_);
    layout->addLayout(buttons);
    refreshTimer_->setInterval(kRefreshMs);
    connect(refreshTimer_, &QTimer::timeout, this, &MotorSetPanel::vRefresh);
    // Puts the panel into its state without a set by the same path as later calls. It must come
    // last, because vOpen uses the labels, the table, the buttons and the timer.
    vOpen("");
}

MotorSetPanel::~MotorSetPanel() {
    // Here the timer and the buttons still exist; the base class deletes these child objects only
    // after this body has run.
    vCloseSet();
}

void MotorSetPanel::vCloseSet() {
    // Stopping the timer comes first, so that no further refresh is triggered for a set being
    // taken down. The method also works when no set is open, as on the first call from the
    // constructor.
    refreshTimer_->stop();
    // The forms hold the set's axes: they go first.
    axisControlForm_.reset();
    mechanikForm_.reset();
    set_.reset();
    axisNames_.clear();
    mechanikButton_->setEnabled(false);
    axisControlButton_->setEnabled(false);
}

void MotorSetPanel::vShowMechanikForm() {
    // The button is disabled in this case, but the method is public and can be called without it.
    if (!set_ || set_->iGetNumber() == 0)
        return;
    if (!mechanikForm_) {
        mechanikForm_ = std::make_unique<TMechanikForm>(this);
        try {
            mechanikForm_->SetMotor(*set_);
        } catch (unsigned long) {
            lx::ErrorMessageBox();
            lx::deleteError();
        }
    }
    mechanikForm_->show();
    mechanikForm_->raise();
    mechanikForm_->activateWindow();
}

void MotorSetPanel::vShowAxisControlForm() {
    if (!set_ || set_->iGetNumber() < 2)
        return;
    if (!axisControlForm_)
        axisControlForm_ = std::make_unique<TAxisControlForm>(this, *set_);
    axisControlForm_->show();
    axisControlForm_->raise();
    axisControlForm_->activateWindow();
}

void MotorSetPanel::vOpen(const std::string& setFile) {
    // Stored before anything is checked, so sGetSetFile returns the requested file even when it is
    // missing or fails to open.
    setFile_ = setFile;
    const bool named = !setFile.empty();
    fileLabel_->setText(text(kFile).arg(named ? QString::fromStdString(setFile) : text(kNone)));
    // Old rows and the old time are removed before the early returns below, otherwise they would
    // stand beside the new file name.
    positionTable_->setRowCount(0);
    positionTable_->setVisible(false);
    timeLabel_->clear();
    // Closing comes before the checks on the new file. A missing or unnamed file therefore also
    // ends the previous set, and pGetMotorSet returns null afterwards.
    vCloseSet();
    if (!named) {
        stateLabel_->setText(text(kNoSet));
        return;
    }
    if (!lx::fileExists(setFile)) {
        stateLabel_->setText(text(kNotFound));
        return;
    }
    stateLabel_->clear();
    // Created outside the try block, so the object is still there after openMotoren has thrown,
    // and the lines below work with the number of axes it then reports.
    set_ = std::make_unique<TGonioMotorControl>();
    try {
        LxStdIniFile ini(lx::nativePath(setFile));
        set_->openMotoren(ini);
    } catch (unsigned long) {
        // The axes created before the failure stay usable; the operator sees what failed.
        stateLabel_->setText(text(kOpenFailed).arg(QString::fromStdString(lx::errorMessage())));
        // The message is shown before deleteError discards the error it comes from.
        lx::ErrorMessageBox();
        lx::deleteError();
    }
    for (int i = 0; i < set_->iGetNumber(); ++i) {
        // The index serves as the name when GetMotor returns null. An entry is added even then, so
        // that axisNames_[i] and positions[i] keep meaning the same axis.
        std::string name = std::to_string(i);
        if (TMotor* motor = set_->GetMotor(i))
            motor->vGetName(name);
        axisNames_.push_back(name);
    }
    mechanikButton_->setEnabled(set_->iGetNumber() > 0);
    axisControlButton_->setEnabled(set_->iGetNumber() >= 2);
    if (set_->iGetNumber() > 0) {
        vRefresh();
        refreshTimer_->start();
    }
}

void MotorSetPanel::vRefresh() {
    if (!set_ || set_->iGetNumber() == 0)
        return;
    // The read gets only a bare pointer and no length, so the vector must be sized to the number
    // of axes beforehand.
    std::vector<double> positions(static_cast<size_t>(set_->iGetNumber()));
    double time = 0;
    try {
        set_->vGetAllPositionsAndTime(positions.data(), time);
    } catch (unsigned long) {
        // A failing read stops the refresh, so the operator is not flooded with boxes.
        refreshTimer_->stop();
        stateLabel_->setText(text(kReadFailed).arg(QString::fromStdString(lx::errorMessage())));
        lx::ErrorMessageBox();
        lx::deleteError();
        return;
    }
    vShowPositions(positions, time);
}

void MotorSetPanel::vShowPositions(const std::vector<double>& positions, double time) {
    positionTable_->setRowCount(static_cast<int>(positions.size()));
    for (int i = 0; i < static_cast<int>(positions.size()); ++i) {
        // The method is public and may get more positions than there are stored names; the surplus
        // rows show their index instead.
        const QString name = i < static_cast<int>(axisNames_.size()) ? QString::fromStdString(axisNames_[i])
                                                                     : QString::number(i);
        // An axis whose position is not a number shows a dash. Other values get three decimals, so
        // 1.23456 appears as 1.235.
        const QString value = std::isnan(positions[i]) ? QString("-") : QString::number(positions[i], 'f', 3);
        // The table takes ownership of the new items and deletes those that were in the cells
        // before, so repeated refreshes do not pile up items.
        positionTable_->setItem(i, 0, new QTableWidgetItem(name));
        positionTable_->setItem(i, 1, new QTableWidgetItem(value));
    }
    positionTable_->setVisible(true);
    timeLabel_->setText(text(kTime).arg(dateTimeText(time)));
}
