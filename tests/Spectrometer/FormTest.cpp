/*
 * Runs the spectrometer window in a real Qt application and checks what an operator would see. A
 * test writes station and motor files into the program directory, passes launcher arguments to
 * run, and inspects the form in the callback while it exists; afterwards it checks what the
 * fixture kept in form_ and messages_. Widgets are found by object name, so renaming one breaks
 * these tests. The later tests follow a motor set from its file through the panel's table to the
 * operator forms.
 */
#include "Drovan/core/GonioMotorControl.h"
#include "Spectrometer/MotorSetPanel.h"
#include "Spectrometer/QtMessageHook.h"
#include "Spectrometer/TSpectrometerForm.h"
#include "tests/Spectrometer/LauncherTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <filesystem>

namespace {

// A missing label gives a text that names it, so the comparison fails with a readable message
// instead of a null pointer access. The search covers nested children too.
QString labelText(const QWidget& parent, const char* name) {
    const auto* label = parent.findChild<QLabel*>(name);
    return label ? label->text() : QString("<no label %1>").arg(name);
}

using Form = LauncherFixture;

TEST_F(Form, MotorSetFileIsNamedRelativeToTheStationFile) {
    struct Case {
        const char* entry;
        std::string expected;
    };
    // Relative entries are resolved against the station file's directory, backslashes become
    // slashes, and a drive letter is dropped: C:\cfg\gonio.ini becomes /cfg/gonio.ini. A missing
    // entry, or a station file that does not exist, gives an empty name.
    const std::string dir = programDir().string() + "/";
    const Case cases[] = {
        {"", ""},
        {"[Motors]\nSetFile=motors.ini\n", dir + "motors.ini"},
        {"[Motors]\nSetFile=sets\\gonio.ini\n", dir + "sets/gonio.ini"},
        {"[Motors]\nSetFile=C:\\cfg\\gonio.ini\n", "/cfg/gonio.ini"},
        {"[Motors]\nSetFile=/etc/station/gonio.ini\n", "/etc/station/gonio.ini"},
        {"[Motors]\nSetFile=\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string station = writeStationFor("LxSpecDrvJeti-BC.dll", c.entry);
        EXPECT_EQ(TSpectrometerForm::sMotorSetFile(station), c.expected);
    }
    EXPECT_EQ(TSpectrometerForm::sMotorSetFile(""), "");
    EXPECT_EQ(TSpectrometerForm::sMotorSetFile(dir + "absent.ini"), "");
}

TEST_F(Form, ShowsSpectrometerStateAndMotorSet) {
    // motors.ini is named here but not written by this test; the label must show the resolved path
    // all the same.
    const std::string station = writeStationFor("LxSpecDrvJeti-BC.dll", "[SpecDrvSim]\nDevices=2\n"
                                                                        "[Motors]\nSetFile=motors.ini\n");
    run({"-e", "-u=" + station}, [&](TSpectrometerForm& form) {
        EXPECT_EQ(labelText(form, "StationFileLabel").toStdString(), station);
        EXPECT_EQ(labelText(form, "SpectrometerHandleLabel"), "present");
        EXPECT_EQ(labelText(form, "DevicesLabel"), "2");
        EXPECT_EQ(labelText(form, "FileHandleLabel"), "present");
        EXPECT_EQ(labelText(form, "MotorSetFileLabel").toStdString(),
                  "motor set: " + (programDir() / "motors.ini").string());

        auto* panel = form.pGetMotorSetPanel();
        // Positions are given directly, so the table is checked without motors: one row per value,
        // three decimals. The time counts days from 30 December 1899, so 45000.5 is noon on 15
        // March 2023.
        panel->vShowPositions({12.5, -3.25}, 45000.5);
        const auto* table = panel->findChild<QTableWidget*>("MotorSetPositions");
        // A fatal assertion inside the callback leaves only the callback; the checks after run are
        // still carried out.
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->rowCount(), 2);
        EXPECT_EQ(table->item(0, 1)->text(), "12.500");
        EXPECT_EQ(table->item(1, 1)->text(), "-3.250");
        EXPECT_EQ(labelText(*panel, "MotorSetTimeLabel"), "time: 2023-03-15 12:00:00.000");
    });
    EXPECT_EQ(form_.devices, 2);
}

TEST_F(Form, WithoutStationFileShowsNoSpectrometerAndNoMotorSet) {
    // Run with -g the window shows German texts, whereas the tests that pass -e expect English
    // ones.
    run({"-g"}, [&](TSpectrometerForm& form) {
        EXPECT_EQ(labelText(form, "StationFileLabel"), "keine");
        EXPECT_EQ(labelText(form, "SpectrometerHandleLabel"), "keines");
        EXPECT_EQ(labelText(form, "DevicesLabel"), "kein Spektrometer");
        EXPECT_EQ(labelText(form, "MotorSetFileLabel"), "Motorsatz: keiner");
    });
    EXPECT_TRUE(form_.shown);
}

// Writes the window on the simulated station to <build>/screenshots/lumivor.png.
TEST_F(Form, ScreenshotOnTheSimulatedStation) {
    // The macro has to be a string literal, since it is joined to the path at compile time.
    const std::string station = LX_SOURCE_DIR "/examples/sim-station/station.ini";
    const std::string png = LX_SCREENSHOT_DIR "/lumivor.png";
    // Saving an image does not create directories, so this comes first; it does no harm when the
    // directory is already there.
    std::filesystem::create_directories(LX_SCREENSHOT_DIR);
    run({"-e", "-u=" + station}, [&](TSpectrometerForm& form) {
        // Lets pending layout and paint events finish before the window is grabbed.
        QApplication::processEvents();
        const QImage image = form.grab().toImage();
        EXPECT_GE(image.width(), 400);
        EXPECT_GE(image.height(), 300);
        EXPECT_TRUE(image.save(QString::fromStdString(png)));
    });
    EXPECT_TRUE(form_.shown);
    EXPECT_EQ(form_.devices, 1);
    EXPECT_TRUE(std::filesystem::file_size(png) > 0);
}

TEST_F(Form, QtMessageHookShowsADialogAndReturnsTheButton) {
    // Takes out the fixture's hook and keeps it, so that real dialogs appear here and the hook can
    // be put back at the end.
    const auto scripted = plat::setMessageHook(nullptr);
    installQtMessageHooks();
    struct Case {
        plat::MessageButtons buttons;
        QMessageBox::StandardButton click;
        plat::MessageAnswer answer;
    };
    const Case cases[] = {
        {plat::MessageButtons::OkCancel, QMessageBox::Cancel, plat::MessageAnswer::Cancel},
        {plat::MessageButtons::OkCancel, QMessageBox::Ok, plat::MessageAnswer::Ok},
        {plat::MessageButtons::YesNo, QMessageBox::No, plat::MessageAnswer::No},
        {plat::MessageButtons::Ok, QMessageBox::Ok, plat::MessageAnswer::Ok},
    };
    for (const auto& c : cases) {
        QString shownText;
        // Queued before showMessage blocks. The timer fires inside the dialog's own event loop,
        // where the box is the active modal widget and can be clicked.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // Copied before the click, because the box is closed once the button is pressed. The
            // text must arrive with its CR LF turned into a single line feed.
            shownText = box->text();
            box->button(c.click)->click();
        });
        EXPECT_EQ(plat::showMessage("Fehler", "line one\r\nline two", c.buttons), c.answer);
        EXPECT_EQ(shownText, "line one\nline two");
    }
    // Hooks are global, so both are reset here; otherwise later tests would open real dialogs and
    // wait for a click.
    plat::setPendingEventsHook(nullptr);
    plat::setMessageHook(scripted);
}

} // namespace

namespace {

// Builds the settings of one simulated axis, each key prefixed with its number: id 2 and name phi
// give MOTOR2-NAME=phi. The id has to match the Device entry in the motor set file. Position noise
// is 0, so the axis reads steadily.
std::string simAxis(int id, const std::string& name, double initPosition) {
    std::string text;
    const std::pair<const char*, std::string> keys[] = {
        {"NAME", name},         {"Dimension", "deg"},   {"MINSPEED", "0.1"},
        {"MAXSPEED", "10"},     {"NORMSPEED", "5"},     {"NORMACCELERATION", "5"},
        {"MINPOSITION", "-90"}, {"MAXPOSITION", "90"},  {"NORMPOSITION", "0"},
        {"TOLERANZ", "0.01"},   {"PositionNoise", "0"}, {"INITPOSITION", std::to_string(initPosition)},
    };
    for (const auto& [key, value] : keys)
        text += "MOTOR" + std::to_string(id) + "-" + key + "=" + value + "\n";
    return text;
}

TEST_F(Form, OpensTheNamedMotorSetAndShowsItsAxes) {
    writeStation("theta.cfg", simAxis(1, "theta", 0));
    writeStation("phi.cfg", simAxis(2, "phi", 0));
    // Sections count from 0 while devices count from 1, so Motor0 uses the MOTOR1 keys of
    // theta.cfg and Motor1 the MOTOR2 keys of phi.cfg.
    writeStation("gonio.ini", "[Number]\nNumber=2\n[Motor0]\nClass=TSimMotor\nIniFile=theta.cfg\nDevice=1\n"
                              "[Motor1]\nClass=TSimMotor\nIniFile=phi.cfg\nDevice=2\n");
    const std::string station = writeStationFor("LxSpecDrvJeti-BC.dll", "[Motors]\nSetFile=gonio.ini\n");
    run({"-e", "-u=" + station}, [&](TSpectrometerForm& form) {
        auto* panel = form.pGetMotorSetPanel();
        ASSERT_NE(panel->pGetMotorSet(), nullptr);
        EXPECT_EQ(panel->pGetMotorSet()->iGetNumber(), 2);
        const auto* table = panel->findChild<QTableWidget*>("MotorSetPositions");
        ASSERT_EQ(table->rowCount(), 2);
        EXPECT_EQ(table->item(0, 0)->text(), "theta");
        EXPECT_EQ(table->item(1, 0)->text(), "phi");
        EXPECT_FALSE(table->item(0, 1)->text().isEmpty());
        // The time is the current one here, so only the start of the year can be compared.
        EXPECT_TRUE(labelText(*panel, "MotorSetTimeLabel").startsWith("time: 20"));
    });
    EXPECT_TRUE(messages_.empty());
}

TEST_F(Form, AMotorSetThatCannotBeOpenedIsShownAndReported) {
    // No file x.cfg is written: the unknown class alone is enough to make the set fail.
    writeStation("gonio.ini", "[Number]\nNumber=1\n[Motor0]\nClass=TNoSuchMotor\nIniFile=x.cfg\n");
    const std::string station = writeStationFor("LxSpecDrvJeti-BC.dll", "[Motors]\nSetFile=gonio.ini\n");
    run({"-e", "-u=" + station}, [&](TSpectrometerForm& form) {
        auto* panel = form.pGetMotorSetPanel();
        EXPECT_TRUE(labelText(*panel, "MotorSetStateLabel").contains("TNoSuchMotor"));
        const auto* table = panel->findChild<QTableWidget*>("MotorSetPositions");
        // The axis that failed keeps its row, so the operator sees the gap as a dash in the
        // position column.
        ASSERT_EQ(table->rowCount(), 1);
        EXPECT_EQ(table->item(0, 1)->text(), "-") << "an axis that was not created";
    });
    // Exactly one message is expected, and the assertion also guards the access to element 0
    // below.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].message.find("TNoSuchMotor"), std::string::npos);
}

} // namespace

#include "Drovan/forms/TAxisControlForm.h"
#include "Drovan/forms/TMechanikForm.h"
#include "Drovan/forms/TMotorView.h"

namespace {

TEST_F(Form, OpensTheOperatorFormsOfItsMotorSet) {
    writeStation("theta.cfg", simAxis(1, "theta", 0));
    writeStation("phi.cfg", simAxis(2, "phi", 0));
    writeStation("gonio.ini", "[Number]\nNumber=2\n[Motor0]\nClass=TSimMotor\nIniFile=theta.cfg\nDevice=1\n"
                              "[Motor1]\nClass=TSimMotor\nIniFile=phi.cfg\nDevice=2\n");
    // Reuses theta.cfg for a set with a single axis, needed for the switch at the end.
    writeStation("single.ini",
                 "[Number]\nNumber=1\n[Motor0]\nClass=TSimMotor\nIniFile=theta.cfg\nDevice=1\n");
    const std::string station = writeStationFor("LxSpecDrvJeti-BC.dll", "[Motors]\nSetFile=gonio.ini\n");
    run({"-e", "-u=" + station}, [&](TSpectrometerForm& form) {
        auto* panel = form.pGetMotorSetPanel();
        auto* mechanik = panel->findChild<QPushButton*>("MechanikFormButton");
        auto* axisControl = panel->findChild<QPushButton*>("AxisControlFormButton");
        ASSERT_TRUE(mechanik && axisControl);
        EXPECT_EQ(mechanik->text(), "Motor control …");
        ASSERT_TRUE(axisControl->isEnabled());

        mechanik->click();
        TMechanikForm* mechanikForm = panel->pGetMechanikForm();
        ASSERT_NE(mechanikForm, nullptr);
        EXPECT_TRUE(mechanikForm->isVisible());
        EXPECT_EQ(mechanikForm->iGetNumber(), 2);
        // The view must show the very motor object of the open set, not a second one made from the
        // same file. Index 1 is the second axis, phi.
        EXPECT_EQ(mechanikForm->pGetView(1)->pGetMotor(), panel->pGetMotorSet()->GetMotor(1));
        EXPECT_EQ(panel->pGetMotorSet()->pGetMechanikForm(), mechanikForm);
        // Closing only hides the form: the next click must bring back the same object.
        mechanikForm->close();
        mechanik->click();
        EXPECT_EQ(panel->pGetMechanikForm(), mechanikForm) << "the form is kept and shown again";

        axisControl->click();
        ASSERT_NE(panel->pGetAxisControlForm(), nullptr);
        EXPECT_TRUE(panel->pGetAxisControlForm()->isVisible());

        // Another set closes the forms of the previous one; one axis has no axis control form.
        panel->vOpen((programDir() / "single.ini").string());
        // The panel has let go of both forms, so the mechanikForm pointer taken earlier must not
        // be used from here on.
        EXPECT_EQ(panel->pGetMechanikForm(), nullptr);
        EXPECT_EQ(panel->pGetAxisControlForm(), nullptr);
        EXPECT_TRUE(mechanik->isEnabled());
        EXPECT_FALSE(axisControl->isEnabled());
    });
    EXPECT_TRUE(messages_.empty());
}

} // namespace
