#pragma once
// The operator panel of one axis: name, unit and position; jog towards the limits while a button
// is held, move to a target at a chosen speed, stop, reference run and choice of the reference
// sensor. The mechanics form docks one panel per axis as a page and shares two state words per
// axis with it (move state: 0 idle, 1 move started here, 2 reference run; data-changed flag).
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QTimer;
class TMotor;
class TStatusBar;

namespace Ui {
class TMotorView;
}

class TMotorView : public QWidget {
public:
    TMotorView(QWidget* owner, TStatusBar* statusBar);
    ~TMotorView() override;

    // A null axis (one the motor set could not create) is shown as unavailable.
    void vSetMotor(TMotor* motor, int* moveState, int* dataChanged);
    void vAfterSetMotorButBeforeFormShow();
    void vSetSensor(int i);
    void vStop(bool onlyIfMoving);
    void vShowMotorPosition();
    void vShowMotorPosition(double p);
    void vStartTimer();
    void vStopTimer();
    void vSetAktLanguage();
    // Marks the position as not read (an empty text clears the mark).
    void vMarkPosition(const std::string& failure);
    // Docked into a dialog, the panel's buttons leave the default role to the dialog's own.
    void vReleaseDefaultButton();
    // The owner tells whether the axis pointer is still valid (the motor set may have been
    // rebuilt); while it is not, the panel touches the axis no more and its timer stops.
    void vSetAxisCheck(std::function<bool()> axisValid) { axisValid_ = std::move(axisValid); }

    // Event handlers.
    void TBLowerMouseDown();
    void TBLowerMouseUp();
    void TBUpperMouseDown();
    void TBUpperMouseUp();
    void TBRunClick();
    void TBStopClick();
    void TBInitClick();
    void TCBSensor0Change();
    void Timer1Timer();

    TMotor* pGetMotor() const { return pMotor; }
    QTimer* pGetTimer() const { return Timer1; }

protected:
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool bAxisUsable() const;
    void _vSetData();
    bool _bCheckToDoInitRun();
    void _vStartMove(bool upper);
    void _vEndPress();
    void vSetMoveButtons(bool enabled);
    void vUpdateMoveButtons();
    void vStatus(const std::string& text);
    void vShowRefusal(int result);
    void vShowUnavailable();
    void vRefuseInput(const char* text);
    bool bTypedSpeed(double& speed);
    bool bTypedTarget(double& target);

    std::unique_ptr<Ui::TMotorView> ui;
    QTimer* Timer1;
    TStatusBar* pStatusBar = nullptr;
    TMotor* pMotor = nullptr;
    int* piMoveState = nullptr;
    int* piDataChanged = nullptr;
    bool bInTimer = false;
    double dTarget = 0; // of the move started here
    std::string sName;
    std::string sUnit;
    std::function<bool()> axisValid_;
};
