// lxlab: runs a program in the virtual laboratory (see --help).
#include "tools/lab/Laboratory.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// posix_spawnp is given this array, so what apply() and setenv put into lxlab's own environment
// reaches the program.
extern char** environ;

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitLab = 125;      // the laboratory could not start
constexpr int kExitNotFound = 127; // the program could not be started

const char* const kHelp =
    "Usage: lxlab [OPTIONS] PROGRAM [ARGS...]\n"
    "       lxlab [OPTIONS] --shell\n"
    "Starts the simulators of the virtual laboratory (examples/virtual-lab): lxsim isc on COM1,\n"
    "pase on COM2, isel on COM3 and ecostep on COM4 (pseudo-terminals), the CAN bus of an Ecostep\n"
    "drive and a Trinamic module (a bus description file), the IK 220 scale file and the goniometer\n"
    "API stand-in; runs PROGRAM with LX_COM1 to LX_COM4, LX_PCAN_BUS, LX_LIBRARY_PATH,\n"
    "LX_IK220_SCALE_FILE and a private LX_MUTEX_NAMESPACE set (and lxlab's own folder first on\n"
    "PATH), and stops the simulators when PROGRAM ends. SIGINT, SIGTERM and SIGHUP are passed on\n"
    "to PROGRAM (a terminal's interrupt reaches it directly); lxlab waits for it, then stops.\n"
    "Exit status: PROGRAM's (128+N when a signal N ended it), 2 wrong command line, 125 the\n"
    "laboratory could not start, 127 PROGRAM could not be started.\n"
    "\n"
    "Options:\n"
    "  --shell                    print the settings as shell commands (export lines, then an\n"
    "                             empty line) and keep the simulators until SIGINT, SIGTERM or SIGHUP\n"
    "  --misbehave FAMILY=KIND[:COUNT]\n"
    "                             the simulator of FAMILY (isc, pase, isel, ecostep) misbehaves\n"
    "                             (lxsim FAMILY --help lists the kinds); may be repeated\n"
    "  --trace                    the simulators write every frame on standard error\n"
    "  --help                     this text\n";

// Single quotes keep the shell from interpreting anything inside them. A quote in the text closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives
// '', still a valid word.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The stop signals and SIGCHLD, blocked from the start and taken with sigwaitinfo.
sigset_t waitedSignals() {
    sigset_t set;
    sigemptyset(&set);
    // SIGCHLD is in the set so that one wait wakes for a stop request as well as for an ended
    // child.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&set, signal);
    return set;
}

bool isStopSignal(int signal) {
    return signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
}

// Returns the program's pid, or -1 after reporting why it could not be started. args must not be
// empty, which main checks for the case without --shell.
pid_t startProgram(const std::vector<std::string>& args) {
    // A new program inherits the signal mask. With lxlab's own mask it would start with SIGINT and
    // SIGTERM blocked and not react to them, so it gets an empty one.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored in the new program. main ignores SIGPIPE for lxlab, so it is
    // put back to its default here.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // These pointers refer to the strings in args, which have to live until the spawn call
    // returns.
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself, so strerror gets result and not errno.
    if (result != 0) {
        std::fprintf(stderr, "lxlab: cannot run '%s': %s\n", argv[0], std::strerror(result));
        return -1;
    }
    return pid;
}

// Reaps ended children; true when the program is among them (its status in status).
bool reap(lab::Laboratory& laboratory, pid_t program, int& status) {
    bool programEnded = false;
    for (;;) {
        int childStatus = 0;
        // Several children that end close together may leave only one pending SIGCHLD, so the loop
        // collects until waitpid has no more: 0 when the rest still run, -1 when no child is left.
        // It also goes on after finding the program.
        const pid_t pid = waitpid(-1, &childStatus, WNOHANG);
        if (pid <= 0)
            return programEnded;
        if (pid == program) {
            status = childStatus;
            programEnded = true;
        } else if (const std::string name = laboratory.noteEnded(pid); !name.empty()) {
            std::fprintf(stderr, "lxlab: the simulator lxsim %s ended\n", name.c_str());
        }
    }
}

// Runs the program until it ends, passing stop signals on; returns its exit status.
int runProgram(lab::Laboratory& laboratory, const std::vector<std::string>& args, const sigset_t& signals) {
    // lxlab's folder goes in front, so its tools are found first. Without a PATH no colon is
    // added, since an empty entry would mean the working folder.
    const std::string path =
        laboratory.binDir() + (std::getenv("PATH") ? ":" + std::string(std::getenv("PATH")) : "");
    setenv("PATH", path.c_str(), 1);
    const pid_t program = startProgram(args);
    if (program < 0)
        return kExitNotFound;
    int status = 0;
    for (;;) {
        siginfo_t info{};
        // An interrupted wait returns -1 and is simply repeated.
        if (sigwaitinfo(&signals, &info) < 0)
            continue;
        if (info.si_signo == SIGCHLD) {
            // Only the program's end leaves the loop. When a simulator ends, reap reports it and
            // the program goes on.
            if (reap(laboratory, program, status))
                break;
            continue;
        }
        // A terminal's signal (sent by the kernel) reached the program already, in the same
        // process group; one sent to lxlab alone is passed on.
        if (info.si_code != SI_KERNEL)
            kill(program, info.si_signo);
    }
    // waitpid was called without WUNTRACED, so a status that is no normal exit means death by a
    // signal. SIGTERM, number 15, gives 143.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// Prints the settings and keeps the laboratory until a stop signal.
int runShell(lab::Laboratory& laboratory, const sigset_t& signals) {
    for (const auto& [name, value] : laboratory.environment())
        std::printf("export %s=%s\n", name.c_str(), shellQuoted(value).c_str());
    std::printf("\n");
    // On a pipe, standard output is fully buffered. Without the flush the reader would wait for
    // the settings as long as lxlab keeps running.
    std::fflush(stdout);
    for (;;) {
        siginfo_t info{};
        if (sigwaitinfo(&signals, &info) < 0)
            continue;
        if (isStopSignal(info.si_signo))
            return 0;
        int ignored = 0;
        // No child has the pid -1, so each one reaped here is looked up as a simulator.
        reap(laboratory, -1, ignored);
    }
}

} // namespace

int main(int argc, char** argv) {
    lab::LabOptions options;
    bool shell = false;
    std::vector<std::string> program;
    try {
        int i = 1;
        // Options end at the first argument without a leading dash, so the program keeps its own:
        // in "lxlab --trace prog --help" the --help belongs to prog.
        for (; i < argc && argv[i][0] == '-'; ++i) {
            const std::string arg = argv[i];
            if (arg == "--help") {
                std::fputs(kHelp, stdout);
                return 0;
            } else if (arg == "--shell") {
                shell = true;
            } else if (arg == "--trace") {
                options.trace = true;
            } else if (arg == "--misbehave" && i + 1 < argc) {
                lab::addMisbehaviour(options, argv[++i]);
            } else if (arg.rfind("--misbehave=", 0) == 0) {
                // 12 is the length of "--misbehave=".
                lab::addMisbehaviour(options, arg.substr(12));
            } else if (arg == "--") {
                ++i;
                break;
            } else {
                // A --misbehave that is the last argument also ends here, because the branch above
                // needs a value after it.
                throw lab::LabError(arg == "--misbehave" ? "--misbehave wants a value"
                                                         : "unknown option '" + arg + "'");
            }
        }
        program.assign(argv + i, argv + argc);
        if (shell && !program.empty())
            throw lab::LabError("--shell takes no program");
        if (!shell && program.empty())
            throw lab::LabError("no program to run");
    } catch (const lab::LabError& e) {
        std::fprintf(stderr, "lxlab: %s\nTry 'lxlab --help'.\n", e.what());
        return kExitUsage;
    }

    // Blocked before anything starts: a signal during the start is taken by the loop below.
    const sigset_t signals = waitedSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a pipe whose reader has gone then returns an error instead of ending lxlab before
    // it has stopped the simulators.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        lab::Laboratory laboratory(options);
        // A stop signal that came while the simulators started ends the laboratory at once.
        const timespec now{0, 0};
        siginfo_t info{};
        int pending = 0;
        // The zero timeout makes this a poll that returns -1 once nothing is pending. A SIGCHLD
        // taken here reaps nothing; the ended child stays waitable for a later call of reap.
        while ((pending = sigtimedwait(&signals, &info, &now)) > 0) {
            if (isStopSignal(pending)) {
                laboratory.stop();
                return 128 + pending;
            }
        }
        // Has to come before the program is spawned, which receives the environment as it is at
        // that moment.
        laboratory.apply();
        const int status = shell ? runShell(laboratory, signals) : runProgram(laboratory, program, signals);
        laboratory.stop();
        return status;
    } catch (const lab::LabError& e) {
        std::fprintf(stderr, "lxlab: %s\n", e.what());
        return kExitLab;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lxlab: %s\n", e.what());
        return kExitLab;
    }
}
