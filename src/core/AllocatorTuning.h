#pragma once

// The allocator's limits for a program that carries the media core. glibc does not make changing them
// safe while other threads allocate, so a program sets them once, as the first thing its main does,
// before it starts any thread; never from a library.

#include <cstddef>

namespace qv {

struct AllocatorLimits {
    std::size_t mmapThreshold = 0; // blocks at least this large are mapped on their own; 0: glibc's choice
    std::size_t trimThreshold = 0; // free memory kept at a heap's top before it is given back; 0: glibc's
    int arenaMax = 0;              // at most this many heaps for all threads; 0: glibc's (8 a core)
};

// The limits of the console, whose room link comes and goes with every reconnect.
AllocatorLimits mediaAllocatorLimits();

enum class AllocatorTuning {
    applied,
    leftToEnvironment, // GLIBC_TUNABLES sets the allocator already: whoever started us chose
    threadsRunning,    // too late: another thread may be allocating, so nothing was changed
};

// What tuneAllocator does for a process with `threads` threads and GLIBC_TUNABLES `tunables` (may be null).
AllocatorTuning allocatorTuningFor(int threads, const char* tunables);

// Sets the limits' non-zero values, unless allocatorTuningFor says otherwise for this process now.
AllocatorTuning tuneAllocator(const AllocatorLimits& limits = mediaAllocatorLimits());

// The threads of this process now (from /proc/self/task); 0 when it cannot be read.
int processThreadCount();

} // namespace qv
