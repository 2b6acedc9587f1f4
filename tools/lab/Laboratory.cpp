/*
 * Builds a virtual laboratory out of lxsim child processes and the environment variables that lead
 * a program to them. The constructor does all the starting: it creates a temporary folder, writes
 * the bus description, starts the serial simulators one after another and reads each one's device
 * path from its output. The variables are only collected there; apply puts them into this process,
 * so it has to run before the code that reads them. The folder's random suffix also names the
 * mutex namespace. stop undoes all this except the environment, and runs from the destructor as
 * well as from a constructor that fails.
 */
#include "tools/lab/Laboratory.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lab {
namespace {

// Granted anew at each stage of stop, so one child that ignores everything can take three times
// this, 9 seconds.
constexpr std::chrono::milliseconds kStopGrace{3000};

// Reads errno, so it has to be called before another failing call changes it.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Reads the first line a simulator prints (its device), waiting up to the deadline.
std::string readFirstLine(int fd, std::chrono::milliseconds timeout) {
    // Fixed once, so that interrupted or early returning polls do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast cuts off fractions, so less than 1 ms counts as none left. This also keeps a
        // negative time from poll, which would wait without limit.
        if (left.count() <= 0)
            throw LabError("no device line within " + std::to_string(timeout.count()) + " ms");
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll that timed out goes back to the top, where the deadline throws.
        if (ready <= 0)
            continue;
        char c = 0;
        // One byte at a time, so that nothing after the line end is taken from the pipe.
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw LabError("it ended before it printed its device");
        if (c == '\n')
            return line;
        // Bounds the text collected from a program that prints no line end.
        if (line.size() > 4096)
            throw LabError("its first line is no device path");
        line += c;
    }
}

// Waits for a child to end, up to the time given; true when it ended (and was reaped).
bool waitEnded(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Gives 0 while the child runs. ECHILD means it was already reaped elsewhere, which counts
        // as ended.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void closeFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

// startSimulator turns an entry into a command line, and comNumber becomes the n of LX_COM<n>. The
// family names are also the ones addMisbehaviour accepts.
const std::vector<SerialStation>& serialStations() {
    // Reference switches in steps (or increments) from where the controllers start, so every
    // reference run of the laboratory travels a little.
    static const std::vector<SerialStation> stations = {
        {"isc", 1, {"--controllers", "1", "--ref-a", "-2000", "--ref-b", "1500"}, "B=1:5"},
        {"pase", 2, {"--ref-a", "-3000", "--ref-b", "2000"}, "B=0:10"},
        {"isel", 3, {"--ref", "-4000,3000,-1000"}, ""},
        {"ecostep", 4, {"--reference", "-800"}, ""},
    };
    return stations;
}

// The positions of node 1 are degrees times 800: 96 gives 76800 and -80 gives -64000.
std::string busDescription() {
    return "# The CAN bus of the virtual laboratory (PEAK USB channel 1, 500 kbit/s).\n"
           "# arm: an Ecostep drive, node 5, 4096 increments per turn.\n"
           "node ecostep 5\n"
           "resolution 4096\n"
           "reference -800\n"
           "commutation_ms 100\n"
           "# eta: a TMCM-142 module, node 1, 800 microsteps per degree; limit switches at -96 and\n"
           "# +96 deg, switched on at -80 deg.\n"
           "node tmcm142 1\n"
           "left_switch -76800\n"
           "right_switch 76800\n"
           "end_margin 8000\n"
           "position -64000\n";
}

// Splits at the first equals sign: "isc=late:3" stores "late:3" for isc. The kind is not checked
// here but handed to lxsim as it is, and a later entry for the same family replaces the earlier
// one.
void addMisbehaviour(LabOptions& options, const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw LabError("--misbehave wants FAMILY=KIND[:COUNT], not '" + text + "'");
    const std::string family = text.substr(0, equals);
    bool known = false;
    std::string families;
    for (const auto& station : serialStations()) {
        known = known || station.family == family;
        families += (families.empty() ? "" : ", ") + station.family;
    }
    if (!known)
        throw LabError("--misbehave: no serial simulator '" + family + "' in the laboratory (" + families +
                       ")");
    options.misbehave[family] = text.substr(equals + 1);
}

// The link in /proc leads to the running executable whatever the current folder or argv[0] is.
std::string programFolder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw LabError("cannot find the program's own folder: " + error.message());
    return self.parent_path().string();
}

Laboratory::Laboratory(LabOptions options) : options_(std::move(options)) {
    binDir_ = options_.binDir.empty() ? programFolder() : options_.binDir;
    // For programs in /opt/lx/bin this gives /opt/lx/lib. The weak form also accepts a path that
    // does not exist.
    libDir_ = options_.libDir.empty()
                  ? std::filesystem::weakly_canonical(std::filesystem::path(binDir_) / ".." / "lib").string()
                  : options_.libDir;
    const std::string lxsim = binDir_ + "/lxsim";
    // Tested before anything is created, so this failure leaves nothing to clear up.
    if (access(lxsim.c_str(), X_OK) != 0)
        throw LabError(systemError("simulator program '" + lxsim + "'"));

    std::string pattern = (std::filesystem::temp_directory_path() / "lxlab.XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, which then holds the real path.
    if (!mkdtemp(pattern.data()))
        throw LabError(systemError("temporary folder '" + pattern + "'"));
    folder_ = pattern;
    // "/tmp/lxlab.a1B2c3" has the extension ".a1B2c3" and gives the namespace "lxlab-a1B2c3".
    namespace_ = "lxlab-" + std::filesystem::path(folder_).extension().string().substr(1);

    // The destructor does not run for an object whose constructor throws, so both handlers have to
    // call stop.
    try {
        const std::string bus = folder_ + "/bus.txt";
        std::ofstream(bus) << busDescription();
        // Must stay the same path as the one startSimulator passes with --ik220-file.
        const std::string scales = folder_ + "/ik220-scales";
        for (const auto& station : serialStations()) {
            if (options_.omit.count(station.family))
                continue;
            // Stored before its first line is read, so that stop also ends a child that never
            // prints one.
            children_.push_back(startSimulator(station));
            environment_.emplace_back("LX_COM" + std::to_string(station.comNumber),
                                      readFirstLine(children_.back().output, options_.startTimeout));
        }
        // The laboratory's folders come before a path already set, so they are searched first.
        std::string libraryPath = libDir_ + "/nubo:" + libDir_;
        if (const char* old = std::getenv("LX_LIBRARY_PATH"); old && *old)
            libraryPath += std::string(":") + old;
        environment_.emplace_back("LX_PCAN_BUS", bus);
        environment_.emplace_back("LX_LIBRARY_PATH", libraryPath);
        environment_.emplace_back("LX_IK220_SCALE_FILE", scales);
        environment_.emplace_back("LX_MUTEX_NAMESPACE", namespace_);
    } catch (const LabError& e) {
        const std::string which = children_.empty() ? "" : "lxsim " + children_.back().name + ": ";
        stop();
        throw LabError(which + e.what());
    } catch (...) {
        stop();
        throw;
    }
}

Laboratory::~Laboratory() {
    stop();
}

Laboratory::Child Laboratory::startSimulator(const SerialStation& station) {
    Child child;
    child.name = station.family;
    std::vector<std::string> args = {binDir_ + "/lxsim", station.family};
    args.insert(args.end(), station.options.begin(), station.options.end());
    if (!station.scaleAxes.empty()) {
        args.insert(args.end(), {"--ik220-file", folder_ + "/ik220-scales", "--ik220", station.scaleAxes});
    }
    if (auto found = options_.misbehave.find(station.family); found != options_.misbehave.end())
        args.insert(args.end(), {"--misbehave", found->second});
    if (options_.trace)
        args.push_back("--trace");

    // Close-on-exec keeps a later simulator from inheriting these ends. If it held a copy of
    // another's input, closing that input here would not reach the other as end of file. The
    // copies made by dup2 as 0 and 1 stay open in the child.
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        throw LabError(systemError("pipe"));
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        throw LabError(systemError("pipe"));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: the terminal's interrupt reaches the program, not the simulators, which
    // must serve while the program stops its axes.
    sigset_t none, defaults;
    // Blocked and ignored signals are passed on to a new program. The empty mask and the default
    // actions let SIGTERM end a simulator even if this process blocks it.
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE})
        sigaddset(&defaults, signal);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The pointers lead into the strings of args, which must not change until the spawn is done.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&child.pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends are closed here; with its output end still open, readFirstLine would see no
    // end of file when the child dies.
    close(input[0]);
    close(output[1]);
    if (spawned != 0) {
        close(input[1]);
        close(output[0]);
        // posix_spawn returns its error number, while systemError looks in errno.
        errno = spawned;
        throw LabError(systemError("cannot start '" + args[0] + "'"));
    }
    child.input = input[1];
    child.output = output[0];
    return child;
}

// Replaces values already set. setenv must not run while another thread reads the environment.
void Laboratory::apply() const {
    for (const auto& [name, value] : environment_)
        setenv(name.c_str(), value.c_str(), 1);
}

// For a caller that has reaped a child itself: clearing the pid keeps stop from signalling a
// number the system may have given to another process. A pid that is not the laboratory's gives an
// empty name.
std::string Laboratory::noteEnded(pid_t pid) {
    for (auto& child : children_) {
        if (child.pid == pid) {
            child.pid = -1;
            return child.name;
        }
    }
    return {};
}

void Laboratory::stop() {
    // lxsim stops when its standard input closes; a simulator that does not gets SIGTERM, then
    // SIGKILL.
    for (auto& child : children_)
        closeFd(child.input);
    // All inputs are closed by now, so the simulators end side by side while this loop waits for
    // them in turn.
    for (auto& child : children_) {
        if (child.pid > 0 && !waitEnded(child.pid, kStopGrace)) {
            kill(child.pid, SIGTERM);
            if (!waitEnded(child.pid, kStopGrace)) {
                kill(child.pid, SIGKILL);
                waitEnded(child.pid, kStopGrace);
            }
        }
        child.pid = -1;
        closeFd(child.output);
    }
    children_.clear();
    if (!namespace_.empty())
        removeLockObjects();
    if (!folder_.empty()) {
        std::error_code ignored;
        // The form with an error code does not throw, which matters because the destructor comes
        // through here.
        std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }
}

void Laboratory::removeLockObjects() const {
    // The lock objects of the namespace, where the named mutex keeps them.
    const char* dir = std::getenv("LX_MUTEX_DIR");
    const std::string lockDir = dir && *dir ? dir : "/dev/shm";
    // The closing dot keeps a namespace that merely begins with the same characters from matching.
    const std::string prefix = "lx_lock." + namespace_ + ".";
    DIR* folder = opendir(lockDir.c_str());
    if (!folder)
        return;
    while (const dirent* entry = readdir(folder)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            unlinkat(dirfd(folder), entry->d_name, 0);
    }
    closedir(folder);
}

} // namespace lab
