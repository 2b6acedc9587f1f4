#pragma once
// The base of tests that run drivers and axes against a controller simulator on a pseudo-terminal:
// a manual clock, a folder for key files, the simulator's settings, the line started at its first
// use, and the objects under test, which are freed before the line.
#include "platform/SerialDevice.h"
#include "services/lxexception.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace testsupport {

// A controller simulator built from its configuration, serving the far end of a pseudo-terminal
// that is COM1 for the life of the object. A family's line adds its own views of the simulator.
template <typename Sim, typename SimConfig> class SerialSimLine {
public:
    using Config = SimConfig;
    explicit SerialSimLine(Config config = {}) : sim_(std::make_unique<Sim>(std::move(config))) {
        sim_->start();
        plat::setSerialDevicePath(1, sim_->deviceName());
    }
    ~SerialSimLine() { sim_->stop(); }
    SerialSimLine(const SerialSimLine&) = delete;
    SerialSimLine& operator=(const SerialSimLine&) = delete;

    Sim& sim() { return *sim_; }
    const Sim& sim() const { return *sim_; }

private:
    std::unique_ptr<Sim> sim_;
};

// Line: a simulator serving the far end of a pseudo-terminal for the life of the object, built
// from its Line::Config.
template <typename Line> class SimulatedLineTest : public ::testing::Test {
protected:
    void TearDown() override {
        vRestart();
        lx::deleteError();
    }

    // The line, started with config at its first use.
    Line& line() {
        if (!line_)
            line_ = std::make_unique<Line>(config);
        return *line_;
    }
    // Keeps an object under test until the line stops.
    template <typename T> T& adopt(std::unique_ptr<T> object) {
        T& kept = *object;
        owned_.push_back(std::shared_ptr<T>(std::move(object)));
        return kept;
    }
    // Frees the objects under test, the last adopted first.
    void vFreeObjects() {
        while (!owned_.empty())
            owned_.pop_back();
    }
    // Frees the objects and stops the line; the next use starts a new line with config.
    void vRestart() {
        vFreeObjects();
        line_.reset();
    }

    ManualClock clock;
    TempDir dir;
    typename Line::Config config;

private:
    std::unique_ptr<Line> line_;
    std::vector<std::shared_ptr<void>> owned_;
};

} // namespace testsupport
