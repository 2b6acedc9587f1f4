/*
 * Prepares a form test and takes it down again: one Qt application for the process, a known
 * language and error state, a configuration path inside the temporary folder, and a hook in place
 * of message boxes. The hook records each box and answers from answers_, which a test fills
 * beforehand. The axis and set builders write key files into the same folder.
 */
#include "tests/Drovan/forms/FormsTestSupport.h"

#include "services/ModPunkt.h"
#include "services/TLanguage.h"

#include <QApplication>

#include <cstdlib>

namespace formstest {

// QApplication keeps references to argc and argv, so they are static, and the platform must be set
// before it is built. Later calls reuse the first application.
void ensureQtApplication() {
    static int argc = 1;
    static char name[] = "forms_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Kept to the end of the process: destroying it among the static objects crashes Qt.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

int TestAxis::IsMotorOn() {
    if (throwOnIsMotorOn > 0) {
        --throwOnIsMotorOn;
        throw lx::error(lx::kErrDevice, "TestAxis", __LINE__, "controller does not answer");
    }
    return TSimMotor::IsMotorOn();
}

void FormsFixture::SetUp() {
    ensureQtApplication();
    TLanguage::setEnglisch();
    // Zero lets the separator follow the language again.
    lx::vSetDecimalSeparator('\0');
    lx::deleteError();
    setenv("LX_HALVEX_CONFIG", dir_.file("halvex.ini").c_str(), 1);
    previousHook_ = plat::setMessageHook(
        [this](const std::string& caption, const std::string& text, plat::MessageButtons buttons) {
            // The registered error is copied now because a form may clear it after the box.
            messages_.push_back({caption, text, buttons, lx::getErrorCode(), lx::errorMessage()});
            if (answers_.empty())
                return buttons == plat::MessageButtons::YesNo ? plat::MessageAnswer::Yes
                                                              : plat::MessageAnswer::Ok;
            const auto answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
}

void FormsFixture::TearDown() {
    // The hook captures this fixture and must not outlive it.
    plat::setMessageHook(previousHook_);
    unsetenv("LX_HALVEX_CONFIG");
    TLanguage::setDeutsch();
    lx::deleteError();
}

std::unique_ptr<TestAxis> FormsFixture::axis(int id, const std::string& name,
                                             std::map<std::string, std::string> changes, bool initialised) {
    changes.emplace("NAME", name);
    const std::string file = dir_.write(name + ".cfg", testsupport::axisKeys(id, changes));
    auto motor = std::make_unique<TestAxis>();
    motor->InitInstance(const_cast<char*>(file.c_str()), id);
    if (initialised)
        motor->SetInitOk(1);
    return motor;
}

std::string
FormsFixture::writeSet(const std::vector<std::pair<std::string, std::map<std::string, std::string>>>& axes) {
    std::string set = "[Number]\nNumber=" + std::to_string(axes.size()) + "\n";
    // Identifiers count from 1 but sections from 0: the first axis is Motor0 with Device=1.
    int id = 1;
    for (const auto& [name, changes] : axes) {
        auto keys = changes;
        keys.emplace("NAME", name);
        dir_.write(name + ".cfg", testsupport::axisKeys(id, keys));
        set += "[Motor" + std::to_string(id - 1) + "]\nClass=TSimMotor\nIniFile=" + name +
               ".cfg\nDevice=" + std::to_string(id) + "\n";
        ++id;
    }
    return dir_.write("motors.ini", set);
}

std::vector<std::string> FormsFixture::texts() const {
    std::vector<std::string> shown;
    for (const auto& m : messages_)
        shown.push_back(m.text);
    return shown;
}

} // namespace formstest
