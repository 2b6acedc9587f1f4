// One picture of each form on the simulated station, written to <build>/screenshots/.
#include "Drovan/forms/TAxisControlForm.h"
#include "Drovan/forms/TDoubleEdit.h"
#include "Drovan/forms/TMechanikForm.h"
#include "Drovan/forms/TMotorView.h"
#include "Drovan/forms/TStatusBar.h"
#include "services/LxIniFile.h"
#include "tests/Drovan/forms/FormsTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace {

// Fixture that gives each picture the same starting point: the example station is loaded from its
// ini file, and axes 0 and 1 stand at 30 and 180 before any form opens.
class Screenshot : public formstest::FormsFixture {
protected:
    void SetUp() override {
        FormsFixture::SetUp();
        // QImage::save does not create directories, so the folder has to exist before the first
        // save.
        std::filesystem::create_directories(LX_SCREENSHOT_DIR);
        LxStdIniFile ini(LX_SOURCE_DIR "/examples/sim-station/motors.ini");
        set_.openMotoren(ini);
        set_.SetInitOk();
        // Both moves are waited for, so no picture catches an axis still on its way from SetUp.
        set_.GetMotor(0)->MoveToAndWait(30.0);
        set_.GetMotor(1)->MoveToAndWait(180.0);
    }
    void save(QWidget& widget, const char* name) {
        // Pending show, layout and paint events are handled first; otherwise the grab could catch
        // a form that is not laid out yet.
        QApplication::processEvents();
        const QImage image = widget.grab().toImage();
        const std::string png = std::string(LX_SCREENSHOT_DIR) + "/" + name;
        EXPECT_TRUE(image.save(QString::fromStdString(png)));
        EXPECT_GT(std::filesystem::file_size(png), 0u);
        EXPECT_GE(image.width(), 200);
    }

    TGonioMotorControl set_;
};

TEST_F(Screenshot, MotorView) {
    TStatusBar status;
    // Declared before the view, which receives their addresses, so they are destroyed after it.
    int state = 0, changed = 0;
    TMotorView view(nullptr, &status);
    view.vSetMotor(set_.GetMotor(0), &state, &changed);
    view.vAfterSetMotorButBeforeFormShow();
    view.show();
    save(view, "motorview.png");
}

TEST_F(Screenshot, MechanikForm) {
    TMechanikForm form(nullptr);
    form.SetMotor(set_);
    form.show();
    form.pGetView(0)->findChild<TDoubleEdit*>("TE0Dst")->vSetValue(45.0);
    QTest::mouseClick(form.pGetView(0)->findChild<QPushButton*>("TBRun"), Qt::LeftButton);
    // Time passes between the click on run and the picture, and the timer handler is called by
    // hand because the test does not wait for a real timer.
    advance(0.6);
    form.Timer1Timer();
    save(form, "mechanikform.png");
    form.TBOkClick();
}

TEST_F(Screenshot, AxisControlForm) {
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the form is constructed.
    std::ofstream(dir_.file("halvex.ini")) << "[UserPreDefPosition]\nNumber=2\n"
                                              "[UserPreDefPosition/Position1]\nName=Sample normal\n"
                                              "PositionAxis0=0\nPositionAxis1=180\n"
                                              "[UserPreDefPosition/Position2]\nName=Grazing\n"
                                              "PositionAxis0=85\nPositionAxis1=180\n";
    TAxisControlForm form(nullptr, set_);
    form.show();
    for (int i = 0; i < 3; ++i)
        form.Timer1Timer();
    // A target beyond theta's limits, refused in the status line and kept as typed.
    auto* edit = form.findChild<TDoubleEdit*>("dePosition");
    edit->setFocus();
    // With the old text selected, the typed digits replace it instead of being inserted into it.
    edit->selectAll();
    QTest::keyClicks(edit, "200");
    QTest::keyClick(edit, Qt::Key_Return);
    save(form, "axiscontrol.png");
}

} // namespace
