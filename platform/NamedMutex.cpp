#include "platform/NamedMutex.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

struct SharedBlock {
    pthread_mutex_t mutex;
};

// "/lx_mutex.[<namespace>.]<name>": the namespace setting separates groups of processes that
// must not share their locks (test runs beside a station program on one machine).
std::string objectName(const std::string& name) {
    std::string result = "/lx_mutex.";
    if (const char* space = std::getenv("LX_MUTEX_NAMESPACE"); space && *space)
        result += std::string(space) + ".";
    for (char c : name)
        result += (c == '/' || c == '\\') ? '_' : c;
    return result;
}

bool initialiseMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    const bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

// Maps the shared object of a name, creating and initialising it under an exclusive file lock
// so that concurrent first users initialise it once.
pthread_mutex_t* mapShared(const std::string& object) {
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    pthread_mutex_t* result = nullptr;
    if (flock(fd, LOCK_EX) == 0) {
        struct stat st {};
        bool ready = fstat(fd, &st) == 0;
        const bool fresh = ready && st.st_size < static_cast<off_t>(sizeof(SharedBlock));
        if (fresh)
            ready = ftruncate(fd, sizeof(SharedBlock)) == 0;
        void* address = ready ? mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                              : MAP_FAILED;
        if (address != MAP_FAILED) {
            auto* block = static_cast<SharedBlock*>(address);
            if (!fresh || initialiseMutex(&block->mutex))
                result = &block->mutex;
            else
                munmap(address, sizeof(SharedBlock));
        }
        flock(fd, LOCK_UN);
    }
    close(fd);
    return result;
}

// One mapping per name and process. Mappings stay for the life of the process: a mutex that a
// thread still owns must stay addressable for the robust-list bookkeeping of that thread.
pthread_mutex_t* sharedMutex(const std::string& name) {
    static std::mutex guard;
    static std::map<std::string, pthread_mutex_t*> mappings;
    std::lock_guard lock(guard);
    const std::string object = objectName(name);
    auto& entry = mappings[object];
    if (!entry)
        entry = mapShared(object);
    return entry;
}

// The thread sanitizer knows pthread_mutex_timedlock (realtime clock) but not
// pthread_mutex_clocklock: under it the deadline is taken on the realtime clock.
#ifdef LX_TSAN
constexpr clockid_t kLockClock = CLOCK_REALTIME;
#else
constexpr clockid_t kLockClock = CLOCK_MONOTONIC;
#endif

timespec deadlineAfter(int milliseconds) {
    timespec ts{};
    clock_gettime(kLockClock, &ts);
    ts.tv_sec += milliseconds / 1000;
    ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

} // namespace

NamedMutex::NamedMutex(const std::string& name) : mutex_(sharedMutex(name)) {}

NamedMutex::Result NamedMutex::lock(int milliseconds) {
    auto* mutex = static_cast<pthread_mutex_t*>(mutex_);
    if (!mutex)
        return Result::Failed;
    int rc;
    if (milliseconds < 0) {
        rc = pthread_mutex_lock(mutex);
    } else {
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
    return mutex && pthread_mutex_unlock(mutex) == 0;
}

void NamedMutex::removeName(const std::string& name) {
    shm_unlink(objectName(name).c_str());
}

} // namespace plat
