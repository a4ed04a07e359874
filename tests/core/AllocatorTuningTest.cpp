/*
 * Tests the allocator tuning. allocatorTuningFor decides from a thread count and the
 * GLIBC_TUNABLES text whether limits are applied, tuneAllocator does not apply them while a second
 * thread exists, and a forked child with one thread checks that they are applied and, on glibc
 * without AddressSanitizer, that a large block then comes from the heap.
 */
#include "core/AllocatorTuning.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace qv;

namespace {

TEST(AllocatorTuning, OnlyTheFirstThreadSetsItAndOnlyWhenTheEnvironmentDoesNot) {
    struct Case {
        int threads;
        const char* tunables;
        AllocatorTuning expected;
    } cases[] = {
        {1, nullptr, AllocatorTuning::applied},
        {1, "", AllocatorTuning::applied},
        {1, "glibc.rtld.optional_static_tls=4096", AllocatorTuning::applied},
        {2, nullptr, AllocatorTuning::threadsRunning},
        {24, "", AllocatorTuning::threadsRunning},
        {0, nullptr, AllocatorTuning::threadsRunning}, // the count unknown: no risk taken
        {1, "glibc.malloc.mmap_threshold=4194304", AllocatorTuning::leftToEnvironment},
        {3, "glibc.rtld.nns=2:glibc.malloc.arena_max=2", AllocatorTuning::leftToEnvironment},
    };
    // Any glibc.malloc. tunable leaves the decision to the environment, whatever the thread count;
    // otherwise exactly one thread applies, and zero or more threads do not.
    for (const Case& c : cases)
        EXPECT_EQ(allocatorTuningFor(c.threads, c.tunables), c.expected)
            << c.threads << " threads, " << (c.tunables ? c.tunables : "no GLIBC_TUNABLES");
}

TEST(AllocatorTuning, ChangesNothingOnceAnotherThreadRuns) {
    const int alone = processThreadCount();
    ASSERT_GE(alone, 1);
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    // The thread waits on the condition so that it stays alive while the count and the call below
    // run.
    std::thread other([&] {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return done; });
    });
    EXPECT_EQ(processThreadCount(), alone + 1);
    // Any result but applied is accepted, since the environment may set the allocator.
    EXPECT_NE(tuneAllocator(AllocatorLimits{64 * 1024, 64 * 1024, 1}), AllocatorTuning::applied);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    wake.notify_all();
    other.join();
}

// A fresh process has one thread, as main has before it starts any: there the setting takes.
TEST(AllocatorTuning, TakesInAProcessOfOneThread) {
    // With glibc.malloc. in the environment the child would get leftToEnvironment, not applied.
    if (const char* t = std::getenv("GLIBC_TUNABLES"); t && std::string(t).find("glibc.malloc.") != std::string::npos)
        GTEST_SKIP() << "the environment sets the allocator";
    // A forked child runs only the thread that called fork, so it has exactly one thread.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (processThreadCount() != 1) _exit(10);
        if (tuneAllocator(AllocatorLimits{16 << 20, 32 << 20, 2}) != AllocatorTuning::applied) _exit(11);
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
        // A block of 1 MiB, which glibc's own threshold (128 KiB at the start) would map on its own, now
        // comes from the heap.
        const std::size_t mappedBefore = mallinfo2().hblkhd;
        void* volatile block = std::malloc(1 << 20); // volatile: the pair must not be optimised away
        const std::size_t mappedAfter = mallinfo2().hblkhd;
        std::free(block);
        // The exit codes tell the parent which check failed.
        if (mappedAfter != mappedBefore) _exit(12);
#endif
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A crash is not an exit, so it fails here rather than as a wrong code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: more than one thread, 11: not applied, 12: no effect";
}

} // namespace
