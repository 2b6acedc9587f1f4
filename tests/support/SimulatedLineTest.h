#pragma once
// The base of tests that run drivers and axes against a controller simulator on a pseudo-terminal:
// a manual clock, a folder for key files, the simulator's settings, the line started at its first
// use, and the objects under test, which are freed before the line.
#include "services/lxexception.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace testsupport {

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
