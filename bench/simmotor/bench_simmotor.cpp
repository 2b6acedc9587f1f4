// Position reads of simulated axes on the real clock: one axis, and the whole set of six axes
// with one time stamp.
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/MotorSim.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// A folder with a set file of six simulated axes and their key files; removed at exit.
class Station {
public:
    Station() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lxbenchXXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        std::ofstream set(dir_ + "/gonio.ini");
        set << "[Number]\nNumber=6\n";
        for (int i = 0; i < 6; ++i) {
            const int id = i + 1;
            set << "[Motor" << i << "]\nClass=TSimMotor\nIniFile=axis" << id << ".cfg\nDevice=" << id << "\n";
            std::ofstream keys(dir_ + "/axis" + std::to_string(id) + ".cfg");
            for (const char* line :
                 {"NAME=axis", "Dimension=deg", "MINSPEED=0.1", "MAXSPEED=20", "NORMSPEED=10",
                  "NORMACCELERATION=20", "MINPOSITION=-1000", "MAXPOSITION=1000", "NORMPOSITION=0",
                  "TOLERANZ=0.01", "PositionNoise=1"})
                keys << "MOTOR" << id << "-" << line << "\n";
        }
    }
    ~Station() { std::filesystem::remove_all(dir_); }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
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

} // namespace

BENCHMARK_MAIN();
