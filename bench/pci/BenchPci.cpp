// Block exchange through the PCI port with the simulated board echoing every block: throughput
// and round-trip latency, each against a plain memory copy of the same bytes in the same run.
#include "Interfac/pci/TPCI_Port.h"
#include "platform/Loader.h"
#include "sim/plx/PlxSimControl.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kStreamBytes = 4 * 1024 * 1024;
constexpr int kBlock = 250;

double gExchangeBytesPerSecond = 0, gMemcpyBytesPerSecond = 0, gRoundTripMedianUs = 0, gRoundTripP99Us = 0,
       gBlockCopyUs = 0;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The stand-in library with an echoing firmware; one port for all runs.
struct Setup {
    plat::Library library;
    TPCI_Port port;
    Setup() {
        plat::setLibrarySearchPath({LX_SIM_LIBRARY_DIR});
        library.open(plx::kPlxLibraryName);
        auto reset = library.function<plxsim::ResetFn>("plxsim_reset");
        auto setEcho = library.function<plxsim::SetEchoFn>("plxsim_set_echo");
        if (!reset || !setEcho) {
            std::fprintf(stderr, "stand-in bridge library not found: %s\n", library.lastErrorText().c_str());
            std::exit(1);
        }
        reset();
        setEcho(1);
        port.PCICommunicationStart(0);
    }
    ~Setup() { port.PCICommunicationStop(); }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

// Takes count bytes out of the receive FIFO, waiting on it.
bool receive(TPCI_Port& port, unsigned char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const int want = static_cast<int>(std::min<std::size_t>(count - done, 4096));
        if (port.WaitForData(want, 5000) == 0)
            return false;
        done += static_cast<std::size_t>(port.GetReceiveFifo()->Get(buffer + done, want));
    }
    return true;
}

void BM_PciExchangeThroughput(benchmark::State& state) {
    TPCI_Port& port = setup().port;
    std::vector<unsigned char> out(kStreamBytes), in(kStreamBytes);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(i * 31 + 7);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::thread sender([&] {
            for (std::size_t done = 0; done < out.size();) {
                const int count = static_cast<int>(std::min<std::size_t>(1000, out.size() - done));
                if (port.WriteBlock(out.data() + done, count, 0) == count)
                    done += static_cast<std::size_t>(count);
                else
                    port.GetSendFifo()->waitUntil([&] { return port.GetSendFifo()->GetRestCount() > count; },
                                                  Clock::now() + std::chrono::milliseconds(10));
            }
        });
        const bool complete = receive(port, in.data(), in.size());
        sender.join();
        gExchangeBytesPerSecond = static_cast<double>(kStreamBytes) / seconds(Clock::now() - start);
        if (!complete || in != out)
            state.SkipWithError("echo incomplete or changed");
    }
    state.counters["MB/s"] = gExchangeBytesPerSecond / 1e6;
}
BENCHMARK(BM_PciExchangeThroughput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MemcpyAnchor(benchmark::State& state) {
    // The same bytes copied out and back, block by block: what the exchange moves, without board.
    std::vector<unsigned char> out(kStreamBytes, 0x5A), in(kStreamBytes);
    unsigned char block[kBlock];
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::size_t at = 0; at < kStreamBytes; at += kBlock) {
            const std::size_t n = std::min<std::size_t>(kBlock, kStreamBytes - at);
            std::memcpy(block, out.data() + at, n);
            benchmark::ClobberMemory();
            std::memcpy(in.data() + at, block, n);
        }
        benchmark::ClobberMemory();
        gMemcpyBytesPerSecond = static_cast<double>(kStreamBytes) / seconds(Clock::now() - start);
    }
    state.counters["MB/s"] = gMemcpyBytesPerSecond / 1e6;
}
BENCHMARK(BM_MemcpyAnchor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PciRoundTrip(benchmark::State& state) {
    TPCI_Port& port = setup().port;
    unsigned char out[kBlock], in[kBlock];
    for (int i = 0; i < kBlock; ++i)
        out[i] = static_cast<unsigned char>(i);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        port.WriteBlock(out, kBlock, 0);
        const bool complete = receive(port, in, kBlock);
        times.push_back(seconds(Clock::now() - start) * 1e6);
        if (!complete)
            state.SkipWithError("echo incomplete");
    }
    std::sort(times.begin(), times.end());
    gRoundTripMedianUs = times.empty() ? 0 : times[times.size() / 2];
    gRoundTripP99Us = times.empty() ? 0 : times[times.size() * 99 / 100];
    state.counters["median_us"] = gRoundTripMedianUs;
}
BENCHMARK(BM_PciRoundTrip)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_BlockCopy(benchmark::State& state) {
    unsigned char out[kBlock], block[kBlock], in[kBlock];
    std::memset(out, 0x5A, sizeof out);
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(out);
        std::memcpy(block, out, kBlock);
        benchmark::DoNotOptimize(block);
        std::memcpy(in, block, kBlock);
        benchmark::DoNotOptimize(in);
        benchmark::ClobberMemory();
    }
    gBlockCopyUs = seconds(Clock::now() - start) * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BlockCopy)->Iterations(1000000);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\nSummary\n");
    std::printf(
        "  PCI port echo, 4 MiB in 250-byte blocks: %.1f MB/s; memcpy of the same blocks out and back: "
        "%.1f MB/s; ratio %.4f\n",
        gExchangeBytesPerSecond / 1e6, gMemcpyBytesPerSecond / 1e6,
        ratio(gExchangeBytesPerSecond, gMemcpyBytesPerSecond));
    std::printf("  PCI port round trip, one 250-byte block: median %.1f us, 99th percentile %.1f us; "
                "memcpy out and back %.3f us; ratio %.0f\n",
                gRoundTripMedianUs, gRoundTripP99Us, gBlockCopyUs, ratio(gRoundTripMedianUs, gBlockCopyUs));
    return 0;
}
