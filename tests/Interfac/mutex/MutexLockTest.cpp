#include "Interfac/TMutexLock.h"
#include "platform/NamedMutex.h"
#include "services/lxexception.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Each test uses names of its own and removes them from the system afterwards.
class MutexLockTest : public ::testing::Test {
protected:
    std::string name(const char* suffix) {
        std::string n = "lx_test_" + std::to_string(getpid()) + "_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + suffix;
        names_.push_back(n);
        return n;
    }
    void TearDown() override {
        for (const auto& n : names_)
            plat::NamedMutex::removeName(n);
        lx::deleteError();
    }

    // Runs Lock(ms) on a thread of its own (a second owner) and returns the error text, or "".
    static std::string lockFromOtherThread(const std::string& n, int ms) {
        std::string result;
        std::thread([&] {
            TMutexLock other(n.c_str());
            try {
                other.Lock(ms);
                other.Release();
            } catch (unsigned long code) {
                result = lx::errorMessage();
                EXPECT_EQ(code, lx::kErrMutex);
            }
        }).join();
        return result;
    }

private:
    std::vector<std::string> names_;
};

// The thread sanitizer does not follow ownership handed on by an owner that died holding a robust
// mutex: it reports the next owner's release as a release of a mutex it does not hold.
#ifdef LX_TSAN
#define SKIP_UNDER_THREAD_SANITIZER()                                                                        \
    GTEST_SKIP() << "abandoned robust mutexes are not modelled by the thread sanitizer"
#else
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

TEST_F(MutexLockTest, SecondThreadTimesOutWhileTheFirstHoldsIt) {
    const std::string n = name("a");
    TMutexLock first(n.c_str());
    first.Lock(1000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lockFromOtherThread(n, 100), "Mutex lock timeout");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    first.Release();
    EXPECT_EQ(lockFromOtherThread(n, 100), "");
}

TEST_F(MutexLockTest, OwnerLocksRecursivelyAndNeedsOneReleasePerLock) {
    const std::string n = name("a");
    TMutexLock lock(n.c_str());
    TMutexLock sameNameSameThread(n.c_str());
    lock.Lock(100);
    lock.Lock(100);
    sameNameSameThread.Lock(0);
    sameNameSameThread.Release();
    lock.Release();
    EXPECT_EQ(lockFromOtherThread(n, 0), "Mutex lock timeout");
    lock.Release();
    EXPECT_EQ(lockFromOtherThread(n, 0), "");
}

// Two objects of one name in one thread share the recursive ownership; each unlocks only the
// levels it took, whether it was released first, timed out or never locked.
TEST_F(MutexLockTest, AnObjectUnlocksOnlyWhatItHolds) {
    const std::string n = name("a");
    TMutexLock first(n.c_str());
    first.Lock(100);
    {
        TMutexLock second(n.c_str());
        second.Lock(0);
        second.Release();
        EXPECT_EQ(second.iGetHoldCount(), 0);
    }
    EXPECT_EQ(lockFromOtherThread(n, 0), "Mutex lock timeout") << "released and destroyed: first still holds";
    { TMutexLock neverLocked(n.c_str()); }
    EXPECT_EQ(lockFromOtherThread(n, 0), "Mutex lock timeout") << "an object that never locked";

    // An object whose Lock timed out holds nothing, and its destructor frees nothing.
    std::atomic<bool> timedOut{false};
    std::thread([&] {
        TMutexLock waiter(n.c_str());
        try {
            waiter.Lock(10);
        } catch (unsigned long) {
            timedOut = waiter.iGetHoldCount() == 0;
        }
        waiter.Release();
    }).join();
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(lockFromOtherThread(n, 0), "Mutex lock timeout");

    first.Release();
    first.Release(); // more releases than locks do nothing
    EXPECT_EQ(lockFromOtherThread(n, 0), "");
}

TEST_F(MutexLockTest, DestructorAndRenamingFreeEveryLevelTheObjectHolds) {
    const std::string a = name("a"), b = name("b");
    {
        TMutexLock lock(a.c_str());
        lock.Lock(0);
        lock.Lock(0);
    }
    EXPECT_EQ(lockFromOtherThread(a, 0), "") << "a destroyed object cannot release later";
    TMutexLock lock(a.c_str());
    lock.Lock(0);
    lock.SetMutexName(b.c_str());
    EXPECT_EQ(lockFromOtherThread(a, 0), "") << "the old name's hold ends with the rename";
    lock.Lock(0);
    EXPECT_EQ(lockFromOtherThread(b, 0), "Mutex lock timeout");
}

TEST_F(MutexLockTest, ThreadEndingWhileOwningLeavesItObtainable) {
    SKIP_UNDER_THREAD_SANITIZER();
    const std::string n = name("a");
    std::thread([&] {
        TMutexLock* leaked = new TMutexLock(n.c_str()); // never released nor destroyed
        leaked->Lock(100);
    }).join();
    EXPECT_EQ(lockFromOtherThread(n, 100), "");
    TMutexLock again(n.c_str());
    again.Lock(100);
    again.Release();
}

TEST_F(MutexLockTest, ReleaseBeforeAnyLockDoesNothing) {
    const std::string n = name("a");
    TMutexLock lock(n.c_str());
    lock.Release();
    lock.Release();
    lock.Lock(0);
    EXPECT_EQ(lockFromOtherThread(n, 0), "Mutex lock timeout");
    lock.Release();
}

TEST_F(MutexLockTest, SetMutexNameMakesTheNextLockUseTheNewName) {
    const std::string a = name("a"), b = name("b");
    TMutexLock holderOfB(b.c_str());
    holderOfB.Lock(0);
    std::thread([&] {
        TMutexLock lock(a.c_str());
        lock.Lock(0);
        lock.Release();
        lock.SetMutexName(b.c_str());
        EXPECT_EQ(lock.sGetMutexName(), b);
        try {
            lock.Lock(20);
            ADD_FAILURE() << "lock of the new name was obtained while held elsewhere";
        } catch (unsigned long) {
            EXPECT_EQ(lx::errorMessage(), "Mutex lock timeout");
        }
    }).join();
    holderOfB.Release();
}

TEST_F(MutexLockTest, AnUnusableNameGivesTheHandleError) {
    const std::string tooLong(300, 'x'); // beyond the system's name limit
    TMutexLock lock(tooLong.c_str());
    try {
        lock.Lock(0);
        FAIL() << "no error";
    } catch (unsigned long code) {
        EXPECT_EQ(code, lx::kErrMutex);
        EXPECT_EQ(lx::errorMessage().rfind("Error getting mutex handle: lock object '", 0), 0u)
            << lx::errorMessage();
    }
}

// The drivers of one adapter share its lock object from their threads: each takes and releases its
// levels, and the object's count stays right while the next owner counts its level.
TEST_F(MutexLockTest, AnObjectSharedByThreadsCountsEveryLevel) {
    const std::string n = name("a");
    TMutexLock shared(n.c_str());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                TMutexLocker hold(shared, 5000);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared.iGetHoldCount(), 0);
    EXPECT_EQ(lockFromOtherThread(n, 0), "");
}

TEST_F(MutexLockTest, DestructorReleasesTheOwnership) {
    const std::string n = name("a");
    {
        TMutexLock lock(n.c_str());
        lock.Lock(0);
    }
    EXPECT_EQ(lockFromOtherThread(n, 0), "");
}

// Child processes increment a counter in shared memory with a deliberately non-atomic read,
// pause and write; only mutual exclusion across processes keeps every increment.
TEST_F(MutexLockTest, ProcessesExcludeEachOther) {
    const std::string n = name("a");
    auto* counter = static_cast<volatile int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(counter, MAP_FAILED);
    *counter = 0;
    constexpr int kProcesses = 4, kRounds = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = testsupport::forkProcess([&] {
            try {
                TMutexLock lock(n.c_str());
                for (int i = 0; i < kRounds; ++i) {
                    lock.Lock(5000);
                    const int seen = *counter;
                    sched_yield();
                    *counter = seen + 1;
                    lock.Release();
                }
            } catch (unsigned long) {
                return 1;
            }
            return 0;
        });
        ASSERT_GE(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children)
        EXPECT_EQ(testsupport::waitProcess(pid), 0);
    EXPECT_EQ(*counter, kProcesses * kRounds);
    munmap(const_cast<int*>(counter), sizeof(int));
}

TEST_F(MutexLockTest, HolderKilledWithSigkillLeavesItToTheNextWaiter) {
    SKIP_UNDER_THREAD_SANITIZER();
    const std::string n = name("a");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = testsupport::forkProcess([&] {
        TMutexLock lock(n.c_str());
        try {
            lock.Lock(1000);
        } catch (unsigned long) {
            return 1;
        }
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1)
            return 1;
        for (;;)
            pause();
    });
    ASSERT_GE(pid, 0);
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);

    TMutexLock lock(n.c_str());
    EXPECT_EQ(lockFromOtherThread(n, 50), "Mutex lock timeout"); // the child holds it

    // A waiter already blocked when the holder dies gets the lock.
    std::atomic<bool> obtained{false};
    std::thread waiter([&] {
        TMutexLock w(n.c_str());
        try {
            w.Lock(5000);
            obtained = true;
            w.Release();
        } catch (unsigned long) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(testsupport::waitProcess(pid), 128 + SIGKILL);
    waiter.join();
    EXPECT_TRUE(obtained);

    lock.Lock(1000); // and it stays usable afterwards
    EXPECT_EQ(lockFromOtherThread(n, 0), "Mutex lock timeout");
    lock.Release();
}

} // namespace
