#pragma once
// The virtual laboratory: one simulated controller of every family, started as the station
// files of examples/virtual-lab expect them. The serial simulators run as lxsim processes on
// pseudo-terminals, the CANopen nodes come from a bus description file, the IK 220 card axes from
// a scale file the serial simulators write, and the goniometer API stand-in from the library path.
// Everything temporary lives in a folder of its own, removed with the object, together with the
// lock objects of the laboratory's private mutex namespace.
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace lab {

// A laboratory that cannot be started as asked.
class LabError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One serial simulator of the laboratory: its family, the COM number it serves and the options
// of its lxsim command line (the scale file options are added by the laboratory).
struct SerialStation {
    std::string family;
    int comNumber;
    std::vector<std::string> options;
    std::string scaleAxes; // --ik220 value, empty: the family moves no card axis
};

// The serial simulators of the laboratory, in COM order.
const std::vector<SerialStation>& serialStations();
// The bus description of the laboratory's CAN bus (the Ecostep drive and the Trinamic module).
std::string busDescription();

struct LabOptions {
    // Misbehaviour per family ("isc" -> "silence:3"), passed on as lxsim's --misbehave.
    std::map<std::string, std::string> misbehave;
    // Families whose simulator the laboratory does not start (a test serves that line itself).
    std::set<std::string> omit;
    bool trace = false; // lxsim --trace: frames on standard error
    // Folders of lxsim and of the stand-in libraries; empty: beside the running program
    // (<bin>/lxsim and <bin>/../lib).
    std::string binDir;
    std::string libDir;
    std::chrono::milliseconds startTimeout{10000};
};

// "FAMILY=KIND[:COUNT]" of --misbehave into options; LabError for an unknown family or no kind.
void addMisbehaviour(LabOptions& options, const std::string& text);

class Laboratory {
public:
    // Starts every simulator; LabError when one cannot start (those started are stopped again).
    explicit Laboratory(LabOptions options = {});
    ~Laboratory();
    Laboratory(const Laboratory&) = delete;
    Laboratory& operator=(const Laboratory&) = delete;

    // The settings a station program needs, in a fixed order (LX_COM<n>, LX_PCAN_BUS,
    // LX_LIBRARY_PATH, LX_IK220_SCALE_FILE, LX_MUTEX_NAMESPACE).
    const std::vector<std::pair<std::string, std::string>>& environment() const { return environment_; }
    // Puts the settings into this process's environment.
    void apply() const;
    const std::string& folder() const { return folder_; }
    const std::string& binDir() const { return binDir_; }
    const std::string& mutexNamespace() const { return namespace_; }

    // Records the end of a child (from waitpid); the name of the simulator it was, else empty.
    std::string noteEnded(pid_t pid);
    // Stops the simulators (closing their standard input, then SIGTERM, then SIGKILL), removes the
    // folder and the lock objects of the namespace. Idempotent; the destructor calls it.
    void stop();

private:
    struct Child {
        std::string name;
        pid_t pid = -1;
        int input = -1;  // write end of its standard input: closing it stops lxsim
        int output = -1; // read end of its standard output
    };

    Child startSimulator(const SerialStation& station);
    void removeLockObjects() const;

    LabOptions options_;
    std::string folder_;
    std::string binDir_;
    std::string libDir_;
    std::string namespace_;
    std::vector<Child> children_;
    std::vector<std::pair<std::string, std::string>> environment_;
};

// The folder of the running program (from /proc/self/exe).
std::string programFolder();

} // namespace lab
