/*
 * Gives the calling thread alone nice value -15 or 0, addressing it by kernel thread id.
 */
#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

void setCurrentThreadTimeCritical(bool timeCritical) {
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, thread, timeCritical ? -15 : 0);
}

} // namespace plat
