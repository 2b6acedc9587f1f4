#pragma once
// The mechanics form in lxscript. The forms library installs its hooks when it is loaded; this
// wraps them so that the first form shown creates the Qt application on the script's thread, and
// the motion waits of the script process its events. Without a display the hooks are taken away
// again and showDlg fails with its error; the program then needs no Qt platform at all.
namespace lxscript {

// The option of the display check: lxscript run with it alone only creates the Qt application.
constexpr const char* kCheckDisplayOption = "--check-display";

// Sets up the hooks; call once before the script runs.
void vSetUpMechanikForms();
// Deletes the Qt application, once the forms went with their sets.
void vEndMechanikForms();
// The display check itself: 0 when the Qt application could be created (Qt aborts otherwise).
int iCheckDisplay(int argc, char** argv);

} // namespace lxscript
