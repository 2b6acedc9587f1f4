// The end of the forms program: after the last of its real forms is hidden, in any order and by
// any way of hiding it.
#include "tools/forms/QuitWhenHidden.h"
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/forms/TAxisControlForm.h"
#include "Drovan/forms/TMechanikForm.h"
#include "platform/MessageHook.h"
#include "services/LxIniFile.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

void ensureQtApplication() {
    static int argc = 1;
    static char name[] = "forms_quit_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

struct Step {
    const char* what;
    std::function<void(TMechanikForm&, TAxisControlForm&)> act;
    bool quits; // after this step
};

TEST(QuitWhenHidden, TheProgramEndsWhenItsLastFormIsHidden) {
    ensureQtApplication();
    plat::setMessageHook(
        [](const std::string&, const std::string&, plat::MessageButtons) { return plat::MessageAnswer::Ok; });
    const Step closeDialog{"Dialog schließen", [](TMechanikForm& m, TAxisControlForm&) { m.TBOkClick(); },
                           false};
    const Step escape{
        "Escape", [](TMechanikForm& m, TAxisControlForm&) { QTest::keyClick(&m, Qt::Key_Escape); }, false};
    const Step closeAxis{"window system closes the axis control form",
                         [](TMechanikForm&, TAxisControlForm& a) { a.close(); }, false};
    const Step minimiseAxis{"axis control form minimised",
                            [](TMechanikForm&, TAxisControlForm& a) { a.showMinimized(); }, false};
    auto last = [](Step step) {
        step.quits = true;
        return step;
    };
    struct Case {
        const char* what;
        bool axisControl;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"mechanics form first", true, {closeDialog, last(closeAxis)}},
        {"axis control form first", true, {closeAxis, last(escape)}},
        {"a minimised form stays open", true, {closeDialog, minimiseAxis, last(closeAxis)}},
        {"the mechanics form alone", false, {last(closeDialog)}},
    };
    TGonioMotorControl set;
    LxStdIniFile ini(LX_SOURCE_DIR "/examples/sim-station/motors.ini");
    set.openMotoren(ini);
    set.SetInitOk();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMechanikForm mechanik(nullptr);
        mechanik.SetMotor(set);
        TAxisControlForm axisControl(nullptr, set);
        mechanik.show();
        std::vector<QWidget*> forms{&mechanik};
        if (c.axisControl) {
            axisControl.show();
            forms.push_back(&axisControl);
        }
        int quits = 0;
        formsprogram::QuitWhenHidden watch(forms, [&] { ++quits; });
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.what);
            step.act(mechanik, axisControl);
            QApplication::processEvents();
            EXPECT_EQ(quits, step.quits ? 1 : 0);
        }
    }
}

} // namespace
