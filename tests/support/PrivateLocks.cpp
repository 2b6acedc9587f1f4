// Gives every test process system-wide locks of its own, so test processes that run side by side
// (and a station program on the same machine) never wait for each other's locks. Processes a test
// starts inherit the setting and share the locks with it. The lock objects of the process are
// removed when it ends.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

pid_t owner = 0;
std::string space;

void removePrivateLocks() {
    if (getpid() != owner)
        return; // a child leaving must not take the parent's locks away
    const std::string prefix = "lx_lock." + space + ".";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            std::filesystem::remove(entry.path(), ignored);
}

const bool kPrivateLocks = [] {
    if (const char* given = std::getenv("LX_MUTEX_NAMESPACE"); given && *given)
        return false;
    owner = getpid();
    space = "test" + std::to_string(owner);
    setenv("LX_MUTEX_NAMESPACE", space.c_str(), 1);
    std::atexit(removePrivateLocks);
    return true;
}();

} // namespace
