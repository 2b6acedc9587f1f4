// ISC figures against the simulator over a pseudo-terminal: one status exchange (waiting on the
// port, and for comparison polling with 20 ms sleeps), a status query that meets a completion
// message and asks again, a complete MoveTo of an ISC axis, and the
// CPU time of the process while an axis makes a 10 s move and the caller waits for it.
#include "Drovan/isc/IscLine.h"
#include "Drovan/isc/IscMotor.h"
#include "Drovan/isc/IscReplyReader.h"
#include "Drovan/isc/Iscnet.h"
#include "Interfac/serial/CSerialPort.h"
#include "platform/SerialDevice.h"
#include "services/CfgParameter.h"
#include "sim/isc/IscSimulator.h"
#include "tests/support/TempDir.h"

#include "bench/support/CpuTime.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kKeys =
    "MOTOR1-NAME=theta\nMOTOR1-Dimension=deg\nMOTOR1-Device=1\n"
    "MOTOR1-MINSPEED=1\nMOTOR1-MAXSPEED=30\nMOTOR1-NORMSPEED=20\n"
    "MOTOR1-NORMACCELERATION=40\nMOTOR1-MAXACCELERATION=60\n"
    "MOTOR1-MINPOSITION=-400\nMOTOR1-MAXPOSITION=400\nMOTOR1-NORMPOSITION=0\n"
    "MOTOR1-TOLERANZ=0.01\nMOTORDRIVER1-COMMNUMBER=1\nMOTORDRIVER1-TRANSLATION=200\n"
    "MOTORDRIVER1-CurrentHold=2\nMOTORDRIVER1-CurrentRun=8\n";

// A simulated controller on COM1 and the key file of one axis on its channel A.
class TBench {
public:
    TBench() {
        iscsim::IscSimulatorConfig config;
        config.controllers[0].a.referenced = true;
        sim_ = std::make_unique<iscsim::IscSimulator>(config);
        sim_->start();
        plat::setSerialDevicePath(1, sim_->deviceName());
        file_ = dir_.write("keys.cfg", kKeys);
    }
    ~TBench() { sim_->stop(); }
    char* file() { return file_.data(); }
    iscsim::IscSimulator& sim() { return *sim_; }
    const std::string device() const { return sim_->deviceName(); }

private:
    std::unique_ptr<iscsim::IscSimulator> sim_;
    testsupport::TempDir dir_;
    std::string file_;
};

void BM_StatusExchange(benchmark::State& state) {
    TBench bench;
    TIscNetDriver driver;
    driver.InitInstance(bench.file(), 1);
    driver.vSetDevice(1);
    driver.Init();
    for (auto _ : state)
        benchmark::DoNotOptimize(driver.GetStatusFlag());
}
BENCHMARK(BM_StatusExchange)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Each query's first reply is followed at once by a completion message: the query asks again.
void BM_StatusAfterCompletionMessage(benchmark::State& state) {
    TBench bench;
    TIscNetDriver driver;
    driver.InitInstance(bench.file(), 1);
    driver.vSetDevice(1);
    driver.Init();
    for (auto _ : state) {
        state.PauseTiming();
        bench.sim().setMisbehaviour({iscsim::IscMisbehaviourKind::CompletionInExchange, 1, 0});
        state.ResumeTiming();
        benchmark::DoNotOptimize(driver.GetStatusFlag());
    }
}
BENCHMARK(BM_StatusAfterCompletionMessage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The reading of the reply as a 20 ms sleep-and-retry loop would do it.
class TPollingSource : public isc::TByteSource {
public:
    explicit TPollingSource(CSerialPort& port) : port_(port) {}
    bool bReadByte(char& c) override { return port_.ReadBlock(&c, 1, 0) == 1; }
    void vWaitForByte(int) override { SleepMS(isc::kPollMs); }

private:
    CSerialPort& port_;
};

void BM_StatusExchangePolling20ms(benchmark::State& state) {
    TBench bench;
    CSerialPort port(bench.device().c_str());
    TPollingSource source(port);
    char frame[isc::kLineSize];
    const int length = isc::iBuildFrame(frame, "", "!");
    char in[isc::kLineSize];
    for (auto _ : state) {
        port.WriteBlock(frame, length, 0);
        benchmark::DoNotOptimize(isc::readReply(source, in, -1));
    }
}
BENCHMARK(BM_StatusExchangePolling20ms)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_MoveTo(benchmark::State& state) {
    TBench bench;
    TIscMotor axis;
    axis.InitInstance(bench.file(), 1);
    double target = 10;
    for (auto _ : state) {
        if (axis.MoveTo(target) != 0)
            state.SkipWithError("MoveTo refused");
        state.PauseTiming();
        axis.pGetDriver()->StopAB();
        target = -target;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MoveTo)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

using benchsupport::dCpuSeconds;
using benchsupport::dThreadCpuSeconds;

// 200 degrees at 20 degrees per second: a move of about 10.5 s. The simulator's thread runs in
// this process as well: cpu_percent includes the controller's side, caller_cpu_percent is the
// calling thread alone, on which the axis and its driver run.
void BM_CpuOfA10sMove(benchmark::State& state) {
    TBench bench;
    TIscMotor axis;
    axis.InitInstance(bench.file(), 1);
    for (auto _ : state) {
        const double cpu = dCpuSeconds();
        const double callerCpu = dThreadCpuSeconds();
        const double wall = TExactDateTime::dGetStartPerfCounter();
        axis.MoveTo(200);
        axis.WaitPosition(200);
        while (axis.IsMotorOn())
            SleepMS(20);
        const double elapsed = TExactDateTime::dGetStartPerfCounter() - wall;
        state.counters["move_s"] = elapsed;
        state.counters["cpu_percent"] = 100.0 * (dCpuSeconds() - cpu) / elapsed;
        state.counters["caller_cpu_percent"] = 100.0 * (dThreadCpuSeconds() - callerCpu) / elapsed;
    }
}
BENCHMARK(BM_CpuOfA10sMove)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
