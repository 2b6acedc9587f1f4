#pragma once
// Lumivor's start sequence: command line, driver binding, the measuring form and, after the
// form's message loop, the release of the handles and the library.
#include <functional>
#include <string>
#include <vector>

class TSpectrometerForm;

constexpr unsigned long kLumivorVersion = 759637;

constexpr int kLumivorExitOk = 0;
constexpr int kLumivorExitFailure = 1;
constexpr int kLumivorExitNoDisplay = 2;

// Runs the message loop with the form shown; returns when the program is to end.
using TLumivorMessageLoop = std::function<void(TSpectrometerForm& form)>;

// Needs a QApplication. args are the arguments after the program path. A failure is shown in
// an error box and cleared; the form is not started then. Returns the exit status:
// kLumivorExitOk, also when the operator chose not to start without a spectrometer, or
// kLumivorExitFailure after a failure.
int LumivorMain(const std::string& programPath, const std::vector<std::string>& args,
                const TLumivorMessageLoop& messageLoop);
