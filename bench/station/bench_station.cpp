// The station program's scan, as `lxstation scan` runs it: ten points of 10 degrees on the
// simulated station and on the virtual ISC station (the ISC simulator in this process on a
// pseudo-terminal). Reported per point: the whole point (move, wait for the end, reading), the
// motion profile of the move, and the overhead between them.
#include "Drovan/DrovanPackage.h"
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/Mechanic.h"
#include "platform/SerialDevice.h"
#include "services/CfgParameter.h"
#include "services/LxIniFile.h"
#include "services/LxTime.h"
#include "sim/isc/IscSimulator.h"
#include "sim/motion/MotionProfile.h"
#include "tools/station/StationCommands.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>

namespace {

const std::string kExamples = std::string(LX_SOURCE_DIR) + "/examples/";
constexpr double kScanStart = -45;
constexpr double kScanEnd = 45;
constexpr double kScanStep = 10;
constexpr int kScanPoints = 10;

// Runs scans of the first axis and reports the figures; `profileSeconds(axis)` gives the motion
// profile time of the moves since it was last called.
template <typename ProfileSeconds>
void vRunScans(benchmark::State& state, const std::string& setFile, ProfileSeconds profileSeconds) {
    Drovan::Initialize();
    lx::clearCfgCache();
    LxStdIniFile ini(setFile);
    TGonioMotorControl set;
    set.openMotoren(ini);
    station::Options options;
    std::FILE* sink = std::fopen("/dev/null", "w");
    station::Station station(set, options, station::Format::Csv, sink, sink, nullptr);
    const auto number = [](double value) { return std::to_string(value); };
    station.run({"referenced", {}});
    double total = 0, profile = 0;
    for (auto _ : state) {
        state.PauseTiming();
        station.run({"move", {"0", number(kScanStart - kScanStep)}});
        profileSeconds(set.GetMotor(0));
        state.ResumeTiming();
        const double start = TExactDateTime::dGetStartPerfCounter();
        station.run({"scan", {"0", number(kScanStart), number(kScanEnd), number(kScanStep)}});
        total += TExactDateTime::dGetStartPerfCounter() - start;
        profile += profileSeconds(set.GetMotor(0));
    }
    const double scans = static_cast<double>(state.iterations());
    state.counters["point_ms"] = 1000 * total / scans / kScanPoints;
    state.counters["profile_ms"] = 1000 * profile / scans / kScanPoints;
    state.counters["overhead_ms"] = 1000 * (total - profile) / scans / kScanPoints;
    std::fclose(sink);
    set.freeMotoren();
    Drovan::Finalize();
}

// The simulated axis's profile is the symmetric trapezoid of its travel-time estimate, from one
// target to the next.
void BM_ScanSimulatedStation(benchmark::State& state) {
    bool scanned = true;
    vRunScans(state, kExamples + "sim-station/motors.ini", [&](TMotor* axis) {
        scanned = !scanned;
        if (!scanned)
            return 0.0;
        const double speed = axis->GetSpeed() * axis->dGetMaxSpeed() / 100;
        return kScanPoints * axis->dCalculateTime(0, kScanStep, speed);
    });
}

// The ISC controller's profile, rebuilt from the motion records it received: ramps from the
// start/stop speed with the record's acceleration.
class TIscScanProfile {
public:
    explicit TIscScanProfile(iscsim::IscSimulator& sim) : sim_(sim) {}
    double dSeconds() {
        double seconds = 0;
        for (const auto& frame : sim_.receivedFrames()) {
            // The frame ends with its check-sum character.
            const std::string text = frame.frame.substr(0, frame.frame.empty() ? 0 : frame.frame.size() - 1);
            const auto at = text.find("DS");
            int number = 0;
            long startStop = 0, acceleration = 0, speed = 0, target = 0;
            if (at == std::string::npos || std::sscanf(text.c_str() + at, "DS%d,%ld,%ld,%ld,%ld", &number,
                                                       &startStop, &acceleration, &speed, &target) != 5)
                continue;
            const motionsim::MotionProfile move(0, 0, static_cast<double>(target - position_),
                                                startStop * 10.0, speed * 10.0, acceleration * 100.0);
            seconds += move.end();
            position_ = target;
        }
        sim_.clearReceivedFrames();
        return seconds;
    }

private:
    iscsim::IscSimulator& sim_;
    long position_ = 0;
};

// Argument 1: the controller sends its completion message at the end of every motion, as the
// real one does; 0: it sends none, which shows the wait without the driver's handling of a
// completion message that meets a status query.
void BM_ScanVirtualIscStation(benchmark::State& state) {
    iscsim::IscSimulatorConfig config;
    config.completionMessages = state.range(0) != 0;
    config.controllers[0].a.referenced = true;
    config.controllers[0].b.referenced = true;
    iscsim::IscSimulator sim(config);
    sim.start();
    plat::setSerialDevicePath(1, sim.deviceName());
    TIscScanProfile profile(sim);
    vRunScans(state, kExamples + "virtual-isc-station/motors.ini",
              [&](TMotor*) { return profile.dSeconds(); });
    sim.stop();
}

} // namespace

BENCHMARK(BM_ScanSimulatedStation)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ScanVirtualIscStation)
    ->ArgName("completion")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_MAIN();
