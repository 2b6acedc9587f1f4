// Calls of goniometer API axes into the stand-in library on the real clock: one position read
// (standing and during a move), the configuration of an axis (load, table, entry 0) and the
// positions of the two axes of the virtual station with one time stamp.
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/nubo/NuboMotor.h"
#include "platform/Loader.h"
#include "services/LxIniFile.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// A folder with the library configuration of two axes and a motor set file; removed at exit.
class Station {
public:
    Station() {
        plat::setLibrarySearchPath({LX_NUBO_LIBRARY_DIR});
        std::ofstream(file("goniometer.ini"))
            << "AXES=2\n"
               "AXIS0-NAME=theta\nAXIS0-UNIT=deg\nAXIS0-MINPOSITION=-1000\nAXIS0-MAXPOSITION=1000\n"
               "AXIS0-MAXSPEED=20\nAXIS0-ACCELERATION=20\n"
               "AXIS1-NAME=phi\nAXIS1-UNIT=deg\nAXIS1-MINPOSITION=-1000\nAXIS1-MAXPOSITION=1000\n"
               "AXIS1-MAXSPEED=20\n";
        std::ofstream(file("motors.ini")) << "[Number]\nNumber=2\n"
                                             "[Motor0]\nClass=TNuboMotor\nIniFile=goniometer.ini\nDevice=1\n"
                                             "[Motor1]\nClass=TNuboMotor\nIniFile=goniometer.ini\nDevice=2\n";
    }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    testsupport::TempDir dir_;
};

const Station& station() {
    static Station instance;
    return instance;
}

void BM_NuboGetPosition(benchmark::State& state) {
    TNuboMotor axis;
    std::string file = station().file("goniometer.ini");
    axis.InitInstance(file.data(), 1);
    if (state.range(0))
        axis.MoveTo(900); // reads during a long move
    for (auto _ : state)
        benchmark::DoNotOptimize(axis.GetPosition());
    axis.Stop();
}
BENCHMARK(BM_NuboGetPosition)->Arg(0)->Arg(1)->ArgName("moving");

// The library stays loaded by another axis, as in a motor set of several axes.
void BM_NuboInitInstance(benchmark::State& state) {
    std::string file = station().file("goniometer.ini");
    TNuboMotor keeper;
    keeper.InitInstance(file.data(), 1);
    for (auto _ : state) {
        TNuboMotor axis;
        axis.InitInstance(file.data(), 2);
        benchmark::DoNotOptimize(axis.IsInit());
    }
}
BENCHMARK(BM_NuboInitInstance);

void BM_NuboGetAllPositionsAndTimeTwoAxes(benchmark::State& state) {
    LxStdIniFile ini(station().file("motors.ini"));
    TGonioMotorControl set;
    set.openMotoren(ini);
    double positions[2] = {};
    double time = 0;
    for (auto _ : state) {
        set.vGetAllPositionsAndTime(positions, time);
        benchmark::DoNotOptimize(positions);
    }
}
BENCHMARK(BM_NuboGetAllPositionsAndTimeTwoAxes);

} // namespace

BENCHMARK_MAIN();
