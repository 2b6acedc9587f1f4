/*
 * Builds a window of read-only status rows above a motor set panel and fills it from what the
 * caller hands over. The constructor only creates the widgets; Init stores the path, handles and
 * function tables, then writes the labels, asks the driver for its device count and opens the
 * motor set. The path of that set is worked out from the station file by a static function that
 * needs no window.
 */
#include "Spectrometer/TSpectrometerForm.h"

#include "Spectrometer/MotorSetPanel.h"
#include "services/FileName.h"
#include "services/LxIniFile.h"
#include "services/TLanguage.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const TLanguage::TLanguageString kTitle("Messplatz", "Measuring station");
const TLanguage::TLanguageString kSpectrometer("Spektrometer", "Spectrometer");
const TLanguage::TLanguageString kStationFile("Stationsdatei:", "Station file:");
const TLanguage::TLanguageString kDriverHandle("Spektrometer-Handle:", "Spectrometer handle:");
const TLanguage::TLanguageString kDevices("Gefundene Geräte:", "Devices found:");
const TLanguage::TLanguageString kFileHandle("Datei-Handle:", "File handle:");
const TLanguage::TLanguageString kOption("Option -x:", "Option -x:");
const TLanguage::TLanguageString kNone("keine", "none");
const TLanguage::TLanguageString kPresent("vorhanden", "present");
const TLanguage::TLanguageString kAbsent("keines", "none");
const TLanguage::TLanguageString kNoSpectrometer("kein Spektrometer", "no spectrometer");
const TLanguage::TLanguageString kSearchFailed("Suche fehlgeschlagen: %1", "search failed: %1");
const TLanguage::TLanguageString kOn("gesetzt", "set");
const TLanguage::TLanguageString kOff("nicht gesetzt", "not set");

// The texts hold letters outside ASCII, such as the ä in Geräte, so their bytes are decoded as
// UTF-8.
QString text(const TLanguage::TLanguageString& s) {
    return QString::fromUtf8(s());
}

// The parent owns the label; the object name lets findChild reach it from outside the class.
QLabel* valueLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Takes "/sets/a.ini", "\sets\a.ini" and "D:\sets\a.ini" as absolute, the last by the colon at
// index 1; "sets/a.ini" is relative. The size tests keep the indexing inside the string.
bool isAbsolute(const std::string& path) {
    return !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() >= 2 && path[1] == ':'));
}

} // namespace

TSpectrometerForm::TSpectrometerForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName("SpectrometerForm");
    setWindowTitle(text(kTitle));
    auto* central = new QWidget(this);
    auto* spectrometerBox = new QGroupBox(text(kSpectrometer), central);
    spectrometerBox->setObjectName("SpectrometerBox");
    iniLabel_ = valueLabel(spectrometerBox, "StationFileLabel");
    spectrometerLabel_ = valueLabel(spectrometerBox, "SpectrometerHandleLabel");
    devicesLabel_ = valueLabel(spectrometerBox, "DevicesLabel");
    fileLabel_ = valueLabel(spectrometerBox, "FileHandleLabel");
    optionLabel_ = valueLabel(spectrometerBox, "OptionXLabel");
    auto* form = new QFormLayout(spectrometerBox);
    form->addRow(text(kStationFile), iniLabel_);
    form->addRow(text(kDriverHandle), spectrometerLabel_);
    form->addRow(text(kDevices), devicesLabel_);
    form->addRow(text(kFileHandle), fileLabel_);
    form->addRow(text(kOption), optionLabel_);

    motorSetPanel_ = new MotorSetPanel(central);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(spectrometerBox);
    // Stretch 1 gives the panel the extra height when the window grows.
    layout->addWidget(motorSetPanel_, 1);
    setCentralWidget(central);
    resize(560, 420);
}

void TSpectrometerForm::Init(const char* iniPath, void* spectrometerHandle, LXSPECDRV_FUNC driverTable,
                             void* fileHandle, LXSPECFILE_FUNC fileTable, bool x) {
    // A null path becomes an empty one, shown as "none" and leading to an empty motor set path.
    iniPath_ = iniPath ? iniPath : "";
    spectrometer_ = spectrometerHandle;
    driverTable_ = driverTable;
    file_ = fileHandle;
    fileTable_ = fileTable;
    x_ = x;

    iniLabel_->setText(iniPath_.empty() ? text(kNone) : QString::fromStdString(iniPath_));
    // Reads spectrometer_ and driverTable_, so both must be stored before this call.
    vShowSpectrometer();
    fileLabel_->setText(file_ ? text(kPresent) : text(kAbsent));
    optionLabel_->setText(x_ ? text(kOn) : text(kOff));
    motorSetPanel_->vOpen(sMotorSetFile(iniPath_));
}

void TSpectrometerForm::vShowSpectrometer() {
    // Reset first, so that a further Init whose search fails does not keep the earlier count.
    deviceCount_ = -1;
    spectrometerLabel_->setText(spectrometer_ ? text(kPresent) : text(kAbsent));
    if (!spectrometer_ || !driverTable_.SearchDevices) {
        devicesLabel_->setText(text(kNoSpectrometer));
        return;
    }
    int count = 0;
    // A return of 0 means success. A count of 0 is then a valid result, shown as "0" and distinct
    // from the -1 of a failed search.
    if (driverTable_.SearchDevices(spectrometer_, &count) == 0) {
        deviceCount_ = count;
        devicesLabel_->setText(QString::number(count));
        return;
    }
    // Starts empty, so the message still has a defined text when the table has no GetErrorText.
    char error[kLxSpecErrorTextSize] = "";
    if (driverTable_.GetErrorText)
        driverTable_.GetErrorText(error, kLxSpecErrorTextSize);
    // Ends the text inside the buffer even if the driver filled it to the last byte.
    error[kLxSpecErrorTextSize - 1] = '\0';
    devicesLabel_->setText(text(kSearchFailed).arg(QString::fromLocal8Bit(error)));
}

std::string TSpectrometerForm::sMotorSetFile(const std::string& iniPath) {
    if (iniPath.empty())
        return {};
    const LxStdIniFile station(lx::nativePath(iniPath));
    std::string setFile;
    // A missing key and an empty value are treated alike: no motor set.
    if (!ReadIniString(station, "Motors", "SetFile", setFile) || setFile.empty())
        return {};
    if (isAbsolute(setFile))
        return lx::nativePath(setFile);
    // With "/st/lab.ini" and "motors.set" the folder "/st/" gives "/st/motors.set". The parts are
    // joined without adding a separator, so the folder part has to bring its own.
    return lx::nativePath(lx::splitFileName(iniPath, lx::kDrive | lx::kDirectory) + setFile);
}
