#include "core/AllocatorTuning.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv {

AllocatorLimits mediaAllocatorLimits() {
    // The media core's threads come and go with each room and take heaps (arenas) of their own, up to
    // eight a core; a heap's free top below the trim threshold is never given back (malloc_trim reaches
    // only the main heap's top), so each reconnect left more memory resident. Two heaps for all threads
    // keep what the heaps hold from growing. The thresholds stay glibc's own: they rise to the largest
    // block freed, so a video frame's buffer is reused in the heap, not mapped and unmapped each frame.
    AllocatorLimits limits;
    limits.arenaMax = 2;
    return limits;
}

AllocatorTuning allocatorTuningFor(int threads, const char* tunables) {
    if (tunables && std::strstr(tunables, "glibc.malloc.")) return AllocatorTuning::leftToEnvironment;
    if (threads != 1) return AllocatorTuning::threadsRunning;
    return AllocatorTuning::applied;
}

int processThreadCount() {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return error ? 0 : count;
}

AllocatorTuning tuneAllocator(const AllocatorLimits& limits) {
    const AllocatorTuning decision = allocatorTuningFor(processThreadCount(), std::getenv("GLIBC_TUNABLES"));
    if (decision != AllocatorTuning::applied) return decision;
#if defined(__GLIBC__)
    // A value glibc refuses leaves its own in place (under AddressSanitizer, whose allocator ignores all).
    if (limits.mmapThreshold) mallopt(M_MMAP_THRESHOLD, int(limits.mmapThreshold));
    if (limits.trimThreshold) mallopt(M_TRIM_THRESHOLD, int(limits.trimThreshold));
    if (limits.arenaMax) mallopt(M_ARENA_MAX, limits.arenaMax);
#endif
    return decision;
}

} // namespace qv
