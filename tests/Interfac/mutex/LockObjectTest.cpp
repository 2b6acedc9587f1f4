// Lock objects that another user planted or that are not locks are refused with a clear error,
// and never crash the process; a group folder shares its locks.
#include "Interfac/TMutexLock.h"
#include "platform/NamedMutex.h"
#include "services/lxexception.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534;

// Points the lock objects at a folder of the test's own.
class LockObjectTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("LX_MUTEX_DIR", folder_.path().c_str(), 1); }
    void TearDown() override {
        unsetenv("LX_MUTEX_DIR");
        lx::deleteError();
    }

    // A fresh name, its object path and the size of a valid lock object.
    std::string freshName() { return "lockobject" + std::to_string(++count_); }
    std::string path(const std::string& name) { return plat::NamedMutex::objectPath(name); }
    off_t validSize() {
        const std::string name = freshName();
        TMutexLock(name.c_str()).Lock(0);
        struct stat st {};
        stat(path(name).c_str(), &st);
        return st.st_size;
    }

    // The error of a first Lock of that name, or "" when it was obtained.
    static std::string lockError(const std::string& name) {
        TMutexLock lock(name.c_str());
        try {
            lock.Lock(0);
            lock.Release();
            return "";
        } catch (unsigned long code) {
            EXPECT_EQ(code, lx::kErrMutex);
            return lx::errorMessage();
        }
    }

    testsupport::TempDir folder_;
    int count_ = 0;
};

TEST_F(LockObjectTest, ObjectsInAGroupFolderAreMadeForTheGroup) {
    const std::string name = freshName();
    EXPECT_EQ(lockError(name), "");
    struct stat st {};
    ASSERT_EQ(lstat(path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(lockError(name), "") << "opened again by its next user";
}

TEST_F(LockObjectTest, PlantedObjectsAreRefusedWithTheirReason) {
    const off_t size = validSize();
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"open to every user",
         [&](const std::string& p) {
             std::ofstream(p) << std::string(static_cast<size_t>(size), '\0');
             chmod(p.c_str(), 0666);
         },
         "other users may reach it"},
        {"empty",
         [](const std::string& p) {
             std::ofstream{p};
             chmod(p.c_str(), 0600);
         },
         "not a lock object (size 0"},
        {"garbage of the right size",
         [&](const std::string& p) {
             std::ofstream(p) << std::string(static_cast<size_t>(size), '\xff');
             chmod(p.c_str(), 0600);
         },
         "its contents are not a lock"},
        {"a link to another file",
         [](const std::string& p) { ASSERT_EQ(symlink("/etc/hostname", p.c_str()), 0); }, "cannot open it"},
        {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }, "cannot open it: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = freshName();
        c.plant(path(name));
        EXPECT_THAT(lockError(name),
                    ::testing::AllOf(::testing::StartsWith("Error getting mutex handle: lock object '" +
                                                           path(name) + "': "),
                                     ::testing::HasSubstr(c.reason)));
    }
}

TEST_F(LockObjectTest, AnObjectOfAnotherUserIsRefusedUnlessTheGroupShares) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a lock object to another user needs root";
    struct stat folder {};
    ASSERT_EQ(stat(folder_.path().c_str(), &folder), 0);
    // Both made by another process, then handed to another user: one only for its owner, one for
    // the group. This process has mapped neither and meets the check.
    const std::string foreign = freshName();
    const std::string shared = freshName();
    const pid_t maker = testsupport::forkProcess(
        [&] { return lockError(foreign).empty() && lockError(shared).empty() ? 0 : 1; });
    ASSERT_EQ(testsupport::waitProcess(maker), 0);
    ASSERT_EQ(chown(path(foreign).c_str(), kOtherUser, folder.st_gid), 0);
    ASSERT_EQ(chmod(path(foreign).c_str(), 0600), 0);
    ASSERT_EQ(chown(path(shared).c_str(), kOtherUser, folder.st_gid), 0);

    const std::string refused = lockError(foreign);
    EXPECT_THAT(refused, ::testing::HasSubstr("it belongs to another user (owner "));
    EXPECT_THAT(refused, ::testing::HasSubstr("65534"));
    EXPECT_THAT(refused, ::testing::HasSubstr("mode 0600)"));
    EXPECT_EQ(lockError(shared), "") << "the folder's group shares its locks";
}

} // namespace
