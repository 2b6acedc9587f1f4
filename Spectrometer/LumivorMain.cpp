// Lumivor: starts the measuring program on the station file named by "-u=".
#include "Spectrometer/QtMessageHook.h"
#include "Spectrometer/Spektrometer.h"
#include "platform/Loader.h"
#include "lxversion.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return std::fputs(lxVersionText("Lumivor").c_str(), stdout) < 0;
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
    return LumivorMain(QCoreApplication::applicationFilePath().toStdString(), args,
                       [](TSpectrometerForm&) { QApplication::exec(); });
}
