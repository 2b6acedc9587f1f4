#include "tools/script/ScriptForms.h"

#include "Drovan/script/MechanikFormHooks.h"
#include "platform/MessageHook.h"
#include "services/TLanguage.h"
#include "services/lxexception.h"

#include <QApplication>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>

extern char** environ;

namespace lxscript {
namespace {

constexpr const char* kUnit = "lxscript";
// The display check ends within this time: an X server that does not answer is no display.
constexpr auto kCheckDeadline = std::chrono::seconds(15);

lx::script::MechanikFormHooks formsHooks; // as the forms library installed them
// Deleted by vEndMechanikForms only: a script ending the program (os.exit) leaves it to the
// system, since Qt cannot take its application apart in the exit handlers.
QApplication* application = nullptr;
bool checkFailed = false;
plat::PendingEventsHook previousPendingEvents;

bool bDisplayNamed() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* value = std::getenv(name); value && *value)
            return true;
    return false;
}

// Qt ends a program whose platform cannot be opened, so a child process tries it first.
bool bDisplayOpens() {
    std::string program = "/proc/self/exe", option = kCheckDisplayOption;
    char* argv[] = {program.data(), option.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0); // Qt's reasons stay on stderr
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kCheckDeadline;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void vProcessEvents() {
    if (application)
        QCoreApplication::processEvents();
}

void vStartApplication() {
    if (application)
        return;
    if (checkFailed || !bDisplayOpens()) {
        checkFailed = true;
        static const TLanguage::TLanguageString text(
            "Das Mechanik-Formular kann nicht gezeigt werden: keine Anzeige lässt sich öffnen (DISPLAY, "
            "WAYLAND_DISPLAY, QT_QPA_PLATFORM).",
            "The mechanics form cannot be shown: no display can be opened (DISPLAY, WAYLAND_DISPLAY, "
            "QT_QPA_PLATFORM).");
        throw lx::error(lx::kErrGeneral, kUnit, __LINE__, "%s", text());
    }
    static int argc = 1;
    static char name[] = "lxscript";
    static char* argv[] = {name, nullptr};
    application = new QApplication(argc, argv);
    // The script's motion waits now also keep the form alive (after a simulated clock's step).
    previousPendingEvents = plat::setPendingEventsHook([] {
        if (previousPendingEvents)
            previousPendingEvents();
        vProcessEvents();
    });
}

} // namespace

void vSetUpMechanikForms() {
    formsHooks = lx::script::mechanikFormHooks();
    if (!lx::script::bHaveMechanikForms() || !bDisplayNamed()) {
        lx::script::vSetMechanikFormHooks({}); // showDlg fails with its error
        return;
    }
    lx::script::MechanikFormHooks hooks = formsHooks;
    hooks.create = [] {
        vStartApplication();
        return formsHooks.create();
    };
    hooks.show = [](TMechanikForm* form) {
        formsHooks.show(form);
        vProcessEvents();
    };
    hooks.hide = [](TMechanikForm* form) {
        formsHooks.hide(form);
        vProcessEvents();
    };
    lx::script::vSetMechanikFormHooks(hooks);
}

void vEndMechanikForms() {
    if (!application)
        return;
    plat::setPendingEventsHook(std::move(previousPendingEvents));
    delete std::exchange(application, nullptr);
}

int iCheckDisplay(int argc, char** argv) {
    QApplication check(argc, argv);
    return 0;
}

} // namespace lxscript
