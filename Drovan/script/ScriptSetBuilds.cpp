/*
 * Maps a motor set's address to a shared token whose lasting owner is this map, so replacing or
 * erasing the entry expires the weak copies handed out.
 */
#include "Drovan/script/ScriptSetBuilds.h"

#include <map>
#include <mutex>

namespace lx::script {
namespace {

struct Builds {
    std::mutex mutex;
    std::map<const TGonioMotorControl*, std::shared_ptr<const int>> current;
};

Builds& builds() {
    static Builds instance;
    return instance;
}

} // namespace

void vRenewSetBuild(const TGonioMotorControl* set) {
    auto& b = builds();
    std::lock_guard lock(b.mutex);
    b.current[set] = std::make_shared<const int>(0);
}

void vEndSetBuilds(const TGonioMotorControl* set) {
    auto& b = builds();
    std::lock_guard lock(b.mutex);
    // Without this, a later set allocated at the same address would find the old token still
    // current.
    b.current.erase(set);
}

std::weak_ptr<const void> currentSetBuild(const TGonioMotorControl* set) {
    auto& b = builds();
    std::lock_guard lock(b.mutex);
    auto found = b.current.find(set);
    if (found == b.current.end())
        return {};
    return found->second;
}

} // namespace lx::script
