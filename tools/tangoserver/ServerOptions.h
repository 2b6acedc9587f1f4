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
    std::string setFile; // may stay empty on the command line when a database names it
    std::string prefix;  // domain/family of the device names
    std::string address; // the address the server listens on (--address); empty: 127.0.0.1
    bool referenced = false;
    bool help = false;
    std::string instance;
    bool endpointGiven = false; // -ORBendPoint among the Tango options
    // Program name, instance and the Tango options, as the Tango library reads them.
    std::vector<std::string> tangoArguments;
    bool noDatabase = false;   // -nodb
    bool fileDatabase = false; // -file=
    bool useDatabase() const { return !noDatabase && !fileDatabase; }
};

ServerOptions parseServerOptions(const std::vector<std::string>& arguments);

// The properties of the server's admin device (dserver/lxtangoserver/INSTANCE) that it reads.
constexpr const char* kSetFileProperty = "MotorSetFile";
constexpr const char* kAddressProperty = "Address";
constexpr const char* kDefaultAddress = "127.0.0.1";
std::string adminDeviceName(const ServerOptions& options);

// Completes the options with the values of the server's properties (empty when not set); the
// command line wins. Throws UsageError when no motor set file is named at all.
void applyServerProperties(ServerOptions& options, const std::string& setFile, const std::string& address);

// Without an -ORBendPoint of its own the server listens on its address only (default 127.0.0.1),
// on a port the system chooses: adds the endpoint to the Tango options.
void addEndpoint(ServerOptions& options);
std::string serverHelpText();

// Device names of one motor set: prefix/<axis name> per axis (characters a name may not hold
// become '_', a name met twice gets its index) and prefix/motorset for the set.
std::vector<std::string> axisDeviceNames(const std::string& prefix,
                                         const std::vector<std::string>& axisNames);
std::string setDeviceName(const std::string& prefix);

} // namespace tangosrv
