// Pase figures against the simulator over a pseudo-terminal: one status exchange (waiting on the
// port, and for comparison polling with 20 ms sleeps), a complete MoveTo of a Pase axis, and the
// CPU time of the process while an axis makes a 10 s move and the caller waits for it.
#include "Drovan/pase/PaseLine.h"
#include "Drovan/pase/PaseMotor.h"
#include "Drovan/pase/PaseReplyReader.h"
#include "Drovan/pase/Pasedrv.h"
#include "Interfac/serial/CSerialPort.h"
#include "bench/support/CpuTime.h"
#include "bench/support/EndProbe.h"
#include "platform/SerialDevice.h"
#include "services/CfgParameter.h"
#include "sim/pase/PaseSimulator.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// 100 steps per degree; 100 % of the controller is 40 degrees per second.
constexpr const char* kKeys =
    "MOTOR1-NAME=phi\nMOTOR1-Dimension=deg\nMOTOR1-Device=1\n"
    "MOTOR1-MINSPEED=1\nMOTOR1-MAXSPEED=40\nMOTOR1-NORMSPEED=20\n"
    "MOTOR1-NORMACCELERATION=100\nMOTOR1-MAXACCELERATION=200\n"
    "MOTOR1-MINPOSITION=-400\nMOTOR1-MAXPOSITION=400\nMOTOR1-NORMPOSITION=0\n"
    "MOTOR1-TOLERANZ=0.01\nMOTORDRIVER1-COMMNUMBER=1\nMOTORDRIVER1-TRANSLATION=100\n"
    "MOTORDRIVER1-SPSVersionDate=20080127\n";

// A simulated controller on COM1 and the key file of one axis on its channel A.
class TBench {
public:
    TBench() {
        pasesim::PaseSimulatorConfig config;
        config.a.referenced = config.b.referenced = true;
        config.maxStepsPerSecond = 4000;
        config.maxStepsPerSecond2 = 20000;
        sim_ = std::make_unique<pasesim::PaseSimulator>(config);
        sim_->start();
        plat::setSerialDevicePath(1, sim_->deviceName());
        file_ = dir_.write("keys.cfg", kKeys);
    }
    ~TBench() { sim_->stop(); }
    char* file() { return file_.data(); }
    pasesim::PaseSimulator& sim() { return *sim_; }
    std::string device() const { return sim_->deviceName(); }

private:
    std::unique_ptr<pasesim::PaseSimulator> sim_;
    testsupport::TempDir dir_;
    std::string file_;
};

void BM_StatusExchange(benchmark::State& state) {
    TBench bench;
    TPaseMotorDriver driver(40);
    driver.InitInstance(bench.file(), 1);
    driver.Init();
    for (auto _ : state)
        benchmark::DoNotOptimize(driver.GetStatusFlagA());
}
BENCHMARK(BM_StatusExchange)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The reading of the reply as a 20 ms sleep-and-retry loop would do it.
class TPollingSource : public pase::TByteSource {
public:
    explicit TPollingSource(CSerialPort& port) : port_(port) {}
    bool bReadByte(char& c) override { return port_.ReadBlock(&c, 1, 0) == 1; }
    void vWaitForByte(int) override { SleepMS(pase::kPollMs); }

private:
    CSerialPort& port_;
};

void BM_StatusExchangePolling20ms(benchmark::State& state) {
    TBench bench;
    CSerialPort port(bench.device().c_str());
    TPollingSource source(port);
    char command[] = "b;";
    char in[pase::kLineSize];
    for (auto _ : state) {
        port.WriteBlock(command, 2, 0);
        benchmark::DoNotOptimize(pase::readReply(source, in, pase::kOpenLength));
    }
}
BENCHMARK(BM_StatusExchangePolling20ms)->Unit(benchmark::kMillisecond)->Iterations(50);

// Position query of the limit check, speed, acceleration and move command.
void BM_MoveTo(benchmark::State& state) {
    TBench bench;
    TPaseMotor axis;
    axis.InitInstance(bench.file(), 1);
    double target = 10;
    for (auto _ : state) {
        if (axis.MoveTo(target) != 0)
            state.SkipWithError("MoveTo refused");
        state.PauseTiming();
        axis.pGetDriver()->StopA();
        axis.pGetDriver()->WaitUntilEnd();
        target = -target;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MoveTo)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

using benchsupport::dCpuSeconds;
using benchsupport::dThreadCpuSeconds;

// 200 degrees at 20 degrees per second: a move of about 10 s, waited for as the station does.
// The simulator's thread runs in this process as well: cpu_percent includes the controller's
// side, caller_cpu_percent is the calling thread alone, on which the axis and its driver run;
// late_ms is how long after the end of the motion the wait returned (negative: before it, within
// the tolerance). The probe that watches the simulator is not counted.
template <typename Wait> void vMeasureA10sMove(benchmark::State& state, Wait&& wait) {
    TBench bench;
    TPaseMotor axis;
    axis.InitInstance(bench.file(), 1);
    double target = 200;
    for (auto _ : state) {
        auto& sim = bench.sim();
        benchsupport::EndProbe probe([&sim] { return sim.channelState('A').running; });
        const double cpu = dCpuSeconds();
        const double callerCpu = dThreadCpuSeconds();
        const double wall = TExactDateTime::dGetStartPerfCounter();
        wait(axis, target);
        const double done = TExactDateTime::dGetStartPerfCounter();
        const double elapsed = done - wall;
        const double caller = dThreadCpuSeconds() - callerCpu;
        const double process = dCpuSeconds() - cpu;
        state.counters["late_ms"] = probe.lateMs(done);
        state.counters["move_s"] = elapsed;
        state.counters["cpu_percent"] = 100.0 * (process - probe.cpuSeconds()) / elapsed;
        state.counters["caller_cpu_percent"] = 100.0 * caller / elapsed;
        target = -target;
    }
}

// MoveToAndWait: the driver's wait for the end of the motion.
void BM_CpuOfA10sMove(benchmark::State& state) {
    vMeasureA10sMove(state, [](TPaseMotor& axis, double target) { axis.MoveToAndWait(target); });
}
BENCHMARK(BM_CpuOfA10sMove)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// MoveTo and WaitPosition: the axis's wait for its position.
void BM_CpuOfA10sMoveWaitPosition(benchmark::State& state) {
    vMeasureA10sMove(state, [](TPaseMotor& axis, double target) {
        axis.MoveTo(target);
        axis.WaitPosition(target);
    });
}
BENCHMARK(BM_CpuOfA10sMoveWaitPosition)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The same move waited for with status polls every 20 ms, as a fixed-period wait does.
void BM_CpuOfA10sMovePolling20ms(benchmark::State& state) {
    vMeasureA10sMove(state, [](TPaseMotor& axis, double target) {
        axis.MoveTo(target);
        TPaseMotorDriver& driver = *axis.pGetDriver();
        while (driver.IsMovingA() || driver.IsMovingB())
            SleepMS(20);
    });
}
BENCHMARK(BM_CpuOfA10sMovePolling20ms)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
