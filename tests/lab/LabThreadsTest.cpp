// Two axes of one Isel controller and the two channels of one ISC controller, moved from two
// threads at once, as the device server's workers or two forms move them.
#include "tests/lab/LabMotion.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace {

using labtest::Outcome;

TEST(LabThreads, AxesSharingOneControllerMoveFromTwoThreadsAtOnce) {
    labtest::DrovanEnvironment drovan;
    lab::Laboratory laboratory;
    labtest::LabSets sets(laboratory, {"motors.ini"});
    ASSERT_EQ(sets.init(), "");
    // Thread 1: theta (ISC channel A) and x (Isel x); thread 2: chi (ISC channel B) and y (Isel y).
    struct Leg {
        const char* axis;
        std::array<double, 3> targets;
    };
    const std::array<std::array<Leg, 2>, 2> plans = {{
        {{{"theta", {20, -10, 35}}, {"x", {12, -8, 25}}}},
        {{{"chi", {-15, 25, 5}}, {"y", {-30, 10, -5}}}},
    }};
    std::array<std::vector<std::string>, 2> failures;
    std::array<std::thread, 2> threads;
    for (std::size_t t = 0; t < 2; ++t) {
        threads[t] = std::thread([&, t] {
            for (std::size_t round = 0; round < 3; ++round) {
                for (const Leg& leg : plans[t]) {
                    TMotor* axis = sets.axis(leg.axis);
                    const Outcome outcome =
                        labtest::moveAndWait(axis, leg.targets[round], std::chrono::seconds(60));
                    if (outcome.kind != Outcome::Reached)
                        failures[t].push_back(std::string(leg.axis) + " " + labtest::kindName(outcome.kind) +
                                              ": " + outcome.text);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(failures[0].empty()) << ::testing::PrintToString(failures[0]);
    EXPECT_TRUE(failures[1].empty()) << ::testing::PrintToString(failures[1]);
    // Where the threads left them.
    EXPECT_NEAR(sets.axis("theta")->GetPosition(), 35, 0.01);
    EXPECT_NEAR(sets.axis("chi")->GetPosition(), 5, 0.011);
    EXPECT_NEAR(sets.axis("x")->GetPosition(), 25, 0.01);
    EXPECT_NEAR(sets.axis("y")->GetPosition(), -5, 0.01);
}

} // namespace
