#pragma once
// System-wide named mutex: one lock per name shared by all threads and processes of the
// machine. Ownership is per thread and recursive; a lock whose owner ended without releasing
// it counts as obtained by the next waiter.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace plat {
class NamedMutex;
}

class TMutexLock {
public:
    explicit TMutexLock(const char* name);
    ~TMutexLock();
    TMutexLock(const TMutexLock&) = delete;
    TMutexLock& operator=(const TMutexLock&) = delete;

    // Releases what this object holds, closes the handle if there is one; the next Lock opens the
    // mutex of the new name.
    void SetMutexName(const char* name);
    // Opens the mutex at the first call, then waits up to the given time for ownership.
    // Throws 0x100000 with "Error getting mutex handle", "Mutex lock timeout" or "Mutex lock error".
    void Lock(int milliseconds);
    // Releases one ownership level that this object took; does nothing when it holds none.
    void Release();
    // Ownership levels this object holds (its successful Locks not yet released).
    int iGetHoldCount() const { return iHeld.load(); }

    const std::string& sGetMutexName() const { return sName; }

private:
    void vReleaseAll();

    std::string sName;
    // The handle is opened by the first Lock; threads that share the object (the drivers of one
    // adapter) open it once.
    std::mutex openMutex;
    std::unique_ptr<plat::NamedMutex> hMutex;
    // An object releases only what it took: another object of the same name in the same thread
    // shares the recursive ownership, and its destructor must not end this object's hold. Counted
    // atomically: the next owner's thread counts its level while the last one counts its release.
    std::atomic<int> iHeld{0};
};

// Holds a TMutexLock for one scope: locks in the constructor (which may throw), releases once
// in the destructor, on every path out of the scope.
class TMutexLocker {
public:
    TMutexLocker(TMutexLock& lock, int milliseconds) : lock_(lock) { lock_.Lock(milliseconds); }
    ~TMutexLocker() { lock_.Release(); }
    TMutexLocker(const TMutexLocker&) = delete;
    TMutexLocker& operator=(const TMutexLocker&) = delete;

private:
    TMutexLock& lock_;
};
