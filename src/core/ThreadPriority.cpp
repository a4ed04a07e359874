#include "core/ThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qv {

namespace {
// On Linux a thread id names one thread to setpriority, so the nice value is the thread's own.
id_t self() { return static_cast<id_t>(gettid()); }
} // namespace

int threadNiceValue() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self());
    return errno == 0 ? nice : 0;
}

int raiseThreadPriority(int wanted) {
    if (setpriority(PRIO_PROCESS, self(), wanted) == 0)
        return wanted;
    // Without the privilege, RLIMIT_NICE allows down to 20 − its value.
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) == 0) {
        const int lowest = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
        if (lowest < 0 && lowest > wanted && setpriority(PRIO_PROCESS, self(), lowest) == 0)
            return lowest;
    }
    return threadNiceValue();
}

bool enterRealtimeScheduling(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

} // namespace qv
