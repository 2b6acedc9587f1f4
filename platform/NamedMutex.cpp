/*
 * Provides locks that separate processes share by name, each a robust recursive pthread mutex in a
 * memory-mapped file. Constructing a NamedMutex looks for the name in a process-wide table; on a
 * miss the file is opened and checked, or built under a temporary name and then linked into place.
 * Locking and unlocking afterwards work on the mapped mutex alone. A failed setup leaves the mutex
 * pointer null and a reason in the error text, and lock() then returns Failed.
 */
#include "platform/NamedMutex.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

constexpr std::uint32_t kMark = 0x4c584d31; // "LXM1": the block holds an initialised mutex

// This layout is the file format shared by the processes. The size field lets a program reject a
// block whose layout has another size than its own.
struct SharedBlock {
    std::uint32_t mark;
    std::uint32_t size;
    pthread_mutex_t mutex;
};

constexpr const char* kFallbackFolder = "/dev/shm";

// The folder of the lock objects and whether it is shared by a group.
struct LockFolder {
    std::string path;
    bool groupShared;
};

// Setting LX_MUTEX_DIR also switches to group sharing, which changes both the mode of new objects
// and the owners accepted for existing ones.
LockFolder lockFolder() {
    if (const char* folder = std::getenv("LX_MUTEX_DIR"); folder && *folder)
        return {folder, true};
    return {kFallbackFolder, false};
}

// "lx_lock.[<namespace>.]<name>": the namespace setting separates groups of processes that
// must not share their locks (test runs beside a station program on one machine).
std::string objectName(const std::string& name) {
    std::string result = "lx_lock.";
    if (const char* space = std::getenv("LX_MUTEX_NAMESPACE"); space && *space)
        result += std::string(space) + ".";
    // Separators are replaced so that the name stays a single entry in the lock folder:
    // "Global\Axis" gives "lx_lock.Global_Axis" when no namespace is set.
    for (char c : name)
        result += (c == '/' || c == '\\') ? '_' : c;
    return result;
}

std::string systemError(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

std::string userName(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    const std::string id = "uid " + std::to_string(uid);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return "'" + std::string(found->pw_name) + "' (" + id + ")";
    return id;
}

bool inGroup(gid_t gid) {
    // Tested separately because getgroups() need not include the effective group.
    if (getegid() == gid)
        return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // The first call only asked for the count. If this one fails it returns -1, the loop does not
    // run and the answer is false.
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    return false;
}

bool initialiseMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    // Process sharing lets the mutex work from several mappings, the recursive type lets its owner
    // lock it again, and robustness makes the death of an owner show up as EOWNERDEAD instead of
    // blocking the others for good.
    const bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

// Closes its descriptor on every return path. A mapping made from the descriptor stays valid after
// the close, so mapped blocks outlive this object.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

SharedBlock* mapBlock(int fd) {
    void* address = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<SharedBlock*>(address);
}

// Checks an existing lock object before it is mapped; returns why it is refused, or "".
std::string refusal(const struct stat& object, const struct stat& folder, bool groupShared) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(object.st_mode & 07777));
    const std::string owner = "owner " + userName(object.st_uid) + ", mode " + mode;
    if (!S_ISREG(object.st_mode))
        return "not a regular file";
    // A single permission bit for others is enough to refuse: 0664 leaves 4 here, while 0660
    // leaves 0.
    if (object.st_mode & 0007)
        return "other users may reach it (" + owner + ")";
    const bool ours = object.st_uid == geteuid();
    // Another user's object is accepted only in group mode, when it has the folder's group, this
    // process belongs to that group, and the group may both read and write. Mode 0640 fails, since
    // 0640 & 0060 is 0040.
    const bool ourGroups = groupShared && object.st_gid == folder.st_gid && inGroup(object.st_gid) &&
                           (object.st_mode & 0060) == 0060;
    if (!ours && !ourGroups)
        return "it belongs to another user (" + owner + ")";
    // The size must match before mapping, because touching mapped pages beyond the end of a
    // shorter file raises SIGBUS.
    if (object.st_size != static_cast<off_t>(sizeof(SharedBlock)))
        return "not a lock object (size " + std::to_string(object.st_size) + ", expected " +
               std::to_string(sizeof(SharedBlock)) + "; " + owner + ")";
    return {};
}

// Opens the published object of a name; null with the reason in `error` when it is refused.
pthread_mutex_t* openExisting(int folderFd, const struct stat& folder, const std::string& object,
                              bool groupShared, std::string& error) {
    // Opening relative to the folder descriptor stays in the folder whose attributes were read,
    // and O_NOFOLLOW makes a symbolic link fail.
    FileDescriptor fd(openat(folderFd, object.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        error = systemError("cannot open it", errno);
        return nullptr;
    }
    struct stat st {};
    // The attributes come from the open descriptor, so the checks apply to the very file that is
    // mapped below, even if the name is changed meanwhile.
    if (fstat(fd.get(), &st) != 0) {
        error = systemError("cannot read its attributes", errno);
        return nullptr;
    }
    if (error = refusal(st, folder, groupShared); !error.empty())
        return nullptr;
    SharedBlock* block = mapBlock(fd.get());
    if (!block) {
        error = systemError("cannot map it", errno);
        return nullptr;
    }
    // The acquire load pairs with the release store in createObject(): whoever sees the mark also
    // sees the finished size and mutex.
    const auto mark = std::atomic_ref<std::uint32_t>(block->mark).load(std::memory_order_acquire);
    if (mark != kMark || block->size != sizeof(SharedBlock)) {
        munmap(block, sizeof(SharedBlock));
        error = "its contents are not a lock";
        return nullptr;
    }
    return &block->mutex;
}

// Makes a complete object under a temporary name and publishes it with one link. Returns the
// mutex, or null: `lost` when another process published the name first.
pthread_mutex_t* createObject(int folderFd, const std::string& object, bool groupShared, bool& lost,
                              std::string& error) {
    static std::atomic<unsigned> counter{0};
    // The process id separates processes and the counter separates calls within one, so
    // simultaneous creators work on different temporary files.
    const std::string temporary =
        object + ".new" + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
    const mode_t mode = groupShared ? 0660 : 0600;
    FileDescriptor fd(
        openat(folderFd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        error = systemError("cannot create it", errno);
        return nullptr;
    }
    // In the chain below the first failing step sets the error and skips the rest. Extending the
    // new file fills it with zeros, so the mark stays 0 until the mutex is ready.
    SharedBlock* block = nullptr;
    // The creation mask may have taken the group's bits away.
    if (fchmod(fd.get(), mode) != 0 || ftruncate(fd.get(), sizeof(SharedBlock)) != 0)
        error = systemError("cannot create it", errno);
    else if (!(block = mapBlock(fd.get())))
        error = systemError("cannot map it", errno);
    else if (!initialiseMutex(&block->mutex))
        error = "cannot initialise its mutex";
    bool published = false;
    if (error.empty()) {
        block->size = sizeof(SharedBlock);
        std::atomic_ref<std::uint32_t>(block->mark).store(kMark, std::memory_order_release);
        // Unlike a rename, linkat() does not replace an existing name but fails with EEXIST, so
        // the first creator wins. The final name thus appears only once the block is complete.
        if (linkat(folderFd, temporary.c_str(), folderFd, object.c_str(), 0) == 0)
            published = true;
        else if (errno == EEXIST)
            lost = true;
        else
            error = systemError("cannot publish it", errno);
    }
    // Done on success and failure alike: a published object lives on under its final name, and an
    // unpublished one disappears once it is unmapped and closed.
    unlinkat(folderFd, temporary.c_str(), 0);
    if (!published && block)
        munmap(block, sizeof(SharedBlock));
    return published ? &block->mutex : nullptr;
}

pthread_mutex_t* mapShared(const std::string& name, std::string& error) {
    const LockFolder folder = lockFolder();
    const std::string object = objectName(name);
    const std::string path = folder.path + "/" + object;
    FileDescriptor folderFd(open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folderStat {};
    if (folderFd.get() < 0 || fstat(folderFd.get(), &folderStat) != 0) {
        error = "lock folder '" + folder.path + "' (" + (folder.groupShared ? "LX_MUTEX_DIR" : "default") +
                "): " + std::strerror(errno);
        return nullptr;
    }
    std::string why;
    pthread_mutex_t* mutex = nullptr;
    // Another process may publish the name between our look and our link: look again then.
    for (int attempt = 0; attempt < 3 && !mutex; ++attempt) {
        why.clear();
        // Without following links, a dangling symbolic link counts as present and is refused by
        // openExisting().
        if (faccessat(folderFd.get(), object.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
            mutex = openExisting(folderFd.get(), folderStat, object, folder.groupShared, why);
            break;
        }
        bool lost = false;
        mutex = createObject(folderFd.get(), object, folder.groupShared, lost, why);
        // Only a lost race is worth another round, in which the winner's object is normally found
        // and opened; other failures end the search.
        if (!lost)
            break;
    }
    if (!mutex)
        error = "lock object '" + path + "': " + why;
    return mutex;
}

// One mapping per name and process. Mappings stay for the life of the process: a mutex that a
// thread still owns must stay addressable for the robust-list bookkeeping of that thread.
pthread_mutex_t* sharedMutex(const std::string& name, std::string& error) {
    static std::mutex guard;
    static std::map<std::string, pthread_mutex_t*> mappings;
    // Held during the mapping as well, so two threads asking for one new name end up with the same
    // mapping.
    std::lock_guard lock(guard);
    // The full path serves as key, so the same name under another folder or namespace setting gets
    // a mapping of its own.
    const std::string key = NamedMutex::objectPath(name);
    auto& entry = mappings[key];
    // A failure leaves the entry null, so the next NamedMutex of that name tries again.
    if (!entry)
        entry = mapShared(name, error);
    return entry;
}

// The thread sanitizer knows pthread_mutex_timedlock (realtime clock) but not
// pthread_mutex_clocklock: under it the deadline is taken on the realtime clock.
#ifdef LX_TSAN
constexpr clockid_t kLockClock = CLOCK_REALTIME;
#else
// On the monotonic clock, setting the system time neither shortens nor lengthens a wait.
constexpr clockid_t kLockClock = CLOCK_MONOTONIC;
#endif

timespec deadlineAfter(int milliseconds) {
    timespec ts{};
    clock_gettime(kLockClock, &ts);
    ts.tv_sec += milliseconds / 1000;
    ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // The nanoseconds must stay below one second or the lock call rejects the deadline. 2500 ms
    // after 10.7 s first gives 12 s and 1200000000 ns, then 13 s and 200000000 ns.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

} // namespace

NamedMutex::NamedMutex(const std::string& name) {
    mutex_ = sharedMutex(name, error_);
}

NamedMutex::Result NamedMutex::lock(int milliseconds) {
    auto* mutex = static_cast<pthread_mutex_t*>(mutex_);
    if (!mutex)
        return Result::Failed;
    int rc;
    if (milliseconds < 0) {
        rc = pthread_mutex_lock(mutex);
    } else {
        // With 0 ms the deadline has passed by the time of the call, but a free mutex is still
        // obtained; a busy one gives Timeout.
        const timespec deadline = deadlineAfter(milliseconds);
#ifdef LX_TSAN
        rc = pthread_mutex_timedlock(mutex, &deadline);
#else
        rc = pthread_mutex_clocklock(mutex, kLockClock, &deadline);
#endif
    }
    switch (rc) {
    case 0:
        return Result::Obtained;
    // After Abandoned the caller owns the lock and must release it, but the data it protects may
    // be half updated. Unlocking without the consistent call would make the mutex unusable for
    // everyone.
    case EOWNERDEAD:
        // The previous owner died holding it: take it over and mark it usable again.
        return pthread_mutex_consistent(mutex) == 0 ? Result::Abandoned : Result::Failed;
    case ETIMEDOUT:
        return Result::Timeout;
    default:
        return Result::Failed;
    }
}

bool NamedMutex::unlock() {
    auto* mutex = static_cast<pthread_mutex_t*>(mutex_);
    // Each successful lock() needs one unlock() on the same thread; a thread that is not the owner
    // gets false.
    return mutex && pthread_mutex_unlock(mutex) == 0;
}

std::string NamedMutex::objectPath(const std::string& name) {
    return lockFolder().path + "/" + objectName(name);
}

void NamedMutex::removeName(const std::string& name) {
    // Only the name goes away. Processes that have mapped the object keep using it, while a
    // process that maps the name later creates a new one, and the two do not exclude each other.
    unlink(objectPath(name).c_str());
}

} // namespace plat
