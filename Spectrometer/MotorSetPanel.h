#pragma once
// The motor set part of the measuring form: shows the motor set file named by the station file
// and the positions of its axes.
//
// Connection point for the motor set: vOpen builds the set from its file, a timer of the panel
// reads all positions with one time stamp and hands them to vShowPositions. Until the motor set
// class is linked in, vOpen only shows the file and a placeholder.
#include <QGroupBox>

#include <string>
#include <vector>

class QLabel;
class QTableWidget;

class MotorSetPanel : public QGroupBox {
public:
    explicit MotorSetPanel(QWidget* parent = nullptr);

    // Shows the set file ("" when the station file names none) and builds the set from it.
    void vOpen(const std::string& setFile);
    // One row per axis in index order; time is a date-time value in days.
    void vShowPositions(const std::vector<double>& positions, double time);

    const std::string& sGetSetFile() const { return setFile_; }

private:
    std::string setFile_;
    QLabel* fileLabel_;
    QLabel* stateLabel_;
    QTableWidget* positionTable_;
    QLabel* timeLabel_;
};
