#pragma once
// The motor set part of the measuring form: shows the motor set file named by the station file
// and the positions of its axes.
//
// vOpen builds the motor set from its file; a timer reads all positions with one time stamp and
// hands them to vShowPositions. The set is freed with the panel.
#include <QGroupBox>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class TAxisControlForm;
class TGonioMotorControl;
class TMechanikForm;

class MotorSetPanel : public QGroupBox {
public:
    explicit MotorSetPanel(QWidget* parent = nullptr);
    ~MotorSetPanel() override;

    // Shows the set file ("" when the station file names none) and builds the set from it.
    void vOpen(const std::string& setFile);
    // One row per axis in index order; time is a date-time value in days.
    void vShowPositions(const std::vector<double>& positions, double time);

    const std::string& sGetSetFile() const { return setFile_; }
    // The open motor set, null when none is open.
    TGonioMotorControl* pGetMotorSet() const { return set_.get(); }
    // Reads all positions of the open set once and shows them.
    void vRefresh();
    // The operator forms of the open set, created on first use and kept until the set closes:
    // the mechanics form for any set, the axis control form for a set of two axes or more.
    void vShowMechanikForm();
    void vShowAxisControlForm();
    TMechanikForm* pGetMechanikForm() const { return mechanikForm_.get(); }
    TAxisControlForm* pGetAxisControlForm() const { return axisControlForm_.get(); }

private:
    void vCloseSet();

    std::string setFile_;
    std::unique_ptr<TGonioMotorControl> set_;
    std::unique_ptr<TMechanikForm> mechanikForm_;
    std::unique_ptr<TAxisControlForm> axisControlForm_;
    std::vector<std::string> axisNames_;
    QLabel* fileLabel_;
    QLabel* stateLabel_;
    QTableWidget* positionTable_;
    QLabel* timeLabel_;
    QPushButton* mechanikButton_;
    QPushButton* axisControlButton_;
    QTimer* refreshTimer_;
};
