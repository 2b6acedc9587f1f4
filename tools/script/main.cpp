// lxscript: runs a measuring script (Lua) on the script classes of the motor package.
#include "Drovan/DrovanPackage.h"
#include "platform/Clock.h"
#include "platform/MessageHook.h"
#include "services/LxTime.h"
#include "services/TIUserBasic.h"
#include "services/TLanguage.h"
#include "tools/common/StopSignals.h"
#include "tools/script/ScriptRunner.h"
#include "lxversion.h"
#ifdef LXSCRIPT_FORMS
#include "tools/script/ScriptForms.h"
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitScriptFailed = 1;
constexpr int kExitCommandLine = 2;

const char* const kUsage =
    "Usage: lxscript [options] SCRIPT [ARGUMENT...]\n"
    "Runs a Lua script on the script classes of the motor package.\n"
    "\n"
    "In the script:\n"
    "  local set <close> = GONIOMOTORCONTROL.new(0)   a motor set, destroyed at the end of the scope\n"
    "  set:readIni(\"motors.ini\")                      builds its axes from a motor set file\n"
    "  local theta = set:getMotor(0)                  an axis of the set (MOTOR)\n"
    "  theta:moveToAndWait(10.5); print(theta:getPosition())\n"
    "  help(MOTOR), help(MOTOR.moveTo), help()        the classes' help texts\n"
    "  now()                                          the date-time in days since 1899-12-30\n"
    "  set:showDlg(), set:hideDlg()                   the mechanics form (where there is a display)\n"
    "  arg[1] ...                                     the script's arguments\n"
    "\n"
    "Options:\n"
    "  -e, --english        English error texts (default German)\n"
    "  -g, --german         German error texts\n"
    "      --simulated-time run on a simulated clock: waits end at once (simulated axes only)\n"
    "      --restricted     for scripts of unknown origin: no os.execute, io.popen, package.loadlib,\n"
    "                       debug library or native modules\n"
    "  -h, --help           this text\n"
    "\n"
    "  leaveAxesMoving()                              axes still moving at the end keep moving\n"
    "\n"
    "A failing script stops the moving axes of its sets before its error is reported; a script that\n"
    "ends while axes move stops them unless it called leaveAxesMoving(). SIGINT, SIGTERM and SIGHUP\n"
    "fail the script at its next step (its axes stop); a second signal ends the program at once.\n"
    "\n"
    "Exit status: 0 the script ran, 1 it failed (the error on standard error), 2 wrong command line,\n"
    "128+N stopped by signal N.\n";

// Filled by collectClass during useDll and read by main afterwards; the callback has no parameter
// through which main could hand it a list.
std::vector<std::string> registeredNames;

// Called through a void pointer, so the compiler cannot check that these parameters match what
// useDll passes. The name is copied into a string, so the list does not depend on the pointer
// afterwards.
void collectClass(const char* className, const char*, int) {
    registeredNames.emplace_back(className);
}

void useSimulatedTime() {
    // Static because the tick source and the hook keep using the clock after this function has
    // returned.
    static lx::ManualTickSource clock(plat::localDateTimeDays());
    lx::setTickSource(&clock);
    // Each run of the hook moves the clock on by 0.001, so a wait that handles pending events gets
    // to its end without real time passing.
    plat::setPendingEventsHook([] { clock.advance(0.001); });
}

} // namespace

int main(int argc, char** argv) {
    // Counts only as the sole argument. fputs returns a negative value on failure, so the
    // comparison yields exit status 0 when the text was written and 1 when not.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return std::fputs(lxVersionText("lxscript").c_str(), stdout) < 0;
#ifdef LXSCRIPT_FORMS
    if (argc == 2 && std::strcmp(argv[1], lxscript::kCheckDisplayOption) == 0)
        return lxscript::iCheckDisplay(argc, argv);
#endif
    int i = 1;
    bool restricted = false;
    // Options end at the first argument without a leading dash; a lone "-" ends them too and is
    // taken as the script. In "-e run.lua -h" the -h therefore goes to the script.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (option == "-e" || option == "--english")
            TLanguage::setEnglisch();
        else if (option == "-g" || option == "--german")
            TLanguage::setDeutsch();
        else if (option == "--simulated-time")
            useSimulatedTime();
        else if (option == "--restricted")
            restricted = true;
        else if (option == "--") {
            // The break skips the loop's own increment, so "--" is stepped over here; a script
            // whose name begins with a dash can follow it.
            ++i;
            break;
        } else {
            std::fprintf(stderr, "lxscript: unknown option '%s' (see lxscript --help)\n", option.c_str());
            return kExitCommandLine;
        }
    }
    if (i >= argc) {
        std::fputs("lxscript: no script given (see lxscript --help)\n", stderr);
        return kExitCommandLine;
    }
    const std::string script = argv[i++];
    // i now stands behind the script name; with no further arguments both pointers are equal and
    // the list is empty.
    const std::vector<std::string> args(argv + i, argv + argc);

    // A stop signal fails the script at its next step: its axes stop, then the program ends with
    // the signal's status.
    lx::StopSignals::install({SIGINT, SIGTERM, SIGHUP});
    // From here on a failing script only sets status and does not return, so Finalize below is
    // still reached.
    Drovan::Initialize();
#ifdef LXSCRIPT_FORMS
    lxscript::vSetUpMechanikForms();
#endif
    // The inner block makes the runner and the class list go before the forms and the package are
    // shut down.
    int status = kExitOk;
    {
        // Has to run before the loop below, which looks up the names that the callback collects.
        Drovan::useDll(reinterpret_cast<void*>(&collectClass));
        std::vector<lxscript::ClassInfo> classes;
        // A name without a registered description is left out, so the script gets no table for it.
        for (const auto& name : registeredNames)
            if (const auto* description = lx::script::findRegisteredClass(name))
                classes.push_back(lxscript::describeClass(*description));
        lxscript::ScriptRunner runner(std::move(classes), stdout);
        if (restricted)
            runner.restrict();
        std::string error;
        // The error goes to standard error, while help texts go to the stdout handed to the
        // runner.
        if (!runner.runFile(script, args, error)) {
            std::fprintf(stderr, "lxscript: %s\n", error.c_str());
            status = kExitScriptFailed;
        }
        runner.close(); // the sets go, and their forms with them
    }
#ifdef LXSCRIPT_FORMS
    lxscript::vEndMechanikForms();
#endif
    Drovan::Finalize();
    // Asked last, after the whole shutdown, and it takes precedence over status: a script failed
    // by SIGINT (2) ends with 130 as the usage text says, not with 1.
    if (const int signal = lx::StopSignals::taken())
        lx::StopSignals::endWithSignal(signal);
    return status;
}
