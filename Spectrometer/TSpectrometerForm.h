#pragma once
// The least stand-in of the measuring main form: shows the station file, the spectrometer
// state and the motor set named by the station file. The handles stay with the launcher.
#include "Spectrometer/LxSpecDrvFunc.h"

#include <QMainWindow>

#include <string>

class MotorSetPanel;
class QLabel;

class TSpectrometerForm : public QMainWindow {
public:
    explicit TSpectrometerForm(QWidget* parent = nullptr);

    void Init(const char* iniPath, void* spectrometerHandle, LXSPECDRV_FUNC driverTable, void* fileHandle,
              LXSPECFILE_FUNC fileTable, bool x);

    const std::string& sGetIniPath() const { return iniPath_; }
    void* pGetSpectrometerHandle() const { return spectrometer_; }
    void* pGetFileHandle() const { return file_; }
    // Devices the driver reports; -1 without spectrometer handle or when the search failed.
    int iGetDeviceCount() const { return deviceCount_; }
    bool bGetX() const { return x_; }
    MotorSetPanel* pGetMotorSetPanel() const { return motorSetPanel_; }

    // [Motors] SetFile of the station file, relative to the station file's folder; "" when the
    // station file names none.
    static std::string sMotorSetFile(const std::string& iniPath);

private:
    void vShowSpectrometer();

    std::string iniPath_;
    void* spectrometer_ = nullptr;
    void* file_ = nullptr;
    LXSPECDRV_FUNC driverTable_{};
    LXSPECFILE_FUNC fileTable_{};
    bool x_ = false;
    int deviceCount_ = -1;

    QLabel* iniLabel_;
    QLabel* spectrometerLabel_;
    QLabel* devicesLabel_;
    QLabel* fileLabel_;
    QLabel* optionLabel_;
    MotorSetPanel* motorSetPanel_;
};
