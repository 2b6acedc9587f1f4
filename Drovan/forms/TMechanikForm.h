#pragma once
// The motor control dialog of a motor set: one page per axis with its TMotorView, the positions of
// all axes in large digits, a common stop, a common reference start and a close button. Closing
// by any other way than "close dialog" only hides the form; the axes keep moving.
//
// Given the motor set itself (SetMotor(TGonioMotorControl&)), the form attaches itself to the set
// and follows it: when the set is rebuilt (openMotoren, freeMotoren), the form drops the old axes
// before it touches them and shows the new ones. The set must outlive the form.
#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QTimer;
class TGonioMotorControl;
class TMotor;
class TMotorView;

namespace Ui {
class TMechanikForm;
}

class TMechanikForm : public QDialog {
public:
    static constexpr int kPositionLabels = 5;

    explicit TMechanikForm(QWidget* owner);
    ~TMechanikForm() override;

    // Null entries (axes the set could not create) are shown as unavailable.
    void SetMotor(int n, TMotor** motors);
    void SetMotor(TGonioMotorControl& set);

    void _vAllocMem(int n);
    void _vFreeMem();
    void _vGetOFData();
    void _vShowMotorPosition(int i);
    void _vShowPosition(int mode);
    void vSetAktLanguage();

    // Event handlers.
    void TBStopClick();
    void TBInitClick();
    void TBOkClick();
    void Timer1Timer();

    int iGetNumber() const { return iNumber; }
    TMotorView* pGetView(int i) const;
    QTimer* pGetTimer() const { return Timer1; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The panels made so far (a SetMotor that failed half way leaves the rest empty).
    std::vector<TMotorView*> vCreatedViews() const;
    bool bSetRebuilt() const;
    void vFollowSet();
    void vStopAll();
    void vRefreshPositions(int mode, bool markFailures);
    void vMarkReading(int i, const std::string& failure);

    std::unique_ptr<Ui::TMechanikForm> ui;
    QTimer* Timer1;
    bool bInTimer = false;
    int iNumber = 0;
    std::vector<TMotor*> pMotoren;
    std::vector<TMotorView*> pViews;
    std::vector<int> piMoveStates;
    std::vector<int> piDataChanged;
    std::vector<QLabel*> pPosLabels;
    std::vector<QLabel*> pNameLabels;
    std::vector<std::string> sNames;
    std::vector<std::string> sUnits;
    std::vector<std::string> sReadFailures; // per axis: why its last reading failed, or empty

    TGonioMotorControl* pSet_ = nullptr;
    unsigned long ulSetRebuildCount_ = 0;

    // Timer ticks, shared by all instances.
    static int siTimerTicks;
};
