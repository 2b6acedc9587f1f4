// Feeds arbitrary results of the IK 220 card library to the encoder, through the stand-in
// library and its controls: the axes present, the failure of any call the encoder makes, a latch
// that never comes, and the counter, any 64-bit pattern as a double (NaN, infinities, huge
// values). The first bytes choose the present axes, the card axis, the reset mode and the
// failures; then records of nine bytes: an operation byte and the counter. Every read must give
// the counter in hundredths of a count, truncated, or a registered error when there is none.
#include "Drovan/ik220/encIK220.h"
#include "platform/Loader.h"
#include "services/LxTime.h"
#include "services/lxexception.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

lx::ManualTickSource fuzzClock;

const char* const kUsedNames[] = {"IK220Find",    "IK220Init",      "IK220Version",  "IK220WritePar",
                                  "IK220Start",   "IK220Reset",     "IK220ResetRef", "IK220Latch",
                                  "IK220Latched", "IK220WaitLatch", "IK220Get48"};

struct StandIn {
    plat::Library library{"IK220DLL.DLL"};
    void (*reset)() = library.function<void (*)()>("ik220sim_reset");
    void (*setPresent)(std::uint32_t) = library.function<void (*)(std::uint32_t)>("ik220sim_setPresent");
    void (*setScale)(std::uint16_t,
                     double) = library.function<void (*)(std::uint16_t, double)>("ik220sim_setScale");
    void (*fail)(const char*, int) = library.function<void (*)(const char*, int)>("ik220sim_fail");
    void (*setNeverLatch)(int) = library.function<void (*)(int)>("ik220sim_setNeverLatch");
    double (*counter)(std::uint16_t) = library.function<double (*)(std::uint16_t)>("ik220sim_counter");
};

template <typename F> bool attempt(F&& operation) {
    lx::deleteError();
    try {
        operation();
        return true;
    } catch (unsigned long code) {
        if (code == 0 || code != lx::getErrorCode())
            std::abort();
        lx::deleteError();
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The stand-in of the build, unless the caller names another folder.
    setenv("LX_LIBRARY_PATH", LX_FUZZ_LIBRARY_DIR, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static StandIn sim;
    if (!sim.reset || !sim.setPresent || !sim.setScale || !sim.fail || !sim.setNeverLatch || !sim.counter)
        std::abort();
    lx::setTickSource(&fuzzClock);
    if (size < 5)
        return 0;
    sim.reset();
    sim.setPresent(static_cast<std::uint32_t>(data[0] | data[1] << 8));
    const int device = data[2] % 20 - 2; // some beyond the card's 16 axes
    // Each bit of the failure mask makes the next call of one of the functions fail.
    const std::uint32_t failures = data[3] & 0x80 ? static_cast<std::uint32_t>(data[3] << 4 | data[4]) : 0;
    for (std::size_t i = 0; i < std::size(kUsedNames); ++i)
        if (failures & (1u << i))
            sim.fail(kUsedNames[i], 1);
    TIK220Encoder encoder(nullptr, 0, 1);
    encoder.SetResetMode(data[3] & 1);
    if (!attempt([&] { encoder.SetDevice(device); }))
        return 0;
    for (std::size_t at = 5; at + 9 <= size; at += 9) {
        const std::uint8_t op = data[at];
        double counts = 0;
        std::memcpy(&counts, data + at + 1, sizeof counts);
        if (op & 1)
            sim.setScale(static_cast<std::uint16_t>(device), counts);
        sim.setNeverLatch((op & 0x0E) == 0x0E);
        if ((op & 0x70) == 0x70) {
            attempt([&] { encoder.ResetPosition(); });
            continue;
        }
        if (op & 0x80)
            sim.fail(kUsedNames[op % std::size(kUsedNames)], 1);
        long code = 0;
        const unsigned long start = lx::timeGetTime();
        const bool read = attempt([&] { code = encoder.ReadCodeIndex(); });
        if (lx::timeGetTime() - start > TIK220Encoder::kLatchTimeoutMs + 10)
            std::abort(); // a latch that never comes holds the encoder no longer than its deadline
        const double expected = std::trunc(sim.counter(static_cast<std::uint16_t>(device)) * 100);
        const bool inRange = expected >= INT32_MIN && expected <= INT32_MAX;
        if (read && (!inRange || static_cast<double>(code) != expected))
            std::abort();
        if (!read && inRange && failures == 0 && !(op & 0x80) && (op & 0x0E) != 0x0E)
            std::abort(); // nothing failed, the counter has a code: the read must give it
        for (const char* name : kUsedNames)
            sim.fail(name, 0); // a failure the read did not reach does not fall to the next
    }
    return 0;
}
