// A bounded soak of the whole laboratory in one process: every axis of both sets moves back and
// forth on a thread of its own, many times; the process must not grow (memory, threads, open
// descriptors, lock objects) from the end of a warm-up to the end of the run, and no move fails.
#include "tests/lab/LabMotion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

using labtest::Outcome;

struct Resources {
    long rssKiB = 0;
    long threads = 0;
    long descriptors = 0;
    long lockObjects = 0;
};

long countEntries(const std::string& folder, const std::string& prefix = "") {
    long count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

Resources measure(const std::string& space) {
    Resources r;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            r.rssKiB = std::atol(line.c_str() + 6);
    r.threads = countEntries("/proc/self/task");
    r.descriptors = countEntries("/proc/self/fd");
    r.lockObjects = countEntries("/dev/shm", "lx_lock." + space + ".");
    return r;
}

// Moves per axis: the Isel axes end each motion with a second of reading, so they move less often
// in the same time.
int movesOf(const std::string& name) {
    return name == "x" || name == "y" ? 12 : 200;
}

// Every axis of the sets back and forth by a small step from the middle of its range, each on
// a thread of its own; the failures, one text each. The two axes of the Isel controller take
// turns: the controller runs one motion at a time and refuses a second one while it runs.
std::vector<std::string> run(const std::vector<TMotor*>& axes, double share) {
    std::vector<std::string> failures;
    std::mutex mutex;
    std::mutex iselController;
    std::vector<std::thread> threads;
    for (TMotor* axis : axes) {
        threads.emplace_back([&, axis] {
            const std::string name = labtest::axisName(axis);
            const double low = labtest::middle(axis), high = name == "lift" ? 1.0 : low + 0.2;
            const int moves = std::max(2, static_cast<int>(movesOf(name) * share));
            const auto begun = std::chrono::steady_clock::now();
            for (int i = 0; i < moves; ++i) {
                std::unique_lock turn(iselController, std::defer_lock);
                if (name == "x" || name == "y")
                    turn.lock();
                const Outcome outcome =
                    labtest::moveAndWait(axis, i % 2 ? low : high, std::chrono::seconds(30));
                if (outcome.kind != Outcome::Reached) {
                    std::lock_guard lock(mutex);
                    failures.push_back(name + " move " + std::to_string(i) + ": " +
                                       labtest::kindName(outcome.kind) + " " + outcome.text);
                    return;
                }
            }
            if (share == 1.0)
                std::printf("soak: %s: %d moves in %.1f s\n", name.c_str(), moves,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        });
    }
    for (auto& thread : threads)
        thread.join();
    return failures;
}

TEST(LabSoak, ManyMovesOfEveryAxisLeaveTheProcessAsItWas) {
    labtest::DrovanEnvironment drovan;
    lab::Laboratory laboratory;
    labtest::LabSets sets(laboratory);
    ASSERT_EQ(sets.init(), "");
    const auto axes = sets.axes();
    // Warm-up: the lines, the adapter, the library and the allocator's arenas are in use.
    ASSERT_EQ(run(axes, 0.1), std::vector<std::string>{});
    const Resources before = measure(laboratory.mutexNamespace());
    const auto start = std::chrono::steady_clock::now();
    const auto failures = run(axes, 1.0);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Resources after = measure(laboratory.mutexNamespace());
    std::printf(
        "soak: %.1f s; RSS %ld -> %ld KiB, threads %ld -> %ld, descriptors %ld -> %ld, lock objects %ld -> "
        "%ld\n",
        seconds, before.rssKiB, after.rssKiB, before.threads, after.threads, before.descriptors,
        after.descriptors, before.lockObjects, after.lockObjects);
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.lockObjects, before.lockObjects);
    // The allocator may keep a few pages more; a leak per move would show as hundreds of KiB. The
    // address sanitizer holds freed memory back in its quarantine, so there memory says nothing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(after.rssKiB - before.rssKiB, 1024);
#endif
}

} // namespace
