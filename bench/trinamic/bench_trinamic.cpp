// TMCL through the TMCM-142 driver against a simulated module that answers every SDO request
// after 100 us: one instruction round trip (command, status, reply) with its frame count, and a
// complete MoveTo (speed and move instructions) and a MoveTo of one unit waited for to its
// end, each with the adapter waiting on the receive event and with the 10 ms polling of a
// library without one. Last, the CPU share of the caller while the module makes a 10 s move
// and WaitWhileMoving waits for it.
#include "Drovan/trinamic/TmclProtocol.h"
#include "Drovan/trinamic/TrinamicDrvTMCL.h"
#include "sim/pcan/SimBus.h"
#include "sim/trinamic/TmcmModuleNode.h"
#include "tests/support/TempDir.h"

#include "bench/support/CpuTime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const kKeys = "MOTORDRIVER1-Interface=CAN\n"
                          "MOTORDRIVER1-InterfaceDriver=PEAK\n"
                          "MOTORDRIVER1-CAN-AdapterType=USB\n"
                          "MOTORDRIVER1-CAN-Channel=1\n"
                          "MOTORDRIVER1-BaudRateKBit=1000\n"
                          "MOTORDRIVER1-TRANSLATION=10\n"
                          "MOTORDRIVER1-MICROSTEP_RESOLUTION=64\n";

struct Station {
    explicit Station(bool receiveEvent) {
        auto& bus = pcansim::Bus::instance();
        bus.reset();
        bus.setReceiveEventOffered(receiveEvent);
        tmcmsim::TmcmMechanics mechanics;
        mechanics.leftSwitch = -1e9;
        mechanics.rightSwitch = 1e9;
        node = std::make_shared<tmcmsim::TmcmModuleNode>(1, mechanics);
        node->setAnswerDelay(std::chrono::microseconds(100));
        node->presetParameter(tmcl::kMaxAcceleration, 10000000);
        bus.attach(node);
        // A key file in a folder of its own: a fixed name in the shared folder could be a planted link.
        const testsupport::TempDir dir;
        std::string file = dir.write("keys.cfg", kKeys);
        driver.InitInstance(file.data(), 1);
        driver.Init();
    }
    ~Station() { pcansim::Bus::instance().reset(); }
    std::shared_ptr<tmcmsim::TmcmModuleNode> node;
    TTrinamicDrvTMCM142TMCL_CANOpen driver;
};

template <typename Body> void measure(benchmark::State& state, bool receiveEvent, Body&& body) {
    Station station(receiveEvent);
    std::vector<double> samples;
    const unsigned long framesBefore = pcansim::Bus::instance().framesSent();
    unsigned long iterations = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        try {
            body(station, iterations);
        } catch (unsigned long) {
            state.SkipWithError("TMCL exchange failed");
            break;
        }
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ++iterations;
    }
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["frames"] = static_cast<double>(pcansim::Bus::instance().framesSent() - framesBefore) /
                               static_cast<double>(iterations);
}

void instruction(benchmark::State& state, bool receiveEvent) {
    measure(state, receiveEvent, [](Station& s, unsigned long) {
        benchmark::DoNotOptimize(s.driver.lGetAxisParam(tmcl::kActualPosition));
    });
}

void moveTo(benchmark::State& state, bool receiveEvent) {
    measure(state, receiveEvent,
            [](Station& s, unsigned long i) { s.driver.MoveTo(i % 2 ? 0.0 : 1.0, 100); });
}

void moveToAndWait(benchmark::State& state, bool receiveEvent) {
    measure(state, receiveEvent, [](Station& s, unsigned long i) {
        s.driver.MoveTo(i % 2 ? 0.0 : 1.0, 100);
        s.driver.WaitWhileMoving();
    });
}

void BM_TmclInstruction_ReceiveEvent(benchmark::State& state) {
    instruction(state, true);
}
void BM_TmclInstruction_Polling10ms(benchmark::State& state) {
    instruction(state, false);
}
void BM_MoveTo_ReceiveEvent(benchmark::State& state) {
    moveTo(state, true);
}
void BM_MoveTo_Polling10ms(benchmark::State& state) {
    moveTo(state, false);
}
void BM_MoveToOneUnitAndWait_ReceiveEvent(benchmark::State& state) {
    moveToAndWait(state, true);
}
void BM_MoveToOneUnitAndWait_Polling10ms(benchmark::State& state) {
    moveToAndWait(state, false);
}

// 100 units at 10 units per second, waited for with WaitWhileMoving or for comparison with the
// actual speed polled every 20 ms.
void cpuOfA10sMove(benchmark::State& state, bool polling20ms) {
    Station station(true);
    for (auto _ : state) {
        const double callerCpu = benchsupport::dThreadCpuSeconds();
        const double wall = TExactDateTime::dGetStartPerfCounter();
        station.driver.MoveTo(100, 10);
        if (polling20ms) {
            while (station.driver.bIsMoving())
                SleepMS(20);
        } else {
            station.driver.WaitWhileMoving();
        }
        const double elapsed = TExactDateTime::dGetStartPerfCounter() - wall;
        state.counters["move_s"] = elapsed;
        state.counters["caller_cpu_percent"] =
            100.0 * (benchsupport::dThreadCpuSeconds() - callerCpu) / elapsed;
    }
}

void BM_CpuOfA10sMove(benchmark::State& state) {
    cpuOfA10sMove(state, false);
}
void BM_CpuOfA10sMovePolling20ms(benchmark::State& state) {
    cpuOfA10sMove(state, true);
}

} // namespace

BENCHMARK(BM_TmclInstruction_ReceiveEvent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TmclInstruction_Polling10ms)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MoveTo_ReceiveEvent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveTo_Polling10ms)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MoveToOneUnitAndWait_ReceiveEvent)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MoveToOneUnitAndWait_Polling10ms)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK(BM_CpuOfA10sMove)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CpuOfA10sMovePolling20ms)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
