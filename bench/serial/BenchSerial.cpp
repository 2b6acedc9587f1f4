// Serial and block transfer figures: FIFO throughput against memcpy, serial round trip over a
// pseudo-terminal, framed transfer against raw pseudo-terminal throughput. A summary with the
// ratios follows the benchmark table.
#include "Interfac/serial/CSerialPort.h"
#include "Interfac/serial/LxFIFO.h"
#include "Interfac/serial/TCommunication.h"
#include "NullModem.h"
#include "PseudoTerminal.h"
#include "PtyMasterPort.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Size of each FIFO, memcpy and raw write block, and the frame size framed() uses unless it is
// given another.
constexpr int kBlock = 4096;
// Payload of one timed transfer: 65536 bytes, which is 16 blocks of kBlock. The frame sizes 2048,
// 4096 and 8192 divide it exactly, so the loops that advance by a whole frame end on this total
// and stay inside buffers of this size.
constexpr int kFramed = 64 * 1024;

// The benchmarks leave their results here and main reads them once all have run. A figure still at
// 0 means its benchmark did not run, for instance because a command line filter excluded it.
double gFifoBytesPerSecond = 0, gMemcpyBytesPerSecond = 0, gRoundTripMedianMs = 0, gRawBytesPerSecond = 0,
       gFramedUnackedBytesPerSecond = 0, gRelayRawBytesPerSecond = 0, gRelayFramedBytesPerSecond = 0;
// Acknowledged transfer by frame size (2, 4 and 8 KiB): through the framed exchange, and as the bare
// exchange of the same bytes with plain system calls (the floor the line itself sets).
std::map<int, double> gFramedBytesPerSecond, gBareBytesPerSecond;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A producer thread and this thread pass 256 MiB through one FIFO of 256 KiB. Each iteration
// overwrites the global, so the summary shows the last one. The clock also covers starting and
// joining the producer.
void BM_FifoThroughput(benchmark::State& state) {
    constexpr long kBytes = 256L * 1024 * 1024;
    LxFIFO fifo(256 * 1024);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::thread producer([&] {
            std::vector<unsigned char> block(kBlock, 0x5A);
            for (long sent = 0; sent < kBytes;) {
                // The producer goes on only when more than one block is free. It is the only
                // writer and the reader only makes room, so the space seen here cannot shrink
                // before the Put below.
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
            // Get may return less than a block, so the loop counts the bytes actually received. On
            // an empty FIFO it returns 0 and the thread yields its time slice instead of spinning.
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
// Real time is needed because half of the work runs on the producer thread, which the CPU time of
// this thread does not include.
BENCHMARK(BM_FifoThroughput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same 256 MiB in the same block size, copied in and out on one thread without any
// synchronisation. As with the FIFO, a byte counts once although it is copied twice, so the two
// figures can be divided by each other.
void BM_MemcpyAnchor(benchmark::State& state) {
    constexpr long kBytes = 256L * 1024 * 1024;
    std::vector<unsigned char> ring(256 * 1024, 0x5A), block(kBlock);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::size_t at = 0;
        for (long moved = 0; moved < kBytes; moved += kBlock) {
            std::memcpy(ring.data() + at, block.data(), kBlock); // in, as a put
            std::memcpy(block.data(), ring.data() + at, kBlock); // out, as a get
            // Makes the compiler treat memory as read and changed here, so it cannot drop the
            // copies whose results nobody uses.
            benchmark::ClobberMemory();
            // Steps through the ring as the FIFO would: 256 KiB hold 64 blocks, so the offset is
            // back at 0 after 64 steps.
            at = (at + kBlock) % ring.size();
        }
        gMemcpyBytesPerSecond = kBytes / seconds(Clock::now() - start);
    }
    state.counters["GB/s"] = gMemcpyBytesPerSecond / 1e9;
}
BENCHMARK(BM_MemcpyAnchor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Measures from the start of the write until all ten bytes have come back from a thread that
// echoes on the master side. Every trip is timed on its own, as the summary needs the median
// rather than the mean.
void BM_SerialRoundTrip(benchmark::State& state) {
    PseudoTerminal pty;
    CSerialPort port(pty.path().c_str());
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        unsigned char buffer[256];
        while (!stop) {
            pollfd p{pty.masterFd(), POLLIN, 0};
            // The 10 ms limit lets the thread look at the stop flag again when the line is quiet.
            // Without it the join after the loop could wait forever.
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
    // The echo thread uses the descriptor and the flag of this function, so it must be stopped and
    // joined before either goes out of scope.
    stop = true;
    echo.join();
    std::sort(times.begin(), times.end());
    // With 2000 sorted times this picks index 1000, the upper of the two middle values.
    gRoundTripMedianMs = times.empty() ? 0 : times[times.size() / 2];
    state.counters["median_ms"] = gRoundTripMedianMs;
}
BENCHMARK(BM_SerialRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// A serial port on a pseudo-terminal and, as its far end, a port on the master side: the line the
// transfer figures are measured on.
struct DirectLine {
    // Must stay the first member: both ports take their path or descriptor from it while they are
    // constructed, and as members are destroyed in reverse order it also outlives them.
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
    // Declared first for the same reason as in DirectLine: the ports need its paths when they are
    // constructed and are destroyed before it.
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
    // For 50 runs this is index 25 of the sorted durations. A median of 2 ms, for example, gives
    // 65536 / 0.002, about 32.8 MB/s.
    return kFramed / seconds(runs[runs.size() / 2]);
}

// Sends 64 KiB from port a to port b without framing and stores the median throughput in `figure`.
// Line supplies the two ports, so the same code measures the direct line and the relay.
template <typename Line> void raw(benchmark::State& state, double& figure) {
    Line line;
    std::vector<unsigned char> data(kFramed, 0x33), got(kFramed);
    std::vector<Clock::duration> runs;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The reader starts before the first write and empties the receive FIFO while the sender
        // is still writing, so the transfer does not depend on 64 KiB fitting into the buffers on
        // the way.
        auto reader = std::async(std::launch::async, [&] {
            int received = 0;
            // Two seconds without data end the loop, so lost bytes lead to a short count and an
            // error below instead of a hang. The count passed to Get shrinks with what has
            // arrived, which keeps it within the buffer.
            while (received < kFramed && line.b.WaitForData(1, 2000) > 0)
                received += line.b.GetReceiveFifo()->Get(got.data() + received, kFramed - received);
            return received;
        });
        for (int at = 0; at < kFramed; at += kBlock)
            line.a.WriteBlock(data.data() + at, kBlock, 0);
        // get() waits for the reader, so the duration recorded below runs until the last byte has
        // been received, not just written.
        if (reader.get() != kFramed)
            state.SkipWithError("raw transfer incomplete");
        runs.push_back(Clock::now() - start);
    }
    figure = medianThroughput(runs);
    state.counters["MB/s"] = figure / 1e6;
}

// The counterpart of raw() through two TCommunication objects, one for each port. `frame` must
// divide 64 KiB, because sender and reader both work in whole frames.
template <typename Line>
void framed(benchmark::State& state, bool acknowledged, double& figure, int frame = kBlock) {
    Line line;
    using TD = TTransferData;
    // Each end has its own format object, and both must be built with the same settings so that
    // the receiver can parse what the sender frames.
    TD formatA(TD::IDM_STARTBYTE, TD::FC_COUNTER, TD::DM_LENGTH_FIELD, TD::CM_CRC16, TD::BT_BLOCKTYPE, true);
    TD formatB(TD::IDM_STARTBYTE, TD::FC_COUNTER, TD::DM_LENGTH_FIELD, TD::CM_CRC16, TD::BT_BLOCKTYPE, true);
    TCommunication sender(&line.a, &formatA), receiver(&line.b, &formatB);
    std::vector<unsigned char> data(kFramed, 0x44), got(kFramed);
    std::vector<Clock::duration> runs;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto reader = std::async(std::launch::async, [&] {
            int received = 0;
            // A read that yields nothing is simply tried again, so this deadline of five seconds
            // is what ends the loop when frames stay away.
            for (auto deadline = Clock::now() + std::chrono::seconds(5);
                 received < kFramed && Clock::now() < deadline;) {
                unsigned char type = 0;
                const int n = receiver.ReadBlock(got.data() + received, frame, false, acknowledged, &type, 1);
                if (n > 0)
                    received += n;
            }
            return received;
        });
        bool sent = true;
        // Stops at the first frame that is not reported as sent in full. The reader then runs into
        // its deadline, and the run is marked as failed.
        for (int at = 0; at < kFramed && sent; at += frame)
            sent = sender.WriteBlock(data.data() + at, frame, 1, acknowledged, 0xC0) == frame;
        // reader.get() stands first so that it is evaluated even when sending failed; the reader
        // is then finished before the next iteration reuses the buffer.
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
    const int frame = static_cast<int>(state.range(0));
    // Indexing creates the map entry for this frame size, and framed() fills it by reference. The
    // summary therefore has a line only for sizes that were run.
    framed<DirectLine>(state, true, gFramedBytesPerSecond[frame], frame);
}
BENCHMARK(BM_FramedAcknowledged)
    ->Arg(2048)
    ->Arg(4096)
    ->Arg(8192)
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same bytes and acknowledgements with plain reads and writes on the pseudo-terminal: one
// frame-sized write, the far end reads it whole and answers with the 7 bytes of an acknowledgement.
void BM_BareAcknowledged(benchmark::State& state) {
    const int frame = static_cast<int>(state.range(0));
    // The line carries 4105 bytes for a frame of 4096, but the throughput below counts only the
    // payload, as framed() does.
    const int wire = frame + 9; // header and check of the framed exchange
    constexpr int kAck = 7;
    PseudoTerminal pty;
    CSerialPort near(pty.path().c_str());
    const int farFd = pty.masterFd();
    const int nearFd = pty.deviceFd();
    // Collects exactly `count` bytes, however the line splits them up, and gives up after two
    // seconds of silence.
    auto readAll = [](int fd, unsigned char* into, int count) {
        for (int got = 0; got < count;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                return false;
            const ssize_t n = read(fd, into + got, static_cast<std::size_t>(count - got));
            if (n > 0)
                got += static_cast<int>(n);
        }
        return true;
    };
    const int frames = kFramed / frame;
    std::vector<unsigned char> data(static_cast<std::size_t>(wire), 0x44),
        got(static_cast<std::size_t>(wire));
    std::vector<Clock::duration> runs;
    for (auto _ : state) {
        // Started before the clock is read and joined after the duration is stored, so unlike in
        // raw() and framed() neither step is part of the call sequence being timed.
        std::thread farEnd([&] {
            unsigned char ack[kAck] = {0x66, 0xC6, 0, 0xFF, 3, 0, 1};
            for (int f = 0; f < frames && readAll(farFd, got.data(), wire); ++f)
                if (write(farFd, ack, kAck) != kAck)
                    break;
        });
        const auto start = Clock::now();
        bool ok = true;
        for (int f = 0; f < frames && ok; ++f) {
            unsigned char ack[kAck];
            // The next frame goes out only after the 7 answer bytes are in, so one frame at most
            // is under way. Only their number is checked, not their content.
            ok = write(nearFd, data.data(), data.size()) == wire && readAll(nearFd, ack, kAck);
        }
        runs.push_back(Clock::now() - start);
        farEnd.join();
        if (!ok)
            state.SkipWithError("bare exchange incomplete");
    }
    // The median assumes a full 64 KiB, and the factor corrects for a frame size that does not
    // divide it. For 2048 it is 32 * 2048 / 65536 = 1; a size of 3000 would give 21 * 3000 /
    // 65536, about 0.96.
    gBareBytesPerSecond[frame] = medianThroughput(runs) * (static_cast<double>(frames) * frame / kFramed);
    state.counters["MB/s"] = gBareBytesPerSecond[frame] / 1e6;
}
BENCHMARK(BM_BareAcknowledged)
    ->Arg(2048)
    ->Arg(4096)
    ->Arg(8192)
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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

// The summary must come after RunSpecifiedBenchmarks, which fills the figures. Initialize comes
// first, since it takes the benchmark options out of the arguments.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Returns 0 when the divisor is 0, so a benchmark that was left out shows as a ratio of 0
    // rather than infinity or NaN.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\nSummary\n");
    std::printf("  FIFO, 4 KiB blocks, two threads: %.2f GB/s; memcpy in and out: %.2f GB/s; ratio %.3f "
                "(target at least 1 GB/s)\n",
                gFifoBytesPerSecond / 1e9, gMemcpyBytesPerSecond / 1e9,
                ratio(gFifoBytesPerSecond, gMemcpyBytesPerSecond));
    // Here a smaller ratio is better: a median of 0.1 ms gives 0.50, and values below 1 meet the
    // target.
    std::printf("  Serial round trip, 10 bytes, echoing far end: median %.3f ms (target below 0.2 ms); "
                "ratio to target %.2f\n",
                gRoundTripMedianMs, gRoundTripMedianMs / 0.2);
    std::printf("  Raw pseudo-terminal: %.1f MB/s\n", gRawBytesPerSecond / 1e6);
    // The map yields the frame sizes in ascending order. If the bare exchange was not run for a
    // size, indexing its map adds a 0, which is printed as such.
    for (const auto& [frame, figure] : gFramedBytesPerSecond)
        std::printf(
            "  Framed 64 KiB in %d-byte frames, acknowledged: %.1f MB/s; ratio to raw %.2f (target at "
            "least 0.45 with 4 KiB); bare exchange of the same bytes: %.1f MB/s, ratio to raw %.2f\n",
            frame, figure / 1e6, ratio(figure, gRawBytesPerSecond), gBareBytesPerSecond[frame] / 1e6,
            ratio(gBareBytesPerSecond[frame], gRawBytesPerSecond));
    std::printf("  Framed 64 KiB in 4 KiB frames, unacknowledged: %.1f MB/s; ratio %.2f\n",
                gFramedUnackedBytesPerSecond / 1e6, ratio(gFramedUnackedBytesPerSecond, gRawBytesPerSecond));
    // The ratio is taken against the raw figure of the relay, not of the direct line, so it shows
    // the cost of framing and acknowledging on that path alone.
    std::printf(
        "  Over the null-modem relay (two pseudo-terminals), acknowledged: %.1f MB/s; raw: %.1f MB/s; "
        "ratio %.2f\n",
        gRelayFramedBytesPerSecond / 1e6, gRelayRawBytesPerSecond / 1e6,
        ratio(gRelayFramedBytesPerSecond, gRelayRawBytesPerSecond));
    return 0;
}
