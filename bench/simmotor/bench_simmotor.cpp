// Simulated axes on the real clock: position reads of one axis and of the whole set of six axes
// with one time stamp; the CPU share of the caller while one axis makes a 10 s move and the wait
// for it, with how late the wait ends after the profile; and the growth with the number of axes
// (1 to 64, in motor sets of up to six): all positions with their time stamps, a move of all
// axes, and that move with its wait.
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/MotorSim.h"
#include "Drovan/core/TravelTime.h"
#include "tests/support/TempDir.h"

#include "bench/support/CpuTime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

constexpr int kMaxAxes = 64;
constexpr int kSetSize = TGonioMotorControl::kMaxMotors;

// A folder with the key files of 64 simulated axes and set files of six axes each (gonio.ini the
// first six, and for the k-th six every leading part of it); removed at exit.
class Station {
public:
    Station() {
        for (int id = 1; id <= kMaxAxes; ++id) {
            std::ofstream keys(file("axis" + std::to_string(id) + ".cfg"));
            for (const char* line :
                 {"NAME=axis", "Dimension=deg", "MINSPEED=0.1", "MAXSPEED=20", "NORMSPEED=10",
                  "NORMACCELERATION=20", "MINPOSITION=-1000", "MAXPOSITION=1000", "NORMPOSITION=0",
                  "TOLERANZ=0.01", "PositionNoise=1"})
                keys << "MOTOR" << id << "-" << line << "\n";
        }
        for (int first = 1; first <= kMaxAxes; first += kSetSize)
            for (int count = 1; count <= std::min(kSetSize, kMaxAxes - first + 1); ++count) {
                std::ofstream set(setFile(first / kSetSize, count));
                set << "[Number]\nNumber=" << count << "\n";
                for (int i = 0; i < count; ++i)
                    set << "[Motor" << i << "]\nClass=TSimMotor\nIniFile=axis" << first + i
                        << ".cfg\nDevice=" << first + i << "\n";
            }
    }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // The set file of the k-th six axes (the last may hold fewer).
    std::string setFile(int k, int count = kSetSize) const {
        if (k == 0 && count == kSetSize)
            return file("gonio.ini");
        return file("gonio" + std::to_string(k) + "_" + std::to_string(count) + ".ini");
    }

private:
    testsupport::TempDir dir_;
};

const Station& station() {
    static Station instance;
    return instance;
}

void BM_SimMotorGetPosition(benchmark::State& state) {
    TSimMotor axis;
    std::string file = station().file("axis1.cfg");
    axis.InitInstance(file.data(), 1);
    axis.Init(1);
    if (state.range(0))
        axis.MoveTo(900); // reads during a long move
    for (auto _ : state)
        benchmark::DoNotOptimize(axis.GetPosition());
}
BENCHMARK(BM_SimMotorGetPosition)->Arg(0)->Arg(1)->ArgName("moving");

void BM_GetAllPositionsAndTimeSixAxes(benchmark::State& state) {
    LxStdIniFile ini(station().file("gonio.ini"));
    TGonioMotorControl set;
    set.openMotoren(ini);
    set.SetInitOk();
    if (state.range(0)) {
        const double targets[6] = {900, -900, 900, -900, 900, -900};
        set.vMoveAllPositions(targets);
    }
    double positions[6];
    double time = 0;
    for (auto _ : state) {
        set.vGetAllPositionsAndTime(positions, time);
        benchmark::DoNotOptimize(positions);
        benchmark::DoNotOptimize(time);
    }
}
BENCHMARK(BM_GetAllPositionsAndTimeSixAxes)->Arg(0)->Arg(1)->ArgName("moving");

using benchsupport::dThreadCpuSeconds;

// 200 degrees at 20 degrees per second and 20 degrees per second squared: a move of 11 s. The
// wait is WaitPosition at the target; late_ms is how long after the end of the profile it returns.
void BM_CpuOfA10sMove(benchmark::State& state) {
    TSimMotor axis;
    std::string file = station().file("axis1.cfg");
    axis.InitInstance(file.data(), 1);
    axis.Init(1);
    axis.SetSpeed(100);
    const double profile = lx::dTrapezoidTravelTime(200, 20, 20);
    for (auto _ : state) {
        const double callerCpu = dThreadCpuSeconds();
        const double wall = TExactDateTime::dGetStartPerfCounter();
        axis.MoveTo(200);
        axis.WaitPosition(200);
        const double now = TExactDateTime::dGetStartPerfCounter();
        state.counters["move_s"] = now - wall;
        state.counters["late_ms"] = (now - wall - profile) * 1000;
        state.counters["caller_cpu_percent"] = 100.0 * (dThreadCpuSeconds() - callerCpu) / (now - wall);
    }
}
BENCHMARK(BM_CpuOfA10sMove)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// N axes in motor sets of up to six, all referenced.
class Sets {
public:
    explicit Sets(int axes) {
        for (int first = 0; first < axes; first += kSetSize) {
            const int count = std::min(kSetSize, axes - first);
            LxStdIniFile ini(station().setFile(first / kSetSize, count));
            sets_.push_back(std::make_unique<TGonioMotorControl>());
            sets_.back()->openMotoren(ini);
            sets_.back()->SetInitOk();
        }
    }
    void vGetAll(double* positions, double* times) {
        for (std::size_t k = 0; k < sets_.size(); ++k)
            sets_[k]->vGetAllPositionsAndTime(positions + k * kSetSize, times[k]);
    }
    void vMoveAll(const double* targets) {
        for (std::size_t k = 0; k < sets_.size(); ++k)
            sets_[k]->vMoveAllPositions(targets + k * kSetSize);
    }
    // The wait of a move of all axes: each axis's WaitPosition at its target, in index order.
    void vWaitAll(const double* targets) {
        for (std::size_t k = 0; k < sets_.size(); ++k)
            for (int i = 0; i < sets_[k]->iGetNumber(); ++i)
                sets_[k]->GetMotor(i)->WaitPosition(targets[k * kSetSize + i]);
    }
    bool bMoving() {
        return std::any_of(sets_.begin(), sets_.end(), [](auto& set) { return set->bIsMotorOn(); });
    }

private:
    std::vector<std::unique_ptr<TGonioMotorControl>> sets_;
};

void BM_ScaleGetAllPositionsAndTime(benchmark::State& state) {
    const int axes = static_cast<int>(state.range(0));
    Sets sets(axes);
    double positions[kMaxAxes + kSetSize];
    double times[kMaxAxes / kSetSize + 1];
    for (auto _ : state) {
        sets.vGetAll(positions, times);
        benchmark::DoNotOptimize(positions);
    }
    state.counters["axes"] = axes;
}
BENCHMARK(BM_ScaleGetAllPositionsAndTime)
    ->RangeMultiplier(2)
    ->Range(1, kMaxAxes)
    ->Unit(benchmark::kMicrosecond);

// The move of all axes by 5 degrees (1 s at 10 degrees per second), with its wait or the command
// alone; late_ms_max is how long after the end of the profile the wait ended at most.
void scaleMoveAll(benchmark::State& state, bool wait) {
    const int axes = static_cast<int>(state.range(0));
    Sets sets(axes);
    double targets[kMaxAxes + kSetSize] = {};
    const double profileMs = lx::dTrapezoidTravelTime(5, 10, 20) * 1000;
    double late = 0;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::fill(std::begin(targets), std::end(targets), targets[0] == 0 ? 5.0 : 0.0);
        while (sets.bMoving())
            SleepMS(1);
        state.ResumeTiming();
        const double cpu0 = dThreadCpuSeconds();
        const double t0 = TExactDateTime::dGetStartPerfCounter();
        sets.vMoveAll(targets);
        if (wait) {
            sets.vWaitAll(targets);
            const double now = TExactDateTime::dGetStartPerfCounter();
            late = std::max(late, (now - t0) * 1000 - profileMs);
        }
        cpu += dThreadCpuSeconds() - cpu0;
        wall += TExactDateTime::dGetStartPerfCounter() - t0;
    }
    state.counters["caller_cpu_percent"] = wall > 0 ? 100 * cpu / wall : 0;
    if (wait)
        state.counters["late_ms_max"] = late;
}

void BM_ScaleMoveAll(benchmark::State& state) {
    scaleMoveAll(state, false);
}
BENCHMARK(BM_ScaleMoveAll)
    ->RangeMultiplier(2)
    ->Range(1, kMaxAxes)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5);

void BM_ScaleMoveAllAndWait(benchmark::State& state) {
    scaleMoveAll(state, true);
}
BENCHMARK(BM_ScaleMoveAllAndWait)
    ->RangeMultiplier(2)
    ->Range(1, kMaxAxes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
