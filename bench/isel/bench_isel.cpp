// Isel figures against the simulator over a pseudo-terminal: a position query (waiting on the
// port, and for comparison polling with 20 ms sleeps), a complete move of one axis with the wait
// for its end, which reads the counters and the line until 500 ms of silence as the controller's
// protocol asks (and, beside it, with the replies ended by their length), and the CPU time of the
// process while an axis makes a 10 s move and the caller waits for it.
#include "Drovan/isel/IselDrv.h"
#include "Drovan/isel/IselMot.h"
#include "Drovan/isel/IselReplyReader.h"
#include "Interfac/serial/CSerialPort.h"
#include "bench/support/CpuTime.h"
#include "bench/support/EndProbe.h"
#include "platform/SerialDevice.h"
#include "services/CfgParameter.h"
#include "sim/isel/IselSimulator.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Axis x of controller 0: 100 steps per mm, 10 mm/s normal speed (1000 steps per second).
constexpr const char* kKeys =
    "MOTOR1-NAME=x\nMOTOR1-Dimension=mm\nMOTOR1-Device=0\nMOTOR1-Axis=1\n"
    "MOTOR1-MINSPEED=1\nMOTOR1-MAXSPEED=20\nMOTOR1-NORMSPEED=10\n"
    "MOTOR1-MINACCELERATION=10\nMOTOR1-MAXACCELERATION=50\nMOTOR1-NORMACCELERATION=50\n"
    "MOTOR1-MINPOSITION=-200\nMOTOR1-MAXPOSITION=200\nMOTOR1-NORMPOSITION=0\n"
    "MOTOR1-TOLERANZ=0.01\nMOTORDRIVER1-COMMNUMBER=1\nMOTORDRIVER1-TRANSLATION=100\n";

// A simulated controller on COM1 and the key file of its axis x; extra keys are appended.
class TBench {
public:
    explicit TBench(const std::string& extra = "") {
        sim_.start();
        plat::setSerialDevicePath(1, sim_.deviceName());
        file_ = dir_.write("keys.cfg", std::string(kKeys) + extra);
    }
    char* file() { return file_.data(); }
    iselsim::IselSimulator& sim() { return sim_; }
    std::string device() const { return sim_.deviceName(); }

private:
    iselsim::IselSimulator sim_;
    testsupport::TempDir dir_;
    std::string file_;
};

// A driver of axis x, logged on.
class TDriverBench : public TBench {
public:
    explicit TDriverBench(const std::string& extra = "") : TBench(extra) {
        driver_.InitInstance(file(), 1);
        driver_.vSetAxis(1);
        driver_.vSetNormSpeed(1000);
        driver_.Init();
    }
    TIselCNC5Driver& driver() { return driver_; }

private:
    TIselCNC5Driver driver_;
};

void BM_PositionQuery(benchmark::State& state) {
    TDriverBench bench;
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.driver().GetPosA());
}
BENCHMARK(BM_PositionQuery)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The reading of the reply as a 20 ms sleep-and-retry loop would do it.
class TPollingSource : public isel::TByteSource {
public:
    explicit TPollingSource(CSerialPort& port) : port_(port) {}
    bool bReadByte(char& c) override {
        return port_.ReadBlock(reinterpret_cast<unsigned char*>(&c), 1, 0) == 1;
    }
    void vWaitForByte(int) override { SleepMS(20); }

private:
    CSerialPort& port_;
};

void BM_PositionQueryPolling20ms(benchmark::State& state) {
    iselsim::IselSimulator sim;
    sim.start();
    CSerialPort port(sim.deviceName().c_str());
    TPollingSource source(port);
    unsigned char query[] = "@0P\r\n";
    for (auto _ : state) {
        port.WriteBlock(query, 5, 0);
        benchmark::DoNotOptimize(isel::readReply(source, 19));
    }
}
BENCHMARK(BM_PositionQueryPolling20ms)->Unit(benchmark::kMillisecond)->Iterations(50);

// 100 steps at 100000 steps per second (1 ms), then the wait for the end of the motion: nearly
// all of it is the end-of-move silence.
void vMoveAndWait(benchmark::State& state, const std::string& extra) {
    TDriverBench bench(extra);
    long steps = 100;
    for (auto _ : state) {
        if (bench.driver().MoveA(steps, 100000, 0, 0) != 0)
            state.SkipWithError("MoveA refused");
        bench.driver().WaitUntilEnd();
        steps = -steps;
    }
}

void BM_MoveAndWait(benchmark::State& state) {
    vMoveAndWait(state, "");
}
BENCHMARK(BM_MoveAndWait)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same with MOTORDRIVER1-ReplyEndByLength=1: the end of the motion is read by the lengths of
// its replies, the same frames on the line without the silences.
void BM_MoveAndWaitReplyEndByLength(benchmark::State& state) {
    vMoveAndWait(state, "MOTORDRIVER1-ReplyEndByLength=1\n");
}
BENCHMARK(BM_MoveAndWaitReplyEndByLength)->Unit(benchmark::kMillisecond)->Iterations(10);

using benchsupport::dCpuSeconds;
using benchsupport::dThreadCpuSeconds;

// 100 mm at 10 mm/s: a move of 10 s. The simulator's thread runs in this process as well:
// cpu_percent includes the controller's side (not the probe that watches it), caller_cpu_percent
// is the calling thread alone, on which the axis and its driver run; late_ms is how long after
// the end of the motion the wait returned (with the protocol's end-of-move silences).
template <typename Wait>
void vMeasureA10sMove(benchmark::State& state, const std::string& extra, Wait&& wait) {
    TBench bench(extra);
    TIselMotor axis;
    axis.InitInstance(bench.file(), 1);
    for (auto _ : state) {
        auto& sim = bench.sim();
        benchsupport::EndProbe probe([&sim] { return sim.axis(0).moving; });
        const double cpu = dCpuSeconds();
        const double callerCpu = dThreadCpuSeconds();
        const double wall = TExactDateTime::dGetStartPerfCounter();
        wait(axis, 100.0);
        const double done = TExactDateTime::dGetStartPerfCounter();
        const double elapsed = done - wall;
        const double caller = dThreadCpuSeconds() - callerCpu;
        const double process = dCpuSeconds() - cpu;
        state.counters["late_ms"] = probe.lateMs(done);
        state.counters["move_s"] = elapsed;
        state.counters["cpu_percent"] = 100.0 * (process - probe.cpuSeconds()) / elapsed;
        state.counters["caller_cpu_percent"] = 100.0 * caller / elapsed;
    }
}

// MoveToAndWait of the axis: its wait for the position.
void BM_CpuOfA10sMove(benchmark::State& state) {
    vMeasureA10sMove(state, "", [](TIselMotor& axis, double target) { axis.MoveToAndWait(target); });
}
BENCHMARK(BM_CpuOfA10sMove)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// MoveTo and the driver's wait for the end of the motion, as the next MoveTo waits.
void BM_CpuOfA10sMoveDriverWait(benchmark::State& state) {
    vMeasureA10sMove(state, "", [](TIselMotor& axis, double target) {
        axis.MoveTo(target);
        axis.pGetDriver()->WaitUntilEnd();
    });
}
BENCHMARK(BM_CpuOfA10sMoveDriverWait)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The driver's wait with the replies ended by their length.
void BM_CpuOfA10sMoveDriverWaitReplyEndByLength(benchmark::State& state) {
    vMeasureA10sMove(state, "MOTORDRIVER1-ReplyEndByLength=1\n", [](TIselMotor& axis, double target) {
        axis.MoveTo(target);
        axis.pGetDriver()->WaitUntilEnd();
    });
}
BENCHMARK(BM_CpuOfA10sMoveDriverWaitReplyEndByLength)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The same move waited for with a motion check every 20 ms, as a fixed-period wait does.
void BM_CpuOfA10sMovePolling20ms(benchmark::State& state) {
    vMeasureA10sMove(state, "", [](TIselMotor& axis, double target) {
        axis.MoveTo(target);
        while (axis.pGetDriver()->IsMoving())
            SleepMS(20);
    });
}
BENCHMARK(BM_CpuOfA10sMovePolling20ms)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
