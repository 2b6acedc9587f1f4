// Serial and block transfer figures: FIFO throughput against memcpy, serial round trip over a
// pseudo-terminal, framed transfer against raw pseudo-terminal throughput. A summary with the
// ratios follows the benchmark table.
#include "Interfac/CSerialPort.h"
#include "Interfac/LxFIFO.h"
#include "Interfac/TCommunication.h"
#include "NullModem.h"
#include "PseudoTerminal.h"
#include "PtyMasterPort.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlock = 4096;
constexpr int kFramed = 64 * 1024;

double gFifoBytesPerSecond = 0, gMemcpyBytesPerSecond = 0, gRoundTripMedianMs = 0, gRawBytesPerSecond = 0,
       gFramedBytesPerSecond = 0, gFramedUnackedBytesPerSecond = 0, gRelayRawBytesPerSecond = 0,
       gRelayFramedBytesPerSecond = 0;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_FifoThroughput(benchmark::State& state) {
    constexpr long kBytes = 256L * 1024 * 1024;
    LxFIFO fifo(256 * 1024);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::thread producer([&] {
            std::vector<unsigned char> block(kBlock, 0x5A);
            for (long sent = 0; sent < kBytes;) {
                if (fifo.GetRestCount() <= kBlock) {
                    std::this_thread::yield();
                    continue;
                }
                fifo.Put(block.data(), kBlock);
                sent += kBlock;
            }
        });
        std::vector<unsigned char> block(kBlock);
        for (long received = 0; received < kBytes;) {
            const int n = fifo.Get(block.data(), kBlock);
            if (n == 0)
                std::this_thread::yield();
            received += n;
        }
        producer.join();
        gFifoBytesPerSecond = kBytes / seconds(Clock::now() - start);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["GB/s"] = gFifoBytesPerSecond / 1e9;
}
BENCHMARK(BM_FifoThroughput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MemcpyAnchor(benchmark::State& state) {
    constexpr long kBytes = 256L * 1024 * 1024;
    std::vector<unsigned char> ring(256 * 1024, 0x5A), block(kBlock);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::size_t at = 0;
        for (long moved = 0; moved < kBytes; moved += kBlock) {
            std::memcpy(ring.data() + at, block.data(), kBlock); // in, as a put
            std::memcpy(block.data(), ring.data() + at, kBlock); // out, as a get
            benchmark::ClobberMemory();
            at = (at + kBlock) % ring.size();
        }
        gMemcpyBytesPerSecond = kBytes / seconds(Clock::now() - start);
    }
    state.counters["GB/s"] = gMemcpyBytesPerSecond / 1e9;
}
BENCHMARK(BM_MemcpyAnchor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SerialRoundTrip(benchmark::State& state) {
    PseudoTerminal pty;
    CSerialPort port(pty.path().c_str());
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        unsigned char buffer[256];
        while (!stop) {
            pollfd p{pty.masterFd(), POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            const ssize_t n = read(pty.masterFd(), buffer, sizeof buffer);
            if (n > 0 && write(pty.masterFd(), buffer, static_cast<std::size_t>(n)) < 0)
                break;
        }
    });
    unsigned char message[10] = {'P', 'O', 'S', '?', ' ', '1', '2', '3', '4', '\r'};
    unsigned char reply[10];
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        port.WriteBlock(message, 10, 0);
        const int n = port.ReadBlock(reply, 10, 1);
        times.push_back(seconds(Clock::now() - start) * 1e3);
        if (n != 10)
            state.SkipWithError("echo incomplete");
    }
    stop = true;
    echo.join();
    std::sort(times.begin(), times.end());
    gRoundTripMedianMs = times.empty() ? 0 : times[times.size() / 2];
    state.counters["median_ms"] = gRoundTripMedianMs;
}
BENCHMARK(BM_SerialRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// A serial port on a pseudo-terminal and, as its far end, a port on the master side: the line the
// transfer figures are measured on.
struct DirectLine {
    PseudoTerminal pty;
    CSerialPort a{pty.path().c_str()};
    PtyMasterPort b{pty.masterFd()};
    DirectLine() {
        a.SetEmpfangen();
        b.SetEmpfangen();
    }
};

// Two serial ports joined by the null-modem relay of the tests: two pseudo-terminals and a relay
// thread on the way, which add their latency to every acknowledgement.
struct RelayLine {
    NullModem modem;
    CSerialPort a{modem.pathA().c_str()};
    CSerialPort b{modem.pathB().c_str()};
    RelayLine() {
        a.SetEmpfangen();
        b.SetEmpfangen();
    }
};

// Throughput of one 64 KiB transfer, from the median run so that a busy machine's outliers weigh
// alike on every path.
double medianThroughput(std::vector<Clock::duration> runs) {
    if (runs.empty())
        return 0;
    std::sort(runs.begin(), runs.end());
    return kFramed / seconds(runs[runs.size() / 2]);
}

template <typename Line> void raw(benchmark::State& state, double& figure) {
    Line line;
    std::vector<unsigned char> data(kFramed, 0x33), got(kFramed);
    std::vector<Clock::duration> runs;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto reader = std::async(std::launch::async, [&] {
            int received = 0;
            while (received < kFramed && line.b.WaitForData(1, 2000) > 0)
                received += line.b.GetReceiveFifo()->Get(got.data() + received, kFramed - received);
            return received;
        });
        for (int at = 0; at < kFramed; at += kBlock)
            line.a.WriteBlock(data.data() + at, kBlock, 0);
        if (reader.get() != kFramed)
            state.SkipWithError("raw transfer incomplete");
        runs.push_back(Clock::now() - start);
    }
    figure = medianThroughput(runs);
    state.counters["MB/s"] = figure / 1e6;
}

template <typename Line> void framed(benchmark::State& state, bool acknowledged, double& figure) {
    Line line;
    using TD = TTransferData;
    TD formatA(TD::IDM_STARTBYTE, TD::FC_COUNTER, TD::DM_LENGTH_FIELD, TD::CM_CRC16, TD::BT_BLOCKTYPE, true);
    TD formatB(TD::IDM_STARTBYTE, TD::FC_COUNTER, TD::DM_LENGTH_FIELD, TD::CM_CRC16, TD::BT_BLOCKTYPE, true);
    TCommunication sender(&line.a, &formatA), receiver(&line.b, &formatB);
    std::vector<unsigned char> data(kFramed, 0x44), got(kFramed);
    std::vector<Clock::duration> runs;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto reader = std::async(std::launch::async, [&] {
            int received = 0;
            for (auto deadline = Clock::now() + std::chrono::seconds(5);
                 received < kFramed && Clock::now() < deadline;) {
                unsigned char type = 0;
                const int n =
                    receiver.ReadBlock(got.data() + received, kBlock, false, acknowledged, &type, 1);
                if (n > 0)
                    received += n;
            }
            return received;
        });
        bool sent = true;
        for (int at = 0; at < kFramed && sent; at += kBlock)
            sent = sender.WriteBlock(data.data() + at, kBlock, 1, acknowledged, 0xC0) == kBlock;
        if (reader.get() != kFramed || !sent)
            state.SkipWithError("framed transfer incomplete");
        runs.push_back(Clock::now() - start);
    }
    figure = medianThroughput(runs);
    state.counters["MB/s"] = figure / 1e6;
}

void BM_RawPseudoTerminal(benchmark::State& state) {
    raw<DirectLine>(state, gRawBytesPerSecond);
}
BENCHMARK(BM_RawPseudoTerminal)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FramedAcknowledged(benchmark::State& state) {
    framed<DirectLine>(state, true, gFramedBytesPerSecond);
}
BENCHMARK(BM_FramedAcknowledged)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FramedUnacknowledged(benchmark::State& state) {
    framed<DirectLine>(state, false, gFramedUnackedBytesPerSecond);
}
BENCHMARK(BM_FramedUnacknowledged)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawNullModem(benchmark::State& state) {
    raw<RelayLine>(state, gRelayRawBytesPerSecond);
}
BENCHMARK(BM_RawNullModem)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FramedAcknowledgedNullModem(benchmark::State& state) {
    framed<RelayLine>(state, true, gRelayFramedBytesPerSecond);
}
BENCHMARK(BM_FramedAcknowledgedNullModem)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\nSummary\n");
    std::printf("  FIFO, 4 KiB blocks, two threads: %.2f GB/s; memcpy in and out: %.2f GB/s; ratio %.3f "
                "(target at least 1 GB/s)\n",
                gFifoBytesPerSecond / 1e9, gMemcpyBytesPerSecond / 1e9,
                ratio(gFifoBytesPerSecond, gMemcpyBytesPerSecond));
    std::printf("  Serial round trip, 10 bytes, echoing far end: median %.3f ms (target below 0.2 ms); "
                "ratio to target %.2f\n",
                gRoundTripMedianMs, gRoundTripMedianMs / 0.2);
    std::printf("  Framed 64 KiB in 4 KiB frames, acknowledged: %.1f MB/s; raw pseudo-terminal: %.1f MB/s; "
                "ratio %.2f (target at least 0.5)\n",
                gFramedBytesPerSecond / 1e6, gRawBytesPerSecond / 1e6,
                ratio(gFramedBytesPerSecond, gRawBytesPerSecond));
    std::printf("  Framed 64 KiB in 4 KiB frames, unacknowledged: %.1f MB/s; ratio %.2f\n",
                gFramedUnackedBytesPerSecond / 1e6, ratio(gFramedUnackedBytesPerSecond, gRawBytesPerSecond));
    std::printf(
        "  Over the null-modem relay (two pseudo-terminals), acknowledged: %.1f MB/s; raw: %.1f MB/s; "
        "ratio %.2f\n",
        gRelayFramedBytesPerSecond / 1e6, gRelayRawBytesPerSecond / 1e6,
        ratio(gRelayFramedBytesPerSecond, gRelayRawBytesPerSecond));
    return 0;
}
