/*
 * Lets tests run the real start sequence without a screen or a user. SetUp prepares a folder per
 * test, points the loader at the simulated libraries and answers message boxes through a hook;
 * run() then calls LumivorMain and records the form in its callback. Environment, search path,
 * language and registered error belong to the whole process, so TearDown resets them and two of
 * these tests must not run at once in one process.
 */
#include "tests/Spectrometer/LauncherTestSupport.h"

#include "Spectrometer/MotorSetPanel.h"
#include "Spectrometer/Spektrometer.h"
#include "Spectrometer/TSpectrometerForm.h"
#include "platform/Loader.h"
#include "services/TLanguage.h"
#include "services/TextFile.h"
#include "services/lxexception.h"

#include <QApplication>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

void ensureQtApplication() {
    // Static because QApplication keeps referring to argc and argv for its whole life. The
    // platform variable has to be set before the constructor reads it.
    static int argc = 1;
    static char name[] = "launcher_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Kept to the end of the process: destroying it among the static objects crashes Qt.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

void LauncherFixture::SetUp() {
    ensureQtApplication();
    static int counter = 0;
    // Process id and counter give each test its own folder, such as launcher-4711-0 and then
    // launcher-4711-1.
    folder_ = std::filesystem::temp_directory_path() /
              ("launcher-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(programDir());
    plat::setLibrarySearchPath({LX_SIM_LIBRARY_DIR});
    setenv("LX_SPECDRV_JOURNAL", (folder_ / "journal.txt").c_str(), 1);
    unsetenv("LX_SPECDRV_FAILCALL");
    unsetenv("LX_SPECDRV_FAILTEXT");
    TLanguage::setDeutsch();
    lx::deleteError();
    // The hook captures this, so TearDown must put the previous one back before the fixture is
    // destroyed. It reads the registered error while the box is open, because the launcher clears
    // it afterwards.
    previousHook_ = plat::setMessageHook(
        [this](const std::string& caption, const std::string& text, plat::MessageButtons buttons) {
            ShownMessage shown{caption, text, buttons, lx::getErrorCode(), lx::errorMessage(), {}};
            for (const auto& location : lx::errorLocations())
                shown.locationTexts.push_back(location.text);
            messages_.push_back(shown);
            if (answers_.empty())
                return plat::MessageAnswer::Ok;
            const auto answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
}

void LauncherFixture::TearDown() {
    plat::setMessageHook(previousHook_);
    plat::setLibrarySearchPath({});
    unsetenv("LX_SPECDRV_JOURNAL");
    unsetenv("LX_SPECDRV_FAILCALL");
    unsetenv("LX_SPECDRV_FAILTEXT");
    TLanguage::setDeutsch();
    lx::deleteError();
    std::filesystem::remove_all(folder_);
}

std::string LauncherFixture::writeStation(const std::string& name, const std::string& text) const {
    const auto path = programDir() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// Uses the same file name each time, so a second call in one test replaces the first station file.
std::string LauncherFixture::writeStationFor(const std::string& library, const std::string& extra) const {
    return writeStation("station.ini", "[Driver]\r\nLibrary=" + library + "\r\n" + extra);
}

int LauncherFixture::run(const std::vector<std::string>& args,
                         const std::function<void(TSpectrometerForm&)>& whileShown) {
    // If the callback is never reached, shown stays false.
    form_ = FormSeen{};
    return LumivorMain((programDir() / "Lumivor").string(), args, [&](TSpectrometerForm& form) {
        form_.shown = form.isVisible();
        form_.iniPath = form.sGetIniPath();
        // Only good for comparing with null later: the handles are released before LumivorMain
        // returns.
        form_.spectrometer = form.pGetSpectrometerHandle();
        form_.file = form.pGetFileHandle();
        form_.devices = form.iGetDeviceCount();
        form_.x = form.bGetX();
        form_.motorSetFile = form.pGetMotorSetPanel()->sGetSetFile();
        if (whileShown)
            whileShown(form);
    });
}

std::vector<std::string> LauncherFixture::journal() const {
    std::vector<std::string> lines;
    lx::readTextLines((folder_ / "journal.txt").string(), lines);
    return lines;
}

void LauncherFixture::clearJournal() const {
    std::filesystem::remove(folder_ / "journal.txt");
}
