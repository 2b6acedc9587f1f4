#pragma once
// The command line of lxtangoserver: its own options, then the Tango instance name and the
// options that go to the Tango library unchanged.
#include <stdexcept>
#include <string>
#include <vector>

namespace tangosrv {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServerOptions {
    std::string setFile;
    std::string prefix; // domain/family of the device names
    bool referenced = false;
    bool help = false;
    std::string instance;
    // Program name, instance and the Tango options, as the Tango library reads them.
    std::vector<std::string> tangoArguments;
    bool noDatabase = false;   // -nodb
    bool fileDatabase = false; // -file=
    bool useDatabase() const { return !noDatabase && !fileDatabase; }
};

ServerOptions parseServerOptions(const std::vector<std::string>& arguments);
std::string serverHelpText();

// Device names of one motor set: prefix/<axis name> per axis (characters a name may not hold
// become '_', a name met twice gets its index) and prefix/motorset for the set.
std::vector<std::string> axisDeviceNames(const std::string& prefix,
                                         const std::vector<std::string>& axisNames);
std::string setDeviceName(const std::string& prefix);

} // namespace tangosrv
