#pragma once
// The class library's critical section: a lock the owning thread may enter again; each Acquire
// needs its Release. Usable with std::lock_guard.
#include <mutex>

namespace plat {

class CriticalSection {
public:
    void Acquire() { mutex_.lock(); }
    void Release() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void lock() { Acquire(); }
    void unlock() { Release(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex mutex_;
};

} // namespace plat
