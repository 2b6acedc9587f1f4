#pragma once
// A mutex shared by name between all threads and processes of the machine: a robust,
// recursive, process-shared POSIX mutex in a named lock object (a small file in a memory file
// system). Ownership belongs to a thread; the owner may lock again and must unlock as often.
// When the owning thread or process ends without unlocking, the next locker obtains it (the
// mutex counts as abandoned).
//
// Lock objects live in the folder named by LX_MUTEX_DIR (a folder of the station's group, for
// example /run/lxstation with mode 2770: objects are made with mode 0660 and shared by the
// group), else in /dev/shm (mode 0600: one user). An object is made complete under a temporary
// name and published with one link, so nobody sees it half made. An existing object is used
// only when it is a regular file of the right size that no other user may reach, owned by this
// user (or, in LX_MUTEX_DIR, by the folder's group with group access), and carries the mark of
// an initialised lock; any other is refused and error() says why.
// The setting LX_MUTEX_NAMESPACE, when set, puts all names into a namespace of their own, so
// that processes with different settings do not share locks.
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
    // Why the lock object could not be opened or made (empty when it is open).
    const std::string& error() const { return error_; }
    // Waits up to the given time for ownership; a negative time waits without limit.
    Result lock(int milliseconds);
    // Releases one ownership level; false when the calling thread does not own the mutex.
    bool unlock();

    // The path of the lock object of a name (in LX_MUTEX_DIR or /dev/shm).
    static std::string objectPath(const std::string& name);
    // Removes the name from the system (mappings already open stay valid). For tests and tools.
    static void removeName(const std::string& name);

private:
    void* mutex_ = nullptr; // pthread_mutex_t inside a process-wide mapping, never unmapped
    std::string error_;
};

} // namespace plat
