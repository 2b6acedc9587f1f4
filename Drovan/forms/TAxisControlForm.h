#pragma once
// Moves the axes of the goniometer's motor set by hand: choose an axis, type a target, step by 1°
// or 10°, run to a limit while a button is held, stop, or send the first two axes (theta, phi)
// to a predefined position: the four viewing directions and the user positions of the global
// configuration (section "UserPreDefPosition"). A timer keeps the shown positions up to date and
// ends a move when the targets are reached or the axes stand; a callback tells the owner when a
// move starts and ends. When the set is rebuilt the form takes its new axes.
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QTimer;
class QToolButton;
class TGonioMotorControl;
class TMotor;

namespace Ui {
class TAxisControlForm;
}

class TAxisControlForm : public QWidget {
public:
    enum MoveState { kIdle = 0, kSingleMove = 1, kContinuousMove = 2, kAllMove = 3 };
    static constexpr int kBuiltInPositions = 4;

    struct PredefPosition {
        std::string name;
        std::vector<double> values; // theta, phi
        bool allowed = false;
        std::string text; // entry of the list
    };

    TAxisControlForm(QWidget* owner, TGonioMotorControl& set);
    ~TAxisControlForm() override;

    void vSetMoveCallback(void (*callback)(void*, bool), void* context);
    void vEnableControls(bool enable);
    void vUpdatePosition(int motor);
    void vSetCurrentThetaPhi(double theta, double phi, bool moving, bool target);
    void vMoveToThetaPhi(double theta, double phi);
    void vMoveTo(double* positions);
    void vStop();
    bool bIsPredefPosition(int& index);

    // Event handlers.
    void FormCreate();
    void FormShow();
    void FormHide();
    void FormKeyDown(int key);
    void cbAxesChange();
    void btMoveToClick();
    void btStepLeftClick();
    void btStepRightClick();
    void btStepLeft2Click();
    void btStepRight2Click();
    void btStopClick();
    void btMoveLeftMouseDown();
    void btMoveRightMouseDown();
    void btMoveLeftMouseUp();
    void btMoveRightMouseUp();
    void btPredefinedClick(int index);
    void cbPreDefPosChange();
    void cbPreDefPosEnter();
    void cbPreDefPosExit();
    void Timer1Timer();

    int iGetMoveState() const { return iMoveState; }
    int iGetAxis() const { return iAxis; }
    const std::vector<PredefPosition>& GetPredefPositions() const { return positions_; }
    QTimer* pGetTimer() const { return Timer1; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void vTakeAxes();
    void vReadPredefPositions();
    void vSelectAxis(int index);
    void _vMoveTo(double position, bool continuous);
    void _vAllMoveTo(const std::vector<double>& targets);
    void vStep(double delta);
    void vEndMove(bool reached = true);
    void vUpdateButtons();
    void vShowPosition(int motor);
    void vShowPredefPosition();
    void vTranslate();
    void vFillPredefList();
    bool bSetRebuilt() const;
    QToolButton* pPredefButton(int index) const;
    std::string sPositionText(int motor) const;
    void vInvalidPosition();
    void vRefuse(const std::string& text);
    void vStatus(const std::string& text);
    void vShowUnit();

    std::unique_ptr<Ui::TAxisControlForm> ui;
    QTimer* Timer1;
    TGonioMotorControl& set_;
    unsigned long ulSetRebuildCount_ = 0;
    int iNumber = 0;
    int iAxis = 0;
    TMotor* pMotor = nullptr;
    std::vector<TMotor*> motors_;
    std::vector<std::string> names_;
    std::vector<std::string> units_;
    std::vector<double> dTargets;
    std::vector<double> dPositions;
    std::vector<bool> bMoved;
    double dMin = 0;
    double dMax = 0;
    int iMoveState = kIdle;
    bool bEnabled = true;
    bool bInTimer = false;
    bool bInPredefList = false;
    bool bStopRequested = false; // the running move was stopped from the form
    void (*moveCallback_)(void*, bool) = nullptr;
    void* moveContext_ = nullptr;
    std::vector<PredefPosition> positions_;

    // Timer ticks, shared by all instances: the position work runs on every third one.
    static int siTimerTicks;
};
