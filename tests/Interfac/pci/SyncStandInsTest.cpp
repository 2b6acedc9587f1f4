// The class library's synchronisation pieces: counting semaphore, event, suspended thread.
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "platform/Semaphore.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(CountingSemaphore, CountsUpToItsMaximumAndWaitsWithADeadline) {
    // Begins empty with a maximum of 3, so the first wait can only run out.
    plat::CountingSemaphore semaphore(0, 3);
    EXPECT_FALSE(semaphore.wait(10));
    EXPECT_TRUE(semaphore.release(2));
    // The count is 2 and two more would make 4, above 3, so the whole release is refused: the
    // count stays 2 and is not topped up to 3.
    EXPECT_FALSE(semaphore.release(2)) << "beyond the maximum";
    EXPECT_FALSE(semaphore.release(0));
    EXPECT_EQ(semaphore.count(), 2);
    EXPECT_TRUE(semaphore.wait(0));
    // The wait before took the count from 2 to 1. drain hands back that last one and leaves 0,
    // which is why the next wait fails.
    EXPECT_EQ(semaphore.drain(), 1);
    EXPECT_FALSE(semaphore.wait(0));
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        semaphore.release();
    });
    EXPECT_TRUE(semaphore.wait(20000));
    releaser.join();
}

TEST(Event, AutoResetLetsOneWaitThroughManualResetStaysSet) {
    plat::Event automatic;
    automatic.set();
    EXPECT_TRUE(automatic.wait(0));
    EXPECT_FALSE(automatic.wait(0));
    plat::Event manual(true);
    manual.set();
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(0));
    manual.reset();
    EXPECT_FALSE(manual.wait(10));
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        manual.set();
    });
    EXPECT_TRUE(manual.wait(20000));
    setter.join();
}

TEST(CriticalSection, OwnerMayEnterAgainOthersWait) {
    plat::CriticalSection section;
    section.Acquire();
    section.Acquire();
    // Starts as true so that the check for false passes only if the other thread's TryEnter really
    // was refused.
    bool entered = true;
    std::thread other([&] { entered = section.TryEnter(); });
    other.join();
    EXPECT_FALSE(entered);
    // Two Acquire calls need two Release calls before another thread can get in.
    section.Release();
    section.Release();
    std::thread again([&] {
        entered = section.TryEnter();
        if (entered)
            section.Release();
    });
    again.join();
    EXPECT_TRUE(entered);
}

TEST(Thread, RunsOnlyWhenStartedEndsWhenTerminatedAndKeepsItsDeadline) {
    std::atomic<int> passes{0};
    plat::Thread thread([&](const std::atomic<bool>& terminated) {
        while (!terminated) {
            ++passes;
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(passes, 0) << "created suspended";
    EXPECT_FALSE(thread.Running());
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start());
    // Start may return before the body has run. Waiting for the first pass keeps Terminate from
    // setting the flag before the loop has been entered at all.
    while (passes == 0)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(thread.Running());
    thread.Terminate();
    EXPECT_TRUE(thread.WaitFor(20000));
    EXPECT_FALSE(thread.Running());

    // A body that does not look at the flag: the wait ends at its deadline, the thread is let go.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // The flag is captured as a shared pointer by value, because the body still reads it after the
    // Thread object, and perhaps the test function, is gone.
    auto stubborn = std::make_unique<plat::Thread>([release](const std::atomic<bool>&) {
        while (!*release)
            std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(stubborn->Start());
    stubborn->Terminate();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(stubborn->WaitFor(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    // The body is still looping here, since its flag is set only afterwards, so destroying the
    // object must not wait for the body to end.
    stubborn.reset();
    *release = true;
    // Destroyed at the end of the test without Start, which must not block either.
    plat::Thread neverStarted([](const std::atomic<bool>&) {});
}

} // namespace
