// Block exchange through the PCI port with the simulated board echoing every block: throughput
// and round-trip latency, each against a plain memory copy of the same bytes in the same run and
// against the bare exchange: the same 250-byte blocks between the same four threads with the same
// hand-offs (caller, communication thread, firmware, doorbell thread), without board or library.
#include "Interfac/pci/TPCI_Port.h"
#include "Interfac/serial/LxFIFO.h"
#include "platform/Event.h"
#include "platform/Loader.h"
#include "sim/plx/PlxSimControl.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// 4 MiB is 4194304 bytes, which is 16777 blocks of 250 and a last one of 54, so the block loops
// must cope with a short final block.
constexpr std::size_t kStreamBytes = 4 * 1024 * 1024;
constexpr int kBlock = 250;

// Each benchmark leaves its result here and main prints them once all have run. A benchmark that a
// filter leaves out keeps its 0. Where several iterations measure a throughput, the last one
// stands.
double gExchangeBytesPerSecond = 0, gMemcpyBytesPerSecond = 0, gRoundTripMedianUs = 0, gRoundTripP99Us = 0,
       gBlockCopyUs = 0, gBareBytesPerSecond = 0, gBareRoundTripMedianUs = 0, gBareRoundTripP99Us = 0;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The stand-in library with an echoing firmware; one port for all runs.
struct Setup {
    // Declared before the port so that it is destroyed after it: the library object outlives the
    // port that works against it.
    plat::Library library;
    TPCI_Port port;
    Setup() {
        // The search path must be set before the library is opened, and the firmware must be reset
        // and echoing before the communication starts, or the first blocks would meet a board that
        // does not answer.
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
        // Asks for at most 4096 bytes at a time, so the 5000 limit applies to each portion and not
        // to the whole stream. The 4 MiB stream takes 1024 such waits, a single block one wait for
        // 250.
        const int want = static_cast<int>(std::min<std::size_t>(count - done, 4096));
        if (port.WaitForData(want, 5000) == 0)
            return false;
        done += static_cast<std::size_t>(port.GetReceiveFifo()->Get(buffer + done, want));
    }
    return true;
}

// The bare exchange. The caller puts a block into the send FIFO and sets the communication
// thread's event; that thread copies it into the board area and rings the doorbell (a variable
// under the board's lock and its condition variable); the firmware thread takes it, echoes it
// into the receive area and raises the interrupt (an event descriptor); the doorbell thread,
// woken by poll, notes the length and sets the communication thread's event; that thread copies
// the block into the receive FIFO, which wakes the caller, and rings the acknowledgement doorbell,
// after which the firmware may send the next block. One block in each direction at a time, as on
// the board.
class TBareExchange {
public:
    TBareExchange()
        : sendFifo_(TPCI_Port::kCapacity), receiveFifo_(TPCI_Port::kCapacity),
          interrupt_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          stopFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        // The threads start in the constructor body, when the FIFOs, the descriptors and the flags
        // they use are already initialised.
        firmware_ = std::thread([this] { vFirmware(); });
        doorbell_ = std::thread([this] { vDoorbell(); });
        communication_ = std::thread([this] { vCommunication(); });
    }
    ~TBareExchange() {
        // stop_ is set before the wake-ups, so that each thread finds it true when it wakes.
        // Notifying under the lock matters for the firmware thread: it holds the lock from its
        // check of stop_ until it waits, so the notification cannot fall in between.
        stop_ = true;
        {
            std::lock_guard lock(board_);
            boardChanged_.notify_all();
        }
        const std::uint64_t one = 1;
        // A failed write needs no handling: the poll in vDoorbell returns after 100 ms at the
        // latest and the loop then sees stop_.
        if (write(stopFd_, &one, sizeof one) < 0) {
        }
        wake_.set();
        communication_.join();
        doorbell_.join();
        firmware_.join();
        // Closed only after the joins, because the doorbell thread polls both descriptors and the
        // firmware thread writes to the interrupt.
        close(interrupt_);
        close(stopFd_);
    }
    int WriteBlock(unsigned char* data, int count) {
        // A block is taken whole or not at all, and one byte more than its size must be free: 1000
        // bytes need a rest of at least 1001. A caller that waits for room has to use the same
        // strict comparison.
        if (sendFifo_.GetRestCount() <= count)
            return 0;
        const int stored = sendFifo_.Put(data, count);
        wake_.set();
        return stored;
    }
    LxFIFO& sendFifo() { return sendFifo_; }
    LxFIFO& receiveFifo() { return receiveFifo_; }

private:
    // Rings the host-to-board doorbell once the board has taken the last one.
    void vRing(unsigned long value) {
        // The doorbell holds one value, and 0 means that the board has taken it. An
        // acknowledgement rung right after a block of 250 therefore waits here until the firmware
        // has cleared the 250. When stopping, the wait is given up.
        std::unique_lock lock(board_);
        boardChanged_.wait(lock, [&] { return doorbellToBoard_ == 0 || stop_; });
        doorbellToBoard_ = value;
        boardChanged_.notify_all();
    }
    void vCommunication() {
        unsigned char block[kBlock];
        unsigned long pending = 0;
        bool ackPending = false;
        while (!stop_) {
            // With bytes left to send there is no sleep between blocks. Otherwise the short
            // timeout also retries a block held back for lack of room, since the caller sets no
            // event when it empties the receive FIFO.
            wake_.wait(sendFifo_.GetCount() > 0 ? 0 : 1);
            if (sendFifo_.GetCount() > 0) {
                const int n = std::min(sendFifo_.GetCount(), kBlock);
                for (int i = 0; i < n; ++i)
                    block[i] = sendFifo_.Snoop(i);
                {
                    std::unique_lock lock(board_);
                    // The firmware clears the doorbell after copying the send area, so a zero
                    // doorbell means that the area may be overwritten. sendFlag_ is set here and
                    // the length is rung later by vRing. No acknowledgement can slip in between,
                    // because this thread is the only one that rings; otherwise the firmware would
                    // take the acknowledgement value for a length.
                    boardChanged_.wait(lock, [&] { return doorbellToBoard_ == 0 || stop_; });
                    std::memcpy(sendArea_, block, static_cast<std::size_t>(n));
                    sendFlag_ = true;
                }
                sendFifo_.Get(nullptr, n);
                vRing(static_cast<unsigned long>(n));
            }
            // Taking the length also clears it, so a block is handled once. pending survives the
            // rounds in which the FIFO has no room, and meanwhile no new length arrives because
            // the firmware waits for the acknowledgement.
            if (pending == 0)
                pending = length_.exchange(0);
            // Without room in the receive FIFO the block waits on the board, as on the port.
            if (pending != 0 && receiveFifo_.GetRestCount() > static_cast<int>(pending)) {
                {
                    std::lock_guard lock(board_);
                    std::memcpy(block, receiveArea_, pending);
                }
                // Filling the FIFO happens outside the board's lock, from the local copy, so the
                // firmware is not held up by it. The acknowledgement follows only after the copy,
                // as it lets the firmware overwrite the receive area.
                receiveFifo_.Put(block, static_cast<int>(pending));
                pending = 0;
                ackPending = true;
            }
            if (ackPending) {
                vRing(kAcknowledge);
                ackPending = false;
            }
        }
    }
    void vFirmware() {
        std::unique_lock lock(board_);
        // Echoes wait here until the receive area is free, so the firmware can take a new block
        // while an earlier echo is unacknowledged. If it refused, the communication thread would
        // wait for the doorbell and never reach the acknowledgement that the firmware needs.
        std::vector<std::vector<unsigned char>> toHost;
        bool receiveAreaFree = true;
        while (!stop_) {
            if (doorbellToBoard_ != 0) {
                // The flag, not the value, tells the two doorbells apart: 250 with the flag set is
                // a block of 250 bytes, and a ring with the flag clear frees the receive area.
                if (sendFlag_) {
                    toHost.emplace_back(sendArea_, sendArea_ + doorbellToBoard_);
                    sendFlag_ = false;
                } else {
                    receiveAreaFree = true;
                }
                doorbellToBoard_ = 0;
                boardChanged_.notify_all();
                continue;
            }
            // One echo is under way at a time. Data and length are in place before the interrupt
            // is raised, and the lock is still held, so the doorbell thread cannot read the length
            // too early.
            if (receiveAreaFree && !toHost.empty()) {
                std::memcpy(receiveArea_, toHost.front().data(), toHost.front().size());
                boardLength_ = static_cast<unsigned long>(toHost.front().size());
                toHost.erase(toHost.begin());
                receiveAreaFree = false;
                const std::uint64_t one = 1;
                if (write(interrupt_, &one, sizeof one) < 0)
                    return;
                continue;
            }
            // Needs no condition of its own: the loop checks the doorbell and the queue again
            // after each wake-up, and the lock is held from those checks until the wait begins.
            boardChanged_.wait(lock);
        }
    }
    void vDoorbell() {
        while (!stop_) {
            pollfd entries[2] = {{interrupt_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            // The stop descriptor is never read, so it stays readable once written; the loop then
            // ends through stop_.
            if (poll(entries, 2, 100) <= 0 || entries[1].revents != 0)
                continue;
            std::uint64_t value;
            // Reading an event descriptor yields its 8-byte count and resets it to zero, so that
            // the next poll waits for a new interrupt.
            if (read(interrupt_, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
                continue;
            {
                std::lock_guard lock(board_);
                // Stored before the event is set, so that the communication thread finds the
                // length when it wakes.
                length_.store(boardLength_);
            }
            wake_.set();
        }
    }

    // Must differ from 0, which stands for a free doorbell, and lies outside the block lengths of
    // 1 to 250.
    static constexpr unsigned long kAcknowledge = 0x80000000UL;
    LxFIFO sendFifo_, receiveFifo_;
    plat::Event wake_;
    std::mutex board_;
    std::condition_variable boardChanged_;
    // board_ guards this value, the flag, both areas and boardLength_. length_ is atomic because
    // the communication thread takes it without the lock.
    unsigned long doorbellToBoard_ = 0;
    bool sendFlag_ = false;
    unsigned char sendArea_[kBlock] = {};
    unsigned char receiveArea_[kBlock] = {};
    unsigned long boardLength_ = 0;
    std::atomic<unsigned long> length_{0};
    int interrupt_, stopFd_;
    std::atomic<bool> stop_{false};
    std::thread firmware_, doorbell_, communication_;
};

// The throughput and round-trip runs share this one exchange, so each must take back exactly as
// many bytes as it sent, or the next run would start with the remainder.
TBareExchange& bare() {
    static TBareExchange instance;
    return instance;
}

// Counterpart of receive for the bare exchange, with the same portions of 4096 and a new 5 s
// deadline for each, so that both sides are measured with equal reading.
bool bareReceive(unsigned char* buffer, std::size_t count) {
    LxFIFO& fifo = bare().receiveFifo();
    std::size_t done = 0;
    while (done < count) {
        const int want = static_cast<int>(std::min<std::size_t>(count - done, 4096));
        if (!fifo.waitUntil([&] { return fifo.GetCount() >= want; },
                            Clock::now() + std::chrono::milliseconds(5000)))
            return false;
        done += static_cast<std::size_t>(fifo.Get(buffer + done, want));
    }
    return true;
}

void BM_PciExchangeThroughput(benchmark::State& state) {
    TPCI_Port& port = setup().port;
    std::vector<unsigned char> out(kStreamBytes), in(kStreamBytes);
    // The pattern repeats every 256 bytes, not every 250, so neighbouring blocks differ: the same
    // place in the next block is higher by 70 (250 * 31 modulo 256). Two swapped neighbours thus
    // show up in the comparison.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(i * 31 + 7);
    for (auto _ : state) {
        const auto start = Clock::now();
        // Sending runs beside the receiving, since without a reader the receive FIFO fills and the
        // echoes stay on the board.
        std::thread sender([&] {
            for (std::size_t done = 0; done < out.size();) {
                const int count = static_cast<int>(std::min<std::size_t>(1000, out.size() - done));
                // Only a result equal to count advances done; otherwise the same portion is
                // offered again after a wait for room of at most 10 ms. The stream makes 4194
                // portions of 1000 bytes and one of 304.
                if (port.WriteBlock(out.data() + done, count, 0) == count)
                    done += static_cast<std::size_t>(count);
                else
                    port.GetSendFifo()->waitUntil([&] { return port.GetSendFifo()->GetRestCount() > count; },
                                                  Clock::now() + std::chrono::milliseconds(10));
            }
        });
        const bool complete = receive(port, in.data(), in.size());
        sender.join();
        // The time is taken before the buffers are compared, so the comparison does not lower the
        // MB/s figure, though it is part of the iteration time that the benchmark library reports.
        gExchangeBytesPerSecond = static_cast<double>(kStreamBytes) / seconds(Clock::now() - start);
        if (!complete || in != out)
            state.SkipWithError("echo incomplete or changed");
    }
    state.counters["MB/s"] = gExchangeBytesPerSecond / 1e6;
}
BENCHMARK(BM_PciExchangeThroughput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BareExchangeThroughput(benchmark::State& state) {
    TBareExchange& exchange = bare();
    std::vector<unsigned char> out(kStreamBytes), in(kStreamBytes);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(i * 31 + 7);
    for (auto _ : state) {
        const auto start = Clock::now();
        // Portions, retry and wait are the same as in BM_PciExchangeThroughput; the ratio in the
        // summary means something only while the two stay alike.
        std::thread sender([&] {
            for (std::size_t done = 0; done < out.size();) {
                const int count = static_cast<int>(std::min<std::size_t>(1000, out.size() - done));
                if (exchange.WriteBlock(out.data() + done, count) == count)
                    done += static_cast<std::size_t>(count);
                else
                    exchange.sendFifo().waitUntil([&] { return exchange.sendFifo().GetRestCount() > count; },
                                                  Clock::now() + std::chrono::milliseconds(10));
            }
        });
        const bool complete = bareReceive(in.data(), in.size());
        sender.join();
        gBareBytesPerSecond = static_cast<double>(kStreamBytes) / seconds(Clock::now() - start);
        if (!complete || in != out)
            state.SkipWithError("echo incomplete or changed");
    }
    state.counters["MB/s"] = gBareBytesPerSecond / 1e6;
}
BENCHMARK(BM_BareExchangeThroughput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BareRoundTrip(benchmark::State& state) {
    TBareExchange& exchange = bare();
    unsigned char out[kBlock], in[kBlock];
    for (int i = 0; i < kBlock; ++i)
        out[i] = static_cast<unsigned char>(i);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        exchange.WriteBlock(out, kBlock);
        const bool complete = bareReceive(in, kBlock);
        // The clock is read before the result is stored and checked, so neither counts towards the
        // round trip. Only one block is under way at a time, which makes this latency and not
        // throughput.
        times.push_back(seconds(Clock::now() - start) * 1e6);
        if (!complete || std::memcmp(in, out, kBlock) != 0)
            state.SkipWithError("echo incomplete or changed");
    }
    std::sort(times.begin(), times.end());
    // With 5000 sorted times the median is at index 2500 and the 99th percentile at index 4950,
    // with 49 times after it. The check for an empty list avoids reading an element that is not
    // there.
    gBareRoundTripMedianUs = times.empty() ? 0 : times[times.size() / 2];
    gBareRoundTripP99Us = times.empty() ? 0 : times[times.size() * 99 / 100];
    state.counters["median_us"] = gBareRoundTripMedianUs;
}
BENCHMARK(BM_BareRoundTrip)->Iterations(5000)->Unit(benchmark::kMicrosecond);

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
        // Each byte is copied twice but counted once, just as the exchange counts a byte once for
        // its way out and back.
        gMemcpyBytesPerSecond = static_cast<double>(kStreamBytes) / seconds(Clock::now() - start);
    }
    state.counters["MB/s"] = gMemcpyBytesPerSecond / 1e6;
}
BENCHMARK(BM_MemcpyAnchor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PciRoundTrip(benchmark::State& state) {
    // Fetching the port before the loop keeps the start of the communication out of the measured
    // times.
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
    // One pair of copies is too short to time singly, so the clock runs over the whole loop and
    // the time is divided by the iterations: 0.02 s for 1000000 rounds gives 0.02 us.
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
    // Gives 0 instead of dividing by zero when the benchmark behind b did not run.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\nSummary\n");
    // In this line a ratio below 1 means that the port moves fewer bytes per second; in the
    // round-trip line below, a ratio above 1 means that the port takes longer.
    std::printf(
        "  PCI port echo, 4 MiB in 250-byte blocks: %.1f MB/s; bare exchange of the same blocks: %.1f MB/s; "
        "ratio to the bare exchange %.2f; memcpy of the same blocks out and back: %.1f MB/s; ratio %.4f\n",
        gExchangeBytesPerSecond / 1e6, gBareBytesPerSecond / 1e6,
        ratio(gExchangeBytesPerSecond, gBareBytesPerSecond), gMemcpyBytesPerSecond / 1e6,
        ratio(gExchangeBytesPerSecond, gMemcpyBytesPerSecond));
    std::printf(
        "  PCI port round trip, one 250-byte block: median %.1f us, 99th percentile %.1f us; bare exchange "
        "median %.1f us, 99th percentile %.1f us; ratio to the bare exchange %.2f; memcpy out and back "
        "%.3f us; ratio %.0f\n",
        gRoundTripMedianUs, gRoundTripP99Us, gBareRoundTripMedianUs, gBareRoundTripP99Us,
        ratio(gRoundTripMedianUs, gBareRoundTripMedianUs), gBlockCopyUs,
        ratio(gRoundTripMedianUs, gBlockCopyUs));
    // The port and the bare exchange, if they were used, are shut down after this return, when
    // their static objects are destroyed.
    return 0;
}
