/*
 * Carries one start from the arguments to an exit status. The language is set before the driver is
 * bound, and the resulting handles and tables go into the form before its message loop runs. A
 * normal end, a refused start and a caught failure all meet at the same release of the binding.
 */
#include "Spectrometer/Spektrometer.h"

#include "Spectrometer/LumivorCommandLine.h"
#include "Spectrometer/SpecDrvBinding.h"
#include "Spectrometer/TSpectrometerForm.h"
#include "services/TLanguage.h"
#include "services/lxexception.h"
#include "services/lxguard.h"

#include <QApplication>

#include <memory>

namespace {
constexpr const char* kUnit = "Spektrometer";
}

int LumivorMain(const std::string& programPath, const std::vector<std::string>& args,
                const TLumivorMessageLoop& messageLoop) {
    lx::vSetVersion(kLumivorVersion);
    // Declared outside the try block so that the handles outlive the form, also when an exception
    // unwinds it.
    TSpecDrvBinding binding;
    int status = kLumivorExitOk;
    try {
        lx::guarded(kUnit, __LINE__, [&] {
            const TLumivorCommandLine commandLine = parseLumivorCommandLine(programPath, args);
            if (commandLine.eLanguage == TLumivorCommandLine::Language::English)
                TLanguage::setEnglisch();
            else if (commandLine.eLanguage == TLumivorCommandLine::Language::German)
                TLanguage::setDeutsch();

            // On false the return leaves only the lambda, so status stays kLumivorExitOk and the
            // release below still runs.
            if (!binding.bBind(commandLine.sIniPath, commandLine.sIniGiven))
                return;

            QApplication::setApplicationName("Lumivor");
            QApplication::setApplicationDisplayName("Lumivor");
            // The form uses the handles: it ends before they are released.
            auto form = std::make_unique<TSpectrometerForm>();
            form->Init(commandLine.sIniPath.c_str(), binding.pGetSpectrometerHandle(), binding.driverTable(),
                       binding.pGetFileHandle(), binding.fileTable(), commandLine.bX);
            form->show();
            messageLoop(*form);
        });
    } catch (unsigned long) {
        // Shown before deleteError, which clears the registered error.
        lx::ErrorMessageBox();
        lx::deleteError();
        status = kLumivorExitFailure;
    }
    binding.vRelease();
    return status;
}
