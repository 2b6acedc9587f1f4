// Fuzzes what the PCI port takes from its board, end to end: blocks the board announces to the
// running communication thread (any length in mailbox 2, any receive-area contents, failing
// transfers, a full receive FIFO), results (any identifier and length against any caller buffer)
// and execution errors (any count against any caller room), with failing mailboxes on the way.
//
// One port and one simulated board per process; a new port only when the input asks for the
// other bus layout. The firmware is told to leave the host-to-board doorbell set, so the port's
// acknowledgement of a block stays visible: each block is rung, the acknowledgement awaited (with
// a deadline), checked, and only then released. The bytes the port takes are known in advance,
// so every input checks the receive FIFO byte for byte. Input: a bus byte (bit 0: the 16-bit
// layout), then records of an operation byte, whose remainder by 3 chooses a block, a result or
// error words, and its operands (see the record functions).
#include "Interfac/pci/PciBlockLayout.h"
#include "Interfac/pci/PlxApi.h"
#include "Interfac/pci/TPCI_Port.h"
#include "platform/Loader.h"
#include "services/lxexception.h"
#include "sim/plx/PlxSimControl.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr auto kDeadline = std::chrono::seconds(10);
constexpr long long kSglChannel = 3;
constexpr std::uint32_t kBoardDoorbell = 100;
constexpr unsigned long kErrResult = 0x900000;
constexpr unsigned long kErrDma = 0xe9028007;
constexpr unsigned long kErrMailboxRead = 0xe9028008;
constexpr unsigned long kErrMailboxWrite = 0xe9028009;
constexpr unsigned long kCanary = 0xA5A5A5A5ul;

[[noreturn]] void fault(const char* what, unsigned long a = 0, unsigned long b = 0) {
    std::fprintf(stderr, "fuzz_pci_port: %s (%lu, %lu)\n", what, a, b);
    std::abort();
}

void expect(bool condition, const char* what, unsigned long a = 0, unsigned long b = 0) {
    if (!condition)
        fault(what, a, b);
}

// Waits for the condition until the deadline: a board and threads that do not get there hang.
// A condition that takes the board's lock is polled in short sleeps, so that the threads at work
// get the lock; one that does not may spin a while first.
template <typename Condition> void awaitOrFault(Condition&& done, const char* what, bool spin = false) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (done())
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start > kDeadline)
            fault(what);
        if (spin && now - start < std::chrono::microseconds(200))
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(10));
    }
}

struct StandIn {
    plat::Library library{plx::kPlxLibraryName};
    template <typename F> F bind(const char* name) {
        auto function = library.function<F>(name);
        if (!function)
            fault(name);
        return function;
    }
    plxsim::ResetFn reset = bind<plxsim::ResetFn>("plxsim_reset");
    plxsim::SetBusTypeFn setBusType = bind<plxsim::SetBusTypeFn>("plxsim_set_bus_type");
    plxsim::RegisterFn registerValue = bind<plxsim::RegisterFn>("plxsim_register");
    plxsim::MailboxFn mailbox = bind<plxsim::MailboxFn>("plxsim_mailbox");
    plxsim::SetMailboxFn setMailbox = bind<plxsim::SetMailboxFn>("plxsim_set_mailbox");
    plxsim::RingDoorbellFn ringDoorbell = bind<plxsim::RingDoorbellFn>("plxsim_ring_doorbell");
    plxsim::HoldDoorbellFn holdDoorbell = bind<plxsim::HoldDoorbellFn>("plxsim_hold_doorbell");
    plxsim::CounterFn pciDoorbell = bind<plxsim::CounterFn>("plxsim_pci_doorbell");
    plxsim::PostResultFn postResult = bind<plxsim::PostResultFn>("plxsim_post_result");
    plxsim::SetExecutionErrorsFn setExecutionErrors =
        bind<plxsim::SetExecutionErrorsFn>("plxsim_set_execution_errors");
    plxsim::FailFn fail = bind<plxsim::FailFn>("plxsim_fail");
    plxsim::WriteLocalFn writeLocal = bind<plxsim::WriteLocalFn>("plxsim_write_local");
};

// The input, read from the front; past its end it gives zeros.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool empty() const { return at >= size; }
    std::size_t left() const { return empty() ? 0 : size - at; }
    std::uint8_t byte() { return empty() ? 0 : data[at++]; }
    std::uint32_t word16() { return static_cast<std::uint32_t>(byte() | byte() << 8); }
    std::uint32_t word32() { return word16() | word16() << 16; }
    void take(std::uint8_t* out, std::size_t count) {
        const std::size_t n = std::min(count, left());
        if (n > 0)
            std::memcpy(out, data + at, n);
        at += n;
    }
};

// A call that may fail: the code it threw (the registered one), or 0.
template <typename Call> unsigned long thrownBy(Call&& call) {
    lx::deleteError();
    try {
        call();
    } catch (unsigned long code) {
        expect(code != 0 && code == lx::getErrorCode(), "thrown code is not the registered one", code,
               lx::getErrorCode());
        lx::deleteError();
        return code;
    }
    return 0;
}

class Station {
public:
    StandIn sim;

    void use(unsigned char busType) {
        if (port_ && busType_ == busType)
            return;
        if (port_) {
            expect(thrownBy([&] { port_->PCICommunicationStop(); }) == 0, "stop failed");
            port_.reset();
        } else {
            sim.reset();
        }
        // Every input writes all it reads of the board, so the board is kept: a reset costs more
        // than the rest of a switch.
        sim.setBusType(busType);
        sim.holdDoorbell(1);
        busType_ = busType;
        port_ = std::make_unique<TPCI_Port>(busType);
        expect(thrownBy([&] { port_->PCICommunicationStart(0); }) == 0, "start failed");
        expected_.clear();
    }

    const pci::BusLayout& layout() const { return pci::busLayout(busType_); }

    // Takes all the port has received: exactly the data bytes of the blocks it acknowledged.
    void drain() {
        LxFIFO& fifo = *port_->GetReceiveFifo();
        std::vector<unsigned char> got(static_cast<std::size_t>(fifo.GetCount()));
        got.resize(static_cast<std::size_t>(fifo.Get(got.data(), static_cast<int>(got.size()))));
        expect(got == expected_, "received bytes differ from the blocks", got.size(), expected_.size());
        expected_.clear();
    }

    // Operation byte: bit 7 a raw 32-bit length (else one byte), bit 6 drain the receive FIFO
    // first, bits 5-4 failing transfers before the block is read, bits 3-2 the doorbell bits.
    // Then the receive area's local bytes (zeros past the input's end).
    void block(std::uint8_t op, Reader& in) {
        const unsigned long length = op & 0x80 ? in.word32() : in.byte();
        const auto& bus = layout();
        std::vector<std::uint8_t> area(static_cast<std::size_t>(bus.receiveAreaBytes), 0);
        in.take(area.data(), area.size());
        if (op & 0x40)
            drain();
        sim.writeLocal(static_cast<std::uint32_t>(bus.receiveArea), area.data(),
                       static_cast<std::uint32_t>(area.size()));
        sim.setMailbox(2, static_cast<std::uint32_t>(length));
        const std::uint32_t doorbell = 1u + (op >> 2 & 3);
        if (length == 0) {
            // No block: the doorbell thread takes the doorbell, the port has nothing to read.
            sim.ringDoorbell(doorbell);
            awaitOrFault([&] { return sim.registerValue(kBoardDoorbell) == 0; }, "doorbell not taken");
            return;
        }
        const bool valid = pci::isValidBlockLength(length);
        const int failures = valid ? op >> 4 & 3 : 0; // a refused block is not read
        if (failures > 0)
            sim.fail("LX_PlxDmaSglTransfer", kSglChannel, failures, 0);
        const unsigned long refused = port_->ulGetRefusedLengthCount();
        const unsigned long transferErrors = port_->ulGetTransferErrorCount();
        const bool room = port_->GetReceiveFifo()->GetRestCount() > static_cast<int>(length);
        sim.ringDoorbell(doorbell);
        if (valid && !room)
            drain(); // the block waits on the board until there is room
        // The port's counts first, without the board's lock that the threads at work need.
        const int before = static_cast<int>(expected_.size());
        awaitOrFault(
            [&] {
                return valid ? port_->GetReceiveFifo()->GetCount() >= before + static_cast<int>(length)
                             : port_->ulGetRefusedLengthCount() != refused;
            },
            "block not taken", true);
        awaitOrFault([&] { return sim.pciDoorbell() != 0; }, "block not acknowledged");
        expect(sim.pciDoorbell() == 1, "acknowledgement is not doorbell 1", sim.pciDoorbell());
        expect(sim.mailbox(2) == 0, "length left in mailbox 2", sim.mailbox(2));
        expect(port_->ulGetRefusedLengthCount() - refused == (valid ? 0 : 1), "refused count", length,
               port_->ulGetRefusedLengthCount() - refused);
        expect(port_->ulGetTransferErrorCount() - transferErrors == static_cast<unsigned long>(failures),
               "transfer errors", static_cast<unsigned long>(failures),
               port_->ulGetTransferErrorCount() - transferErrors);
        if (valid)
            for (unsigned long i = 0; i < length; ++i)
                expected_.push_back(area[i * static_cast<unsigned long>(bus.stride)]);
        // The board takes the acknowledgement; the next block finds the doorbell free.
        sim.holdDoorbell(0);
        awaitOrFault([&] { return sim.pciDoorbell() == 0; }, "firmware did not take the doorbell");
        sim.holdDoorbell(1);
    }

    // Operation byte: bit 7 a raw 32-bit announced length (else 16 bits), bit 6 ask for another
    // identifier, bit 5 no buffer, bits 4-3 a failure (transfer, identifier read, length clear).
    // Then the identifier, the size offset to the length (signed byte) and the result bytes: a
    // pattern of up to 15 input bytes (its length in a byte) repeated.
    void result(std::uint8_t op, Reader& in) {
        const std::uint32_t announced = op & 0x80 ? in.word32() : in.word16();
        const std::uint32_t id = in.byte();
        const unsigned long asked = op & 0x40 ? id + 1ul : id;
        const long sizeWanted = static_cast<long>(std::min<std::uint32_t>(announced, 0x10100)) +
                                static_cast<signed char>(in.byte());
        const int size = static_cast<int>(sizeWanted);
        std::vector<std::uint8_t> pattern(in.byte() & 15);
        in.take(pattern.data(), pattern.size());
        std::vector<std::uint8_t> posted(std::min<std::uint32_t>(announced, pci::kResultDataBytes));
        for (std::size_t i = 0; i < posted.size(); ++i)
            posted[i] =
                static_cast<std::uint8_t>(pattern.empty() ? i : pattern[i % pattern.size()] + i / 256);
        sim.postResult(id, posted.data(), static_cast<std::uint32_t>(posted.size()), announced);

        // Exactly the room asked for, so that a copy past it is seen.
        std::unique_ptr<unsigned char[]> buffer;
        if (!(op & 0x20) && size > 0)
            buffer = std::make_unique<unsigned char[]>(static_cast<std::size_t>(size));
        const bool taken = announced != 0 && asked == id && announced <= pci::kResultDataBytes && buffer &&
                           static_cast<unsigned long>(size) >= announced;
        // Failures only where the call certainly gets to them: none may fall to a later call.
        const int failure = op >> 3 & 3;
        if (failure == 1 && taken)
            sim.fail("LX_PlxDmaSglTransfer", kSglChannel, 1, 0);
        if (failure == 2 && announced != 0)
            sim.fail("LX_PlxRegisterMailboxRead", 6, 1, 0);
        if (failure == 3 && taken)
            sim.fail("LX_PlxRegisterMailboxWrite", 5, 1, 0);

        int got = 0;
        const unsigned long code =
            thrownBy([&] { got = port_->iGetResultBuffer(buffer.get(), size, asked); });
        if (announced == 0) {
            expect(code == 0 && got == 0, "no result must give 0", code, static_cast<unsigned long>(got));
            return;
        }
        if (failure == 2) {
            expect(code == kErrMailboxRead, "identifier read failure", code);
        } else if (asked != id) {
            expect(code == 0 && got == 0, "another identifier must give 0", code,
                   static_cast<unsigned long>(got));
        } else if (announced > pci::kResultDataBytes) {
            expect(code == kErrResult, "result beyond the area must fail", code, announced);
        } else if (!taken) {
            expect(code == 0 && got == -1, "small buffer must give -1", code,
                   static_cast<unsigned long>(got));
        } else if (failure == 1) {
            expect(code == kErrDma, "transfer failure", code);
        } else {
            expect(std::equal(posted.begin(), posted.end(), buffer.get()), "result bytes differ");
            if (failure == 3) {
                expect(code == kErrMailboxWrite, "length clear failure", code);
            } else {
                expect(code == 0 && got == static_cast<int>(announced), "result length", code,
                       static_cast<unsigned long>(got));
                expect(sim.mailbox(5) == 0, "result not cleared", sim.mailbox(5));
                return;
            }
        }
        expect(sim.mailbox(5) == announced, "result cleared without being taken", sim.mailbox(5), announced);
    }

    // Operation byte: bit 7 a raw 32-bit error count (else 16 bits), bit 6 no buffer, bits 4-3 a
    // failure (count read, count clear). Then the caller's room (10 bits), the number of error
    // words that follow (a byte) and those words; the rest of the area holds words of their index.
    void errors(std::uint8_t op, Reader& in) {
        const std::uint32_t announced = op & 0x80 ? in.word32() : in.word16();
        const unsigned long room = in.word16() & 0x3FF;
        const std::uint32_t given = in.byte();
        std::uint32_t words[pci::kExecutionErrorWords];
        for (std::uint32_t i = 0; i < pci::kExecutionErrorWords; ++i)
            words[i] = i < given ? in.word32() : i * 0x01010101u;
        sim.setExecutionErrors(words, pci::kExecutionErrorWords, announced);
        std::vector<unsigned long> buffer(room, kCanary);
        unsigned long* target = op & 0x40 ? nullptr : buffer.data();
        const int failure = op >> 3 & 3;
        if (failure == 1)
            sim.fail("LX_PlxRegisterMailboxRead", 0, 1, 0);
        if (failure == 2)
            sim.fail("LX_PlxRegisterMailboxWrite", 0, 1, 0);

        unsigned long got = 0;
        const unsigned long code = thrownBy([&] { got = port_->ulGetExecutionError(target, room); });
        const unsigned long copied =
            failure == 1 || !target
                ? 0
                : std::min({static_cast<unsigned long>(announced), room, pci::kExecutionErrorWords});
        for (unsigned long i = 0; i < room; ++i)
            expect(buffer[i] == (i < copied ? words[i] : kCanary), "error word", i, buffer[i]);
        if (failure == 1 || failure == 2) {
            expect(code == (failure == 1 ? kErrMailboxRead : kErrMailboxWrite), "mailbox failure", code);
            expect(sim.mailbox(0) == announced, "error count cleared by a failed call", sim.mailbox(0));
        } else {
            expect(code == 0 && got == announced, "error count", code, got);
            expect(sim.mailbox(0) == 0, "error count not cleared", sim.mailbox(0));
        }
    }

    // Leaves nothing for the next input: the received bytes are checked, the mailboxes cleared,
    // and the port's note of a pending result goes with a read that finds none.
    void finish() {
        drain();
        for (std::uint32_t mailbox : {0u, 5u, 6u})
            sim.setMailbox(mailbox, 0);
        unsigned char none = 0;
        int got = -2;
        expect(thrownBy([&] { got = port_->iGetResultBuffer(&none, 1, 0); }) == 0 && got == 0,
               "no result must give 0", static_cast<unsigned long>(got));
    }

private:
    unsigned char busType_ = 0;
    std::unique_ptr<TPCI_Port> port_;
    std::vector<unsigned char> expected_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The stand-in of the build, unless the caller names another folder.
    setenv("LX_LIBRARY_PATH", LX_FUZZ_LIBRARY_DIR, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Station station;
    if (size == 0)
        return 0;
    Reader in{data, size};
    station.use(in.byte() & 1 ? 1 : 2);
    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        switch (op % 3) {
        case 0:
            station.block(op, in);
            break;
        case 1:
            station.result(op, in);
            break;
        default:
            station.errors(op, in);
            break;
        }
    }
    station.finish();
    return 0;
}
