#pragma once
// A mutex shared by name between all threads and processes of the machine: a robust,
// recursive, process-shared POSIX mutex in a named shared-memory object. Ownership belongs to
// a thread; the owner may lock again and must unlock as often. When the owning thread or
// process ends without unlocking, the next locker obtains it (the mutex counts as abandoned).
// The environment setting LX_MUTEX_NAMESPACE, when set, puts all names into a namespace of
// their own, so that processes with different settings do not share locks.
#include <string>

namespace plat {

class NamedMutex {
public:
    enum class Result { Obtained, Abandoned, Timeout, Failed };

    // Opens or creates the mutex of that name; isOpen() tells whether it worked.
    explicit NamedMutex(const std::string& name);
    ~NamedMutex() = default;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool isOpen() const { return mutex_ != nullptr; }
    // Waits up to the given time for ownership; a negative time waits without limit.
    Result lock(int milliseconds);
    // Releases one ownership level; false when the calling thread does not own the mutex.
    bool unlock();

    // Removes the name from the system (mappings already open stay valid). For tests and tools.
    static void removeName(const std::string& name);

private:
    void* mutex_ = nullptr; // pthread_mutex_t inside a process-wide mapping, never unmapped
};

} // namespace plat
