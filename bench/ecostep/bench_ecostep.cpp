// Ecostep figures against the simulated drive, on the serial line (pseudo-terminal) and on the
// simulated CAN bus (PCAN-Basic stand-in; run with LX_LIBRARY_PATH naming the build's lib
// folder): one position read, waiting on the port and for comparison polling with 20 ms sleeps,
// and a complete MoveTo of 1 degree with its wait, beside the wait that polls the statusword twice
// every 20 ms. The counter "sdo" is the number of SDO exchanges per operation. Last, the CPU
// share of the caller while the drive makes a 10 s move and WaitUntilEnd waits for it.
#include "Drovan/ecostep/EcostepDrv.h"
#include "Drovan/ecostep/EcostepDrvCAN.h"
#include "Drovan/ecostep/EcostepTelegram.h"
#include "Interfac/serial/CSerialPort.h"
#include "platform/SerialDevice.h"
#include "services/CfgParameter.h"
#include "sim/ecostep/EcostepCanNode.h"
#include "sim/ecostep/EcostepSerialSim.h"
#include "sim/pcan/SimBus.h"
#include "tests/support/TempDir.h"

#include "bench/support/CpuTime.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kSerialKeys = "MOTORDRIVER1-Interface=COM\nMOTORDRIVER1-COMMNUMBER=1\n"
                                    "MOTORDRIVER1-COMMBOUD=38400\nMOTORDRIVER1-DeviceId=1\n";
constexpr const char* kCanKeys = "MOTORDRIVER1-Interface=CAN\nMOTORDRIVER1-InterfaceDriver=PEAK\n"
                                 "MOTORDRIVER1-CAN-AdapterType=USB\nMOTORDRIVER1-CAN-Channel=1\n"
                                 "MOTORDRIVER1-BaudRateKBit=500\nMOTORDRIVER1-DeviceId=1\n";

class TKeyFile {
public:
    explicit TKeyFile(const char* keys) : path_(dir_.write("keys.cfg", keys)) {}
    char* path() { return path_.data(); }

private:
    testsupport::TempDir dir_;
    std::string path_;
};

ecostepsim::DriveConfig driveConfig() {
    ecostepsim::DriveConfig config;
    config.referenced = true;
    config.outputMode = 1;
    return config;
}

ecostepsim::SerialSimConfig serialConfig() {
    ecostepsim::SerialSimConfig config;
    config.drives = {driveConfig()};
    return config;
}

// A drive behind the serial line on COM1 with its driver, initialised.
struct TSerialBench {
    explicit TSerialBench(bool withDriver = true) : sim(serialConfig()), keys(kSerialKeys) {
        sim.start();
        plat::setSerialDevicePath(1, sim.deviceName());
        if (!withDriver)
            return;
        driver = std::make_unique<TEcostepDriver>(1, 30, 200, 400);
        driver->InitInstance(keys.path(), 1);
        driver->Init();
    }
    unsigned long requests() { return sim.drive(1).state().requests; }
    ecostepsim::EcostepSerialSim sim;
    TKeyFile keys;
    std::unique_ptr<TEcostepDriver> driver;
};

// The same drive as a node on the simulated CAN bus.
struct TCanBench {
    TCanBench() : node(std::make_shared<ecostepsim::EcostepCanNode>(driveConfig())), keys(kCanKeys) {
        pcansim::Bus::instance().reset();
        pcansim::Bus::instance().attach(node);
        driver = std::make_unique<TEcostepDriverCAN>(1, 30, 200, 400);
        driver->InitInstance(keys.path(), 1);
        driver->Init();
    }
    ~TCanBench() {
        driver.reset();
        pcansim::Bus::instance().reset();
    }
    unsigned long requests() { return node->drive().state().requests; }
    std::shared_ptr<ecostepsim::EcostepCanNode> node;
    TKeyFile keys;
    std::unique_ptr<TEcostepDriverCAN> driver;
};

template <typename Bench> void positionRead(benchmark::State& state) {
    Bench bench;
    const unsigned long before = bench.requests();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.driver->GetPos());
    state.counters["sdo"] = benchmark::Counter(static_cast<double>(bench.requests() - before),
                                               benchmark::Counter::kAvgIterations);
}

// A move of 1 degree and its wait; the wait either as built or polling the statusword twice
// every 20 ms (the moving test, then the fault test).
template <typename Bench, bool kTwoReadsPerPoll> void moveTo(benchmark::State& state) {
    Bench bench;
    double target = 0;
    const unsigned long before = bench.requests();
    for (auto _ : state) {
        target = target == 0 ? 1 : 0;
        bench.driver->MoveTo(target, 30);
        if constexpr (kTwoReadsPerPoll) {
            while (bench.driver->bIsMoving()) {
                bench.driver->vCheckForError();
                SleepMS(20);
            }
        } else {
            bench.driver->WaitUntilEnd();
        }
    }
    state.counters["sdo"] = benchmark::Counter(static_cast<double>(bench.requests() - before),
                                               benchmark::Counter::kAvgIterations);
}

void BM_SerialPositionRead(benchmark::State& state) {
    positionRead<TSerialBench>(state);
}
BENCHMARK(BM_SerialPositionRead)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The statusword read as sleeping 20 ms after every empty read: echo, then answer.
void BM_SerialPositionReadPolling20ms(benchmark::State& state) {
    TSerialBench bench(false); // the line is the benchmark's own
    CSerialPort port(bench.sim.deviceName().c_str());
    const unsigned char request[8] = {0x40, 0x63, 0x60, 0, 0, 0, 0, 0};
    ecostep::TTelegram telegram = ecostep::buildTelegram(1, request);
    if (!port.IsValid()) {
        state.SkipWithError("no line");
        return;
    }
    for (auto _ : state) {
        port.WriteBlock(telegram.data(), ecostep::kTelegramSize, 0);
        unsigned char in[2 * ecostep::kTelegramSize];
        int count = 0;
        while (count < 2 * ecostep::kTelegramSize) {
            const int n = port.ReadBlock(in + count, 2 * ecostep::kTelegramSize - count, 0);
            if (n > 0)
                count += n;
            else
                SleepMS(20);
        }
        benchmark::DoNotOptimize(in);
    }
}
BENCHMARK(BM_SerialPositionReadPolling20ms)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_SerialMoveTo(benchmark::State& state) {
    moveTo<TSerialBench, false>(state);
}
BENCHMARK(BM_SerialMoveTo)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SerialMoveToTwoReadsPerPoll(benchmark::State& state) {
    moveTo<TSerialBench, true>(state);
}
BENCHMARK(BM_SerialMoveToTwoReadsPerPoll)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CanPositionRead(benchmark::State& state) {
    positionRead<TCanBench>(state);
}
BENCHMARK(BM_CanPositionRead)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CanMoveTo(benchmark::State& state) {
    moveTo<TCanBench, false>(state);
}
BENCHMARK(BM_CanMoveTo)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CanMoveToTwoReadsPerPoll(benchmark::State& state) {
    moveTo<TCanBench, true>(state);
}
BENCHMARK(BM_CanMoveToTwoReadsPerPoll)->Unit(benchmark::kMillisecond)->Iterations(20);

// 100 degrees at 10 degrees per second; move_s includes the ramps of the drive. The wait is
// WaitUntilEnd, or for comparison the statusword polled every 20 ms.
template <typename Bench, bool kPolling20ms> void cpuOfA10sMove(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) {
        const double callerCpu = benchsupport::dThreadCpuSeconds();
        const double wall = TExactDateTime::dGetStartPerfCounter();
        bench.driver->MoveTo(100, 10);
        if constexpr (kPolling20ms) {
            while (bench.driver->bIsMoving())
                SleepMS(20);
        } else {
            bench.driver->WaitUntilEnd();
        }
        const double elapsed = TExactDateTime::dGetStartPerfCounter() - wall;
        state.counters["move_s"] = elapsed;
        state.counters["caller_cpu_percent"] =
            100.0 * (benchsupport::dThreadCpuSeconds() - callerCpu) / elapsed;
        bench.driver->MoveTo(0, 1000);
        bench.driver->WaitUntilEnd();
    }
}

void BM_SerialCpuOfA10sMove(benchmark::State& state) {
    cpuOfA10sMove<TSerialBench, false>(state);
}
BENCHMARK(BM_SerialCpuOfA10sMove)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_SerialCpuOfA10sMovePolling20ms(benchmark::State& state) {
    cpuOfA10sMove<TSerialBench, true>(state);
}
BENCHMARK(BM_SerialCpuOfA10sMovePolling20ms)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_CanCpuOfA10sMove(benchmark::State& state) {
    cpuOfA10sMove<TCanBench, false>(state);
}
BENCHMARK(BM_CanCpuOfA10sMove)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_CanCpuOfA10sMovePolling20ms(benchmark::State& state) {
    cpuOfA10sMove<TCanBench, true>(state);
}
BENCHMARK(BM_CanCpuOfA10sMovePolling20ms)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
