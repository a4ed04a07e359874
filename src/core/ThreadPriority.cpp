#include "core/ThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <linux/capability.h>
#include <sys/syscall.h>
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

bool forgoRealtimeScheduling() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (syscall(SYS_capget, &header, caps) != 0) return false;
    const unsigned word = CAP_SYS_NICE / 32, bit = 1u << (CAP_SYS_NICE % 32);
    if (!(caps[word].permitted & bit)) return true;
    caps[word].effective &= ~bit;
    caps[word].permitted &= ~bit;
    caps[word].inheritable &= ~bit;
    return syscall(SYS_capset, &header, caps) == 0;
}

} // namespace qv
