// lxtangoserver: exports the axes of a motor set file as Tango devices (see --help).
#include "Drovan/DrovanPackage.h"
#include "lxversion.h"
#include "services/lxexception.h"
#include "tools/common/StopSignals.h"
#include "tools/tangoserver/MotorAxisDevice.h"
#include "tools/tangoserver/MotorSetDevice.h"
#include "tools/tangoserver/ServerOptions.h"
#include "tools/tangoserver/StationContext.h"
#include "tools/tangoserver/TangoPieces.h"

#include <tango.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitError = 1;

tangosrv::StationContext* context = nullptr;

// With a database the server and its devices are registered before the Tango library looks them
// up there (as tango_admin --add-server does); registering again changes nothing.
void registerDevices(const tangosrv::StationContext& station) {
    Tango::Database database;
    std::string server = "lxtangoserver/" + station.options().instance;
    Tango::DbDevInfos devices;
    auto add = [&](const std::string& device, const char* className) {
        Tango::DbDevInfo info;
        info.name = device;
        info._class = className;
        info.server = server;
        devices.push_back(info);
    };
    for (int i = 0; i < station.axisCount(); ++i)
        if (station.axis(i))
            add(station.axisDeviceNames()[static_cast<size_t>(i)], tangosrv::MotorAxisClass::kName);
    add(station.setDeviceName(), tangosrv::MotorSetClass::kName);
    database.add_server(server, devices);
}

// The server's own properties in the database (on its admin device), empty when not set.
void readServerProperties(tangosrv::ServerOptions& options) {
    Tango::Database database;
    Tango::DbData data{Tango::DbDatum(tangosrv::kSetFileProperty),
                       Tango::DbDatum(tangosrv::kAddressProperty)};
    database.get_device_property(tangosrv::adminDeviceName(options), data);
    std::string values[2];
    for (size_t i = 0; i < 2; ++i)
        if (!data[i].is_empty())
            data[i] >> values[i];
    tangosrv::applyServerProperties(options, values[0], values[1]);
}

// AddLoggingTarget with a file target would let any client create a file at a path of its choice
// as the server's user: file targets are refused (a site names them in the database, property
// logging_target); device and console targets go to the library's command.
std::unique_ptr<Tango::Command> libraryLoggingCommand;

bool namesFileTarget(const std::string& target) {
    const auto separator = target.find("::");
    std::string type = target.substr(0, separator);
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type == "file" || separator == std::string::npos;
}

void guardLoggingTargets(Tango::DeviceClass& adminClass) {
    auto& commands = adminClass.get_command_list();
    const auto found = std::find_if(commands.begin(), commands.end(), [](Tango::Command* c) {
        return c->get_lower_name() == "addloggingtarget";
    });
    if (found == commands.end() || libraryLoggingCommand)
        return;
    libraryLoggingCommand.reset(*found);
    *found = new tangosrv::FunctionCommand(
        "AddLoggingTarget", Tango::DEVVAR_STRINGARRAY, Tango::DEV_VOID,
        "pairs of device name and target (device::NAME or console::); file targets are refused", "",
        [](Tango::DeviceImpl* device, const CORBA::Any& in, tangosrv::FunctionCommand& command) {
            const Tango::DevVarStringArray* pairs = nullptr;
            command.extract(in, pairs);
            for (CORBA::ULong i = 1; i < pairs->length(); i += 2)
                if (namesFileTarget((*pairs)[i].in()))
                    Tango::Except::throw_exception(
                        "LoggingTargetRefused",
                        std::string("the logging target '") + (*pairs)[i].in() +
                            "' is refused: file targets are set in the database (property logging_target)",
                        "lxtangoserver::AddLoggingTarget");
            return libraryLoggingCommand->execute(device, in);
        });
}

// The Tango library ends the process with exit() when it is told to stop; after a stop signal the
// status is the signal's.
void shutDownStation() {
    if (context)
        context->shutDown();
}

void endOfProcess() {
    shutDownStation();
    if (const int signal = lx::StopSignals::taken())
        lx::StopSignals::endWithSignal(signal);
}

// SIGINT and SIGTERM stop the axes that move, then the server as its Kill command does; the
// process then ends with the signal's status. Before the server runs there is nothing to stop.
std::atomic<bool> serving{false};

void stopOnSignal(int signal) {
    if (!serving) {
        lx::StopSignals::endWithSignal(signal);
    }
    std::cerr << "lxtangoserver: stopping (" << lx::StopSignals::name(signal) << ")" << std::endl;
    shutDownStation();
    try {
        Tango::Util::instance()->get_dserver_device()->kill();
    } catch (const Tango::DevFailed&) {
        lx::StopSignals::endWithSignal(signal);
    }
}

} // namespace

void Tango::DServer::class_factory() {
    guardLoggingTargets(*get_device_class());
    add_class(tangosrv::MotorAxisClass::init());
    add_class(tangosrv::MotorSetClass::init());
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return std::fputs(lxVersionText("lxtangoserver").c_str(), stdout) < 0;
    tangosrv::ServerOptions options;
    try {
        options = tangosrv::parseServerOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const tangosrv::UsageError& e) {
        std::cerr << "lxtangoserver: " << e.what() << "\nTry 'lxtangoserver --help'.\n";
        return kExitUsage;
    }
    if (options.help) {
        std::cout << tangosrv::serverHelpText();
        return 0;
    }

    if (geteuid() == 0)
        std::cerr << "lxtangoserver: warning: running as root; the server needs no privileges, run it as "
                     "a user of its own\n";
    try {
        if (options.useDatabase())
            readServerProperties(options);
        tangosrv::addEndpoint(options);
    } catch (const tangosrv::UsageError& e) {
        std::cerr << "lxtangoserver: " << e.what() << "\n";
        return kExitUsage;
    } catch (const CORBA::Exception& e) {
        Tango::Except::print_exception(e);
        return kExitError;
    }

    lx::StopSignals::install({SIGINT, SIGTERM}, stopOnSignal);
    Drovan::Initialize();
    try {
        context = new tangosrv::StationContext(options);
    } catch (unsigned long) {
        std::cerr << "lxtangoserver: error: " << lx::errorReport() << "\n";
        lx::deleteError();
        return kExitError;
    }
    tangosrv::StationContext::install(context);
    std::atexit(endOfProcess);

    std::vector<char*> tangoArgv;
    for (auto& argument : options.tangoArguments)
        tangoArgv.push_back(argument.data());
    tangoArgv.push_back(nullptr);
    int tangoArgc = static_cast<int>(tangoArgv.size()) - 1;
    int status = 0;
    try {
        if (options.useDatabase())
            registerDevices(*context);
        Tango::Util* tango = Tango::Util::init(tangoArgc, tangoArgv.data());
        tango->server_init(false);
        serving = true;
        std::cout << "lxtangoserver: serving " << context->setDeviceName() << " and " << context->axisCount()
                  << " axis devices" << std::endl;
        tango->server_run();
        tango->server_cleanup();
    } catch (const CORBA::Exception& e) {
        Tango::Except::print_exception(e);
        status = kExitError;
    }
    endOfProcess();
    return status;
}
