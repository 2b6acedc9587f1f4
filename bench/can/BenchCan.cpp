// SDO exchanges through the PCAN-Basic driver against a simulated node that answers after
// 100 us: the expedited read waiting on the receive event and with the 10 ms polling of a
// library without one, and a segmented upload of 1 KiB with its frame count.
#include "Interfac/CAN/Peak/PCAN-Basic/TCanDriverPeak_PCANBasic.h"
#include "Interfac/TCANOpenTransfer.h"
#include "sim/pcan/SdoServerNode.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

struct Station {
    explicit Station(bool receiveEvent) {
        auto& bus = pcansim::Bus::instance();
        bus.reset();
        bus.setReceiveEventOffered(receiveEvent);
        node = std::make_shared<pcansim::SdoServerNode>(3);
        node->setValue(0x6041, 0, 0x0237, 2);
        node->setObject(0x2000, 1, std::vector<std::uint8_t>(1024, 0x5A));
        auto b = node->behaviour();
        b.answerDelay = std::chrono::microseconds(100);
        node->setBehaviour(b);
        bus.attach(node);
        driver.Init(1000, 0x51);
        sdo.SetNodeId(3);
    }
    ~Station() { pcansim::Bus::instance().reset(); }
    std::shared_ptr<pcansim::SdoServerNode> node;
    TCanDriverPeak_PCANBasic driver;
    TCANOpenTransfer sdo{driver};
};

void reportMedian(benchmark::State& state, std::vector<double>& samplesMs) {
    if (samplesMs.empty())
        return;
    std::sort(samplesMs.begin(), samplesMs.end());
    state.counters["median_ms"] = samplesMs[samplesMs.size() / 2];
}

void expeditedRead(benchmark::State& state, bool receiveEvent) {
    Station station(receiveEvent);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        try {
            benchmark::DoNotOptimize(station.sdo.ulGetObject(0x6041, 0));
        } catch (unsigned long) {
            state.SkipWithError("SDO read failed");
            break;
        }
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    reportMedian(state, samples);
}

void BM_ExpeditedSdoRead_ReceiveEvent(benchmark::State& state) {
    expeditedRead(state, true);
}
void BM_ExpeditedSdoRead_Polling10ms(benchmark::State& state) {
    expeditedRead(state, false);
}

void BM_SegmentedUpload1KiB(benchmark::State& state) {
    Station station(true);
    std::vector<double> samples;
    unsigned long frames = 0;
    for (auto _ : state) {
        const unsigned long before = pcansim::Bus::instance().framesSent();
        const auto start = std::chrono::steady_clock::now();
        try {
            benchmark::DoNotOptimize(station.sdo.sGetObject(0x2000, 1));
        } catch (unsigned long) {
            state.SkipWithError("segmented upload failed");
            break;
        }
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        frames = pcansim::Bus::instance().framesSent() - before;
    }
    reportMedian(state, samples);
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["frames_minimum"] = 2.0 + 2.0 * ((1024 + 6) / 7); // initiate pair + one pair per segment
}

} // namespace

BENCHMARK(BM_ExpeditedSdoRead_ReceiveEvent)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(BM_ExpeditedSdoRead_Polling10ms)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SegmentedUpload1KiB)->Unit(benchmark::kMillisecond)->Iterations(50);

BENCHMARK_MAIN();
