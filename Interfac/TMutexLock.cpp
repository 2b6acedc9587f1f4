#include "Interfac/TMutexLock.h"

#include "platform/NamedMutex.h"
#include "services/lxguard.h"

namespace {
constexpr const char* kUnit = "TMutexLock";
}

TMutexLock::TMutexLock(const char* name) : sName(name ? name : "") {}

TMutexLock::~TMutexLock() {
    if (hMutex)
        hMutex->unlock();
}

void TMutexLock::SetMutexName(const char* name) {
    hMutex.reset();
    sName = name ? name : "";
}

void TMutexLock::Lock(int milliseconds) {
    LX_GUARDED({
        if (!hMutex) {
            auto mutex = std::make_unique<plat::NamedMutex>(sName);
            if (!mutex->isOpen())
                throw lx::error(lx::kErrMutex, kUnit, __LINE__, "Error getting mutex handle");
            hMutex = std::move(mutex);
        }
        switch (hMutex->lock(milliseconds)) {
        case plat::NamedMutex::Result::Obtained:
        case plat::NamedMutex::Result::Abandoned:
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
    if (hMutex)
        hMutex->unlock();
}
