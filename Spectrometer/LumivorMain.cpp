// Lumivor: starts the measuring program on the station file named by "-u=".
#include "Spectrometer/LumivorCommandLine.h"
#include "Spectrometer/MotorSetPanel.h"
#include "Spectrometer/QtMessageHook.h"
#include "Spectrometer/Spektrometer.h"
#include "Spectrometer/TSpectrometerForm.h"
#include "lxversion.h"
#include "platform/Loader.h"
#include "tools/common/QtStopSignals.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool bSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Qt ends the process when its platform finds no display; the usual platforms need one.
bool bDisplayAvailable() {
    return bSet("QT_QPA_PLATFORM") || bSet("DISPLAY") || bSet("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return std::fputs(lxVersionText("Lumivor").c_str(), stdout) < 0;
    // The command line is read before the application object, which needs a display.
    std::vector<std::string> rawArgs;
    for (int i = 1; i < argc; ++i)
        rawArgs.emplace_back(argv[i]);
    if (bLumivorHelpAsked(rawArgs)) {
        std::fputs(lumivorHelpText().c_str(), stdout);
        return kLumivorExitOk;
    }
    if (!bDisplayAvailable()) {
        std::fputs("Lumivor: no display (DISPLAY and WAYLAND_DISPLAY are not set; QT_QPA_PLATFORM=offscreen "
                   "runs without one)\n",
                   stderr);
        return kLumivorExitNoDisplay;
    }

    lx::installQtStopSignals();
    QApplication application(argc, argv);
    installQtMessageHooks();
    // Like the system's loader, look for driver libraries beside the program first (and in the
    // build's library folder next to it).
    const std::string programDir = QCoreApplication::applicationDirPath().toStdString();
    plat::setLibrarySearchPath({programDir, programDir + "/../lib"});

    const QStringList arguments = QCoreApplication::arguments();
    std::vector<std::string> args;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        args.push_back(arguments[i].toLocal8Bit().toStdString());
    const int status =
        LumivorMain(QCoreApplication::applicationFilePath().toStdString(), args, [](TSpectrometerForm& form) {
            lx::setQtStopSet([&form] {
                MotorSetPanel* panel = form.pGetMotorSetPanel();
                return panel ? panel->pGetMotorSet() : nullptr;
            });
            QApplication::exec();
            lx::setQtStopSet({});
        });
    lx::endAfterEventLoopIfStopped();
    return status;
}
