// Isel figures against the simulator over a pseudo-terminal: a position query (waiting on the
// port, and for comparison polling with 20 ms sleeps) and a complete move of one axis with the
// wait for its end, which reads the counters and the line until 500 ms of silence as the
// controller's protocol asks.
#include "Drovan/isel/IselDrv.h"
#include "Drovan/isel/IselReplyReader.h"
#include "Interfac/serial/CSerialPort.h"
#include "platform/SerialDevice.h"
#include "services/CfgParameter.h"
#include "sim/isel/IselSimulator.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kKeys = "MOTORDRIVER1-COMMNUMBER=1\nMOTORDRIVER1-TRANSLATION=100\n";

// A simulated controller on COM1 and a driver of its axis x, logged on.
class TBench {
public:
    TBench() {
        sim_.start();
        plat::setSerialDevicePath(1, sim_.deviceName());
        file_ = dir_.write("keys.cfg", kKeys);
        driver_.InitInstance(file_.data(), 1);
        driver_.vSetAxis(1);
        driver_.vSetNormSpeed(1000);
        driver_.Init();
    }
    TIselCNC5Driver& driver() { return driver_; }
    std::string device() const { return sim_.deviceName(); }

private:
    iselsim::IselSimulator sim_;
    testsupport::TempDir dir_;
    std::string file_;
    TIselCNC5Driver driver_;
};

void BM_PositionQuery(benchmark::State& state) {
    TBench bench;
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

// 100 steps at 100000 steps per second, then the wait for the end of the motion.
void BM_MoveAndWait(benchmark::State& state) {
    TBench bench;
    long steps = 100;
    for (auto _ : state) {
        if (bench.driver().MoveA(steps, 100000, 0, 0) != 0)
            state.SkipWithError("MoveA refused");
        bench.driver().WaitUntilEnd();
        steps = -steps;
    }
}
BENCHMARK(BM_MoveAndWait)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
