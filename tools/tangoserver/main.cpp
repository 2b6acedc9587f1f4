// lxtangoserver: exports the axes of a motor set file as Tango devices (see --help).
#include "Drovan/DrovanPackage.h"
#include "services/lxexception.h"
#include "tools/common/StopSignals.h"
#include "tools/tangoserver/MotorAxisDevice.h"
#include "tools/tangoserver/MotorSetDevice.h"
#include "tools/tangoserver/ServerOptions.h"
#include "tools/tangoserver/StationContext.h"
#include "lxversion.h"

#include <tango.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>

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
