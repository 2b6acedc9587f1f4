/*
 * Guards a resource across processes with a platform mutex that is opened by name on the first
 * Lock. Each successful Lock adds a level to iHeld and each successful Release takes one off, so
 * the object gives back no more than it took. openMutex covers opening and dropping the handle but
 * not the wait for ownership.
 */
#include "Interfac/TMutexLock.h"

#include "platform/NamedMutex.h"
#include "services/lxguard.h"

namespace {
constexpr const char* kUnit = "TMutexLock";
}

TMutexLock::TMutexLock(const char* name) : sName(name ? name : "") {}

TMutexLock::~TMutexLock() {
    vReleaseAll();
}

void TMutexLock::vReleaseAll() {
    while (iHeld > 0 && hMutex && hMutex->unlock())
        --iHeld;
    iHeld = 0;
}

void TMutexLock::SetMutexName(const char* name) {
    // Must come before the reset, since unlocking needs the old handle.
    vReleaseAll();
    std::lock_guard open(openMutex);
    hMutex.reset();
    sName = name ? name : "";
}

void TMutexLock::Lock(int milliseconds) {
    LX_GUARDED({
        plat::NamedMutex* mutex = nullptr;
        {
            std::lock_guard open(openMutex);
            if (!hMutex) {
                // Kept local until it proves open, so that a failed attempt leaves hMutex null and
                // the next Lock tries again.
                auto opened = std::make_unique<plat::NamedMutex>(sName);
                if (!opened->isOpen())
                    throw lx::error(lx::kErrMutex, kUnit, __LINE__, "Error getting mutex handle: %s",
                                    opened->error().c_str());
                hMutex = std::move(opened);
            }
            mutex = hMutex.get();
        }
        switch (mutex->lock(milliseconds)) {
        case plat::NamedMutex::Result::Obtained:
        // Abandoned also grants ownership, so the level has to be counted to be released later.
        case plat::NamedMutex::Result::Abandoned:
            ++iHeld;
            return;
        case plat::NamedMutex::Result::Timeout:
            throw lx::error(lx::kErrMutex, kUnit, __LINE__, "Mutex lock timeout");
        case plat::NamedMutex::Result::Failed:
            break;
        }
        throw lx::error(lx::kErrMutex, kUnit, __LINE__, "Mutex lock error");
    });
}

void TMutexLock::Release() {
    if (iHeld.load() == 0 || !hMutex)
        return;
    // Another thread than the owner cannot release: the hold stays counted.
    if (hMutex->unlock())
        --iHeld;
}
