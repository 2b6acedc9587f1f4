// SDO exchanges through the PCAN-Basic driver against a simulated node that answers after
// 100 us: the expedited read waiting on the receive event and with the 10 ms polling of a
// library without one, and a segmented upload of 1 KiB with its frame count. The anchor of the
// expedited read is the bare request and answer of the same two frames, written and read with
// the adapter library's own calls on the driver's channel and its receive event; the summary
// line gives the read's median beside it.
#include "Interfac/CAN/Peak/PCAN-Basic/PcanBasicApi.h"
#include "Interfac/CAN/Peak/PCAN-Basic/TCanDriverPeak_PCANBasic.h"
#include "Interfac/CAN/TCANOpenTransfer.h"
#include "platform/Loader.h"
#include "sim/pcan/SdoServerNode.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <poll.h>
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

// Medians of the expedited read and of its anchor, for the summary line.
double gReadMedianMs = 0;
double gBareMedianMs = 0;

double reportMedian(benchmark::State& state, std::vector<double>& samplesMs) {
    if (samplesMs.empty())
        return 0;
    std::sort(samplesMs.begin(), samplesMs.end());
    state.counters["median_ms"] = samplesMs[samplesMs.size() / 2];
    return samplesMs[samplesMs.size() / 2];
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
    const double median = reportMedian(state, samples);
    if (receiveEvent)
        gReadMedianMs = median;
}

// The two frames of the expedited read without the driver: write the request, wait on the receive
// event, read until the answer is there.
void BM_BareRequestAnswer_ReceiveEvent(benchmark::State& state) {
    using namespace pcanbasic;
    Station station(true);
    plat::Library library("PCANBasic.dll");
    const auto write = library.function<CAN_Write_t>("CAN_Write");
    const auto read = library.function<CAN_Read_t>("CAN_Read");
    const auto getValue = library.function<CAN_GetValue_t>("CAN_GetValue");
    int event = -1;
    if (!write || !read || !getValue ||
        getValue(0x51, PCAN_RECEIVE_EVENT, &event, sizeof event) != PCAN_ERROR_OK || event < 0) {
        state.SkipWithError("no adapter library with a receive event");
        return;
    }
    TPCANMsg request{};
    request.ID = 0x603;
    request.LEN = 8;
    const std::uint8_t data[8] = {0x40, 0x41, 0x60, 0, 0, 0, 0, 0};
    std::copy(std::begin(data), std::end(data), request.DATA);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        write(0x51, &request);
        TPCANMsg answer{};
        TPCANTimestamp stamp{};
        for (;;) {
            const TPCANStatus status = read(0x51, &answer, &stamp);
            if (status == PCAN_ERROR_OK && answer.ID == 0x583)
                break;
            if (status == PCAN_ERROR_QRCVEMPTY) {
                pollfd p{event, POLLIN, 0};
                poll(&p, 1, 10);
            }
        }
        benchmark::DoNotOptimize(answer);
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    gBareMedianMs = reportMedian(state, samples);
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

BENCHMARK(BM_BareRequestAnswer_ReceiveEvent)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(BM_ExpeditedSdoRead_ReceiveEvent)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(BM_ExpeditedSdoRead_Polling10ms)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SegmentedUpload1KiB)->Unit(benchmark::kMillisecond)->Iterations(50);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gReadMedianMs > 0 && gBareMedianMs > 0)
        std::printf("expedited SDO read median %.4f ms, bare request/answer %.4f ms: ratio to the bare "
                    "exchange %.2f\n",
                    gReadMedianMs, gBareMedianMs, gReadMedianMs / gBareMedianMs);
    return 0;
}
