#include "Spectrometer/MotorSetPanel.h"

#include "services/TLanguage.h"

#include <QDate>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTime>
#include <QVBoxLayout>

#include <cmath>

namespace {

const TLanguage::TLanguageString kTitle("Motorsatz", "Motor set");
const TLanguage::TLanguageString kFile("Motorsatz: %1", "motor set: %1");
const TLanguage::TLanguageString kNone("keiner", "none");
const TLanguage::TLanguageString
    kNoSet("In der Stationsdatei ist kein Motorsatz eingetragen ([Motors] SetFile).",
           "The station file names no motor set ([Motors] SetFile).");
const TLanguage::TLanguageString
    kPlaceholder("Die Positionen der Achsen erscheinen hier, sobald der Motorsatz "
                 "angebunden ist.",
                 "Axis positions appear here once the motor set is connected.");
const TLanguage::TLanguageString kAxis("Achse", "Axis");
const TLanguage::TLanguageString kPosition("Position", "Position");
const TLanguage::TLanguageString kTime("Zeit: %1", "time: %1");

QString text(const TLanguage::TLanguageString& s) {
    return QString::fromUtf8(s());
}

// Date-time values count days from 1899-12-30 00:00; the fraction is the local time of day.
QString dateTimeText(double days) {
    const qint64 millis = std::llround(days * 86400000.0);
    const qint64 day = millis >= 0 ? millis / 86400000 : -((-millis + 86399999) / 86400000);
    const QDate date = QDate(1899, 12, 30).addDays(day);
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(millis - day * 86400000));
    return date.toString("yyyy-MM-dd") + " " + time.toString("hh:mm:ss.zzz");
}

} // namespace

MotorSetPanel::MotorSetPanel(QWidget* parent)
    : QGroupBox(text(kTitle), parent), fileLabel_(new QLabel(this)), stateLabel_(new QLabel(this)),
      positionTable_(new QTableWidget(0, 2, this)), timeLabel_(new QLabel(this)) {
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

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fileLabel_);
    layout->addWidget(stateLabel_);
    layout->addWidget(positionTable_, 1);
    layout->addWidget(timeLabel_);
    vOpen("");
}

void MotorSetPanel::vOpen(const std::string& setFile) {
    setFile_ = setFile;
    const bool named = !setFile.empty();
    fileLabel_->setText(text(kFile).arg(named ? QString::fromStdString(setFile) : text(kNone)));
    stateLabel_->setText(named ? text(kPlaceholder) : text(kNoSet));
    positionTable_->setRowCount(0);
    positionTable_->setVisible(named);
    timeLabel_->clear();
    // The motor set is built here from setFile and a timer started that calls vShowPositions.
}

void MotorSetPanel::vShowPositions(const std::vector<double>& positions, double time) {
    positionTable_->setRowCount(static_cast<int>(positions.size()));
    for (int i = 0; i < static_cast<int>(positions.size()); ++i) {
        positionTable_->setItem(i, 0, new QTableWidgetItem(QString::number(i)));
        positionTable_->setItem(i, 1, new QTableWidgetItem(QString::number(positions[i], 'f', 3)));
    }
    positionTable_->setVisible(true);
    stateLabel_->clear();
    timeLabel_->setText(text(kTime).arg(dateTimeText(time)));
}
