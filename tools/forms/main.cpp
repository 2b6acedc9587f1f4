// lxforms: the operator forms of a motor set file (see --help).
#include "Drovan/DrovanPackage.h"
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/forms/TAxisControlForm.h"
#include "Drovan/forms/TMechanikForm.h"
#include "Spectrometer/QtMessageHook.h"
#include "lxversion.h"
#include "platform/Loader.h"
#include "services/FileName.h"
#include "services/LxIniFile.h"
#include "services/TLanguage.h"
#include "services/lxexception.h"
#include "tools/common/QtStopSignals.h"
#include "tools/forms/FormsCommandLine.h"
#include "tools/forms/QuitWhenHidden.h"

#include <QApplication>
#include <QImage>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

using formsprogram::Options;

// Pending events are handled first, so that a form just shown is laid out before it is grabbed.
// The picture format follows from the suffix of the name.
bool save(QWidget& form, const std::string& dir, const char* name) {
    QApplication::processEvents();
    const std::string file = dir + "/" + name;
    if (form.grab().toImage().save(QString::fromStdString(file)))
        return true;
    std::fprintf(stderr, "lxforms: cannot write '%s'\n", file.c_str());
    return false;
}

// Returns the exit status. A set that opens with errors still gets its forms; a missing file or a
// set without axes ends the run.
int run(const Options& options) {
    const std::string setFile = lx::nativePath(options.setFile);
    if (!lx::fileExists(setFile)) {
        std::fprintf(stderr, "lxforms: motor set file '%s' not found\n", setFile.c_str());
        return formsprogram::kExitError;
    }
    // Declared before the forms, so that an exception leaving this function also destroys the
    // forms first.
    TGonioMotorControl set;
    try {
        LxStdIniFile ini(setFile);
        set.openMotoren(ini);
        // Inside the try block: when openMotoren throws, the axes are not declared referenced.
        if (options.referenced)
            set.SetInitOk();
    } catch (unsigned long) {
        // The axes created before the failure stay usable; the others show as unavailable.
        std::fprintf(stderr, "lxforms: %s\n", lx::errorReport().c_str());
        lx::ErrorMessageBox();
        lx::deleteError();
    }
    if (set.iGetNumber() == 0) {
        std::fprintf(stderr, "lxforms: the motor set '%s' has no axes\n", setFile.c_str());
        return formsprogram::kExitError;
    }

    auto mechanik = std::make_unique<TMechanikForm>(nullptr);
    try {
        mechanik->SetMotor(set);
    } catch (unsigned long) {
        lx::ErrorMessageBox();
        lx::deleteError();
    }
    std::unique_ptr<TAxisControlForm> axisControl;
    if (options.axisControl)
        axisControl = std::make_unique<TAxisControlForm>(nullptr, set);

    mechanik->show();
    if (axisControl)
        axisControl->show();
    // The function given here refers to the local set, so it has to be withdrawn before run
    // returns.
    lx::setQtStopSet([&set] { return &set; });

    int status = formsprogram::kExitOk;
    // Taking pictures never enters the event loop. When the first picture cannot be written, the
    // second is not tried.
    if (!options.screenshotDir.empty()) {
        std::filesystem::create_directories(options.screenshotDir);
        if (!save(*mechanik, options.screenshotDir, "mechanikform.png") ||
            (axisControl && !save(*axisControl, options.screenshotDir, "axiscontrol.png")))
            status = formsprogram::kExitError;
    } else {
        std::vector<QWidget*> forms{mechanik.get()};
        if (axisControl)
            forms.push_back(axisControl.get());
        // Lives until the event loop has returned, and goes before the forms it watches.
        formsprogram::QuitWhenHidden quit(forms, [] { QCoreApplication::quit(); });
        QApplication::exec();
    }
    // From here on a stop request can no longer reach the set, which is about to be destroyed.
    lx::setQtStopSet({});
    // The forms hold the set's axes: they go before the set.
    axisControl.reset();
    mechanik.reset();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // Taken only as the sole argument; beside others the parser rejects it as unknown. The
    // comparison gives status 0, or 1 when writing fails.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return std::fputs(lxVersionText("lxforms").c_str(), stdout) < 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    Options options;
    // Parsed before QApplication exists, so --help needs no display, and Qt's own options such as
    // -platform are refused as unknown.
    try {
        options = formsprogram::parseCommandLine(args);
    } catch (const formsprogram::UsageError& e) {
        std::fprintf(stderr, "lxforms: %s\n%s", e.what(), formsprogram::helpText().c_str());
        return formsprogram::kExitUsage;
    }
    if (options.help) {
        std::fputs(formsprogram::helpText().c_str(), stdout);
        return formsprogram::kExitOk;
    }
    if (options.language == Options::Language::English)
        TLanguage::setEnglisch();
    else if (options.language == Options::Language::German)
        TLanguage::setDeutsch();

    // Before QApplication, which may start threads: a thread inherits the signal mask in force
    // when it is created.
    lx::installQtStopSignals();
    QApplication application(argc, argv);
    QApplication::setApplicationName("lxforms");
    // Leaves the end of the program to QuitWhenHidden, which looks at both forms.
    QApplication::setQuitOnLastWindowClosed(false);
    // Pictures are taken without anyone to answer a box: the console answers it.
    if (options.screenshotDir.empty())
        installQtMessageHooks();
    // Qt knows this folder only once the application object exists.
    const std::string programDir = QCoreApplication::applicationDirPath().toStdString();
    plat::setLibrarySearchPath({programDir, programDir + "/../lib"});
    Drovan::Initialize();
    const int status = run(options);
    // The forms and the set were destroyed inside run, so none of them outlives the package.
    Drovan::Finalize();
    lx::endAfterEventLoopIfStopped();
    return status;
}
