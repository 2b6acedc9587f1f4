// lxstation: runs a station's motor set from the command line (see --help).
#include "Drovan/DrovanPackage.h"
#include "Drovan/core/GonioMotorControl.h"
#include "platform/Clock.h"
#include "platform/MessageHook.h"
#include "services/CfgParameter.h"
#include "services/LxIniFile.h"
#include "services/LxTime.h"
#include "services/OutputFile.h"
#include "services/lxexception.h"
#include "tools/common/StopSignals.h"
#include "tools/station/StationCommandLine.h"
#include "tools/station/StationCommands.h"
#include "tools/station/StationCheck.h"

#include "lxversion.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

constexpr const char* kUnit = "lxstation";

// Closes the readings file when the program ends.
struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file)
            std::fclose(file);
    }
};

// The simulated clock of --simulated-time: sleeps advance it at once, and so does every round of
// a wait that lets pending events run.
void useSimulatedTime() {
    static lx::ManualTickSource clock(plat::localDateTimeDays());
    lx::setTickSource(&clock);
    plat::setPendingEventsHook([] { clock.advance(0.001); });
}

int run(const station::Options& options) {
    if (options.simulatedTime)
        useSimulatedTime();

    station::Format format = options.format;
    std::unique_ptr<std::FILE, FileCloser> output;
    std::FILE* readings = stdout;
    if (!options.outputFile.empty()) {
        // Never through a link that another user planted where the readings are to go.
        output.reset(lx::openOutputFile(options.outputFile, false, 0644));
        if (!output) {
            std::fprintf(stderr, "lxstation: cannot write '%s': %s\n", options.outputFile.c_str(),
                         std::strerror(errno));
            return station::kExitError;
        }
        readings = output.get();
        if (format == station::Format::Auto)
            format = station::Format::Csv;
    }
    if (format == station::Format::Auto)
        format = isatty(fileno(stdout)) ? station::Format::Table : station::Format::Csv;

    lx::checkConfigFile(options.setFile.c_str(), kUnit, __LINE__);
    LxStdIniFile ini(options.setFile);
    TGonioMotorControl set;
    set.openMotoren(ini);
    station::Station station(set, options, format, readings, stderr,
                             isatty(fileno(stderr)) ? stderr : nullptr);
    station.reportKeptPositions();
    // Nothing moves before the whole command line has been checked against the set.
    station.validate(options.commands);
    // Positions are kept (KEEPPOSITION) at every end of the program that leaves the axes standing
    // under its control: done, refused, missed, stopped. Not after an abort (a quick stop may lose
    // steps) nor when the program is ended at once.
    struct KeepAtEnd {
        station::Station& station;
        ~KeepAtEnd() {
            if (lx::StopSignals::second())
                return;
            try {
                station.keepPositions();
            } catch (unsigned long) {
                std::fprintf(stderr, "lxstation: positions not kept: %s\n", lx::errorReport().c_str());
                lx::deleteError();
            }
        }
    } keepAtEnd{station};
    try {
        for (const auto& command : options.commands)
            station.run(command);
        station.waitForAll();
    } catch (...) {
        // Nothing keeps moving after a failure.
        try {
            station.stopAll();
        } catch (unsigned long) {
            // the first failure is the one to report
        }
        throw;
    }
    return station::kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return std::fputs(lxVersionText("lxstation").c_str(), stdout) < 0;
    if (argc >= 2 && std::strcmp(argv[1], "check") == 0)
        return station::runCheck(std::vector<std::string>(argv + 2, argv + argc), stdout, stderr);
    station::Options options;
    try {
        options = station::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const station::UsageError& e) {
        std::fprintf(stderr, "lxstation: %s\nTry 'lxstation --help'.\n", e.what());
        return station::kExitUsage;
    }
    if (options.help) {
        std::fputs(station::helpText().c_str(), stdout);
        return station::kExitOk;
    }

    // SIGINT, SIGTERM and SIGHUP stop the axes in the program's waits; the program then ends with
    // the signal's status.
    // A second signal aborts the axes (within 5 s), then ends the program.
    lx::StopSignals::install({SIGINT, SIGTERM, SIGHUP}, {}, 5.0);
    Drovan::Initialize();
    int status = station::kExitOk;
    int signal = 0;
    try {
        status = run(options);
    } catch (unsigned long) {
        std::fprintf(stderr, "lxstation: error: %s\n", lx::errorReport().c_str());
        lx::deleteError();
        status = station::kExitError;
    } catch (const station::Refusal& refusal) {
        std::fprintf(stderr, "lxstation: refused: %s: %s\n", refusal.axis().c_str(),
                     refusal.reason().c_str());
        status = station::kExitRefused;
    } catch (const station::Stopped& stopped) {
        std::fprintf(stderr, "lxstation: %s\n", stopped.what());
        signal = stopped.signal();
    } catch (const station::NotReached& missed) {
        std::fprintf(stderr, "lxstation: not reached: %s\n", missed.what());
        status = station::kExitNotReached;
    } catch (const station::WaitTimeout& timeout) {
        std::fprintf(stderr, "lxstation: time-out: %s\n", timeout.what());
        status = station::kExitTimeout;
    } catch (const station::UsageError& e) {
        std::fprintf(stderr, "lxstation: %s\nTry 'lxstation --help'.\n", e.what());
        status = station::kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lxstation: error: %s\n", e.what());
        status = station::kExitError;
    }
    Drovan::Finalize();
    lx::setTickSource(nullptr);
    if (!signal)
        signal = lx::StopSignals::taken();
    if (signal)
        lx::StopSignals::endWithSignal(signal);
    return status;
}
