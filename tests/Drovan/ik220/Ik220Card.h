#pragma once
// The IK 220 stand-in library as tests drive it: loaded by its system name, so the encoders under
// test share its state, with its control entry points.
#include "platform/Loader.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace ik220test {

class TCard {
public:
    TCard() : library_("IK220DLL.DLL") {
        EXPECT_TRUE(library_.isOpen()) << library_.lastErrorText();
        reset = fn<void (*)()>("ik220sim_reset");
        setPresent = fn<void (*)(std::uint32_t)>("ik220sim_setPresent");
        setScale = fn<void (*)(std::uint16_t, double)>("ik220sim_setScale");
        setReferenceMark = fn<void (*)(std::uint16_t, double)>("ik220sim_setReferenceMark");
        counter = fn<double (*)(std::uint16_t)>("ik220sim_counter");
        param = fn<std::uint32_t (*)(std::uint16_t, std::uint16_t)>("ik220sim_param");
        armed = fn<int (*)(std::uint16_t)>("ik220sim_armed");
        fail = fn<void (*)(const char*, int)>("ik220sim_fail");
        calls = fn<int (*)(const char*)>("ik220sim_calls");
        setNeverLatch = fn<void (*)(int)>("ik220sim_setNeverLatch");
        // Must come after the lookups, since reset is itself one of the pointers they fill.
        reset();
    }

    void (*reset)() = nullptr;
    void (*setPresent)(std::uint32_t) = nullptr;
    void (*setScale)(std::uint16_t, double) = nullptr;
    void (*setReferenceMark)(std::uint16_t, double) = nullptr;
    double (*counter)(std::uint16_t) = nullptr;
    std::uint32_t (*param)(std::uint16_t, std::uint16_t) = nullptr;
    int (*armed)(std::uint16_t) = nullptr;
    void (*fail)(const char*, int) = nullptr;
    int (*calls)(const char*) = nullptr;
    void (*setNeverLatch)(int) = nullptr;

private:
    // F is the complete pointer type and has to match the exported function exactly, because the
    // lookup by name checks no signature.
    template <typename F> F fn(const char* name) {
        F f = library_.function<F>(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    plat::Library library_;
};

} // namespace ik220test
