/*
 * Tests of the POSIX launcher and the pipe handle, run against real children of the scripted
 * engine. Each process test writes a script into the harness's private directory, prepares a child
 * from the launcher, installs a termination handler, launches it, and then polls with eventually.
 * The flags and text that the handlers set are atomics or guarded by a mutex, because the test
 * thread reads them while it polls. The PipeHandle tests drive a bare pipe directly: close must
 * not free a descriptor that a blocked write still uses, and a readability handler may remove
 * itself.
 */
#include "platform/process/PipeHandle.h"
#include "platform/process/PosixProcess.h"
#include "platform/process/ScriptedEngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace qv {
namespace {

using testing::eventually;
using testing::ScriptedEngineHarness;

// A flag that a termination handler raises. It is atomic because the test thread polls it through
// eventually while the handler sets it.
struct Ended {
    std::atomic<bool> flag{false};
    std::function<void()> handler() {
        return [this] { flag = true; };
    }
};

TEST(PosixProcess, ChildGetsNoArgumentsNullErrorOutputDefaultSigpipeAndOnlyItsOwnPipes) {
    ScriptedEngineHarness h;
    PosixProcessLauncher launcher;
    // A first child holds pipes of its own while the second starts: none of them may leak into it.
    h.script("stall\n");
    // The first child stalls, so its pipes stay open for the whole time the second child starts
    // and runs.
    auto first = launcher.prepare(h.program());
    Ended firstEnded;
    first->setTerminationHandler(firstEnded.handler());
    first->launch();

    // Only children launched after this call read the new script; the stalled first child keeps
    // reading the earlier file.
    h.script("facts " + h.file("facts").string() + "\n");
    auto second = launcher.prepare(h.program());
    Ended secondEnded;
    second->setTerminationHandler(secondEnded.handler());
    second->launch();
    ASSERT_TRUE(eventually([&] { return secondEnded.flag.load(); }));
    // The facts command leaves out descriptors that point into the script's directory. A bare
    // "inherited" with nothing after it means no descriptor beyond 0 to 2 came from this process,
    // including the first child's pipes.
    EXPECT_EQ(h.read("facts"), "argc 1\nstderr /dev/null\nsigpipe default\nstdin pipe\nstdout pipe\ninherited\n");

    EXPECT_TRUE(first->isRunning());
    first->terminate();
    ASSERT_TRUE(eventually([&] { return firstEnded.flag.load(); }));
    EXPECT_FALSE(first->isRunning());
}

TEST(PosixProcess, OutputArrivesUntilItsEndAndTheChildIsReapedBeforeItsTerminationHandler) {
    ScriptedEngineHarness h;
    // "part split" writes "split" with no line feed, and the output pauses 20 ms. "out  line" then
    // writes everything after the first space, " line\n". The reads must join these pieces into
    // "split line\n".
    h.script("out {\"state\": \"ready\"}\npart split\nsleep 20\nout  line\n");
    PosixProcessLauncher launcher;
    auto child = launcher.prepare(h.program());
    std::mutex mutex;
    std::string text;
    std::atomic<bool> atEnd{false};
    auto output = child->output();
    // Each call reads at most 64 bytes. Data appends what was read and End marks the end of
    // output.
    output->setReadabilityHandler([&] {
        char buffer[64];
        auto r = output->read(buffer, sizeof buffer);
        std::lock_guard lock(mutex);
        if (r.status == ProcessOutput::Status::Data) text.append(buffer, r.size);
        if (r.status == ProcessOutput::Status::End) atEnd = true;
    });
    std::atomic<int> reapedChildren{-1};
    child->setTerminationHandler([&] {
        // Reaped already: this process has no child left to wait for.
        reapedChildren = ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD ? 0 : 1;
    });
    child->launch();
    // Both are awaited, because the end of output and the handler can arrive in either order.
    ASSERT_TRUE(eventually([&] { return atEnd.load() && reapedChildren >= 0; }));
    EXPECT_EQ(reapedChildren, 0);
    EXPECT_FALSE(child->isRunning());
    std::lock_guard lock(mutex);
    EXPECT_EQ(text, "{\"state\": \"ready\"}\nsplit line\n");
}

TEST(PosixProcess, WriteToAChildThatHasEndedFailsInsteadOfRaisingSigpipe) {
    ScriptedEngineHarness h;
    h.script("exit 0\n");
    PosixProcessLauncher launcher;
    auto child = launcher.prepare(h.program());
    Ended ended;
    child->setTerminationHandler(ended.handler());
    child->launch();
    ASSERT_TRUE(eventually([&] { return ended.flag.load(); }));
    std::string line = "{\"token\": \"x\"}\n";
    // The child has already exited, so the write must return false; a raised SIGPIPE with its
    // default action would end the test process.
    EXPECT_FALSE(child->input()->write(line.data(), line.size()));
    child->terminate(); // a no-op once the child has ended
}

TEST(PosixProcess, TerminateEndsAStalledChild) {
    ScriptedEngineHarness h;
    h.script("stall\n");
    PosixProcessLauncher launcher;
    auto child = launcher.prepare(h.program());
    Ended ended;
    child->setTerminationHandler(ended.handler());
    // Before launch a prepared child does not count as running.
    EXPECT_FALSE(child->isRunning());
    child->launch();
    EXPECT_TRUE(child->isRunning());
    child->terminate();
    ASSERT_TRUE(eventually([&] { return ended.flag.load(); }));
    EXPECT_FALSE(child->isRunning());
}

TEST(PosixProcess, LaunchFailuresCarryTheSystemError) {
    ScriptedEngineHarness h;
    std::ofstream(h.file("plain")) << "not a program\n";
    PosixProcessLauncher launcher;
    struct Case {
        std::filesystem::path path;
        int error;
    } cases[] = {{h.file("missing"), ENOENT}, {h.file("plain"), EACCES}};
    for (const auto& c : cases) {
        auto child = launcher.prepare(c.path);
        try {
            child->launch();
            ADD_FAILURE() << c.path << " launched";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error) << c.path;
        }
        // A launch that throws leaves the child not running.
        EXPECT_FALSE(child->isRunning());
    }
}

TEST(PipeHandle, AWriteUnderWayKeepsItsDescriptorNumberAfterClose) {
    // Nothing calls this launcher after it is constructed; it is kept only for what its
    // construction sets up.
    PosixProcessLauncher ignoresSigpipe;
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    auto handle = std::make_shared<PipeHandle>(p[1]);
    std::atomic<int> result{-1};
    std::thread writer([&] {
        std::string big(1 << 20, 'x'); // far beyond the pipe's buffer: blocks until the reader goes
        result = handle->write(big.data(), big.size()) ? 1 : 0;
    });
    // At least 4096 bytes are queued while the write has not yet returned, so the writer is
    // blocked inside its write.
    ASSERT_TRUE(eventually([&] {
        int queued = 0;
        return ::ioctl(p[0], FIONREAD, &queued) == 0 && queued >= 4096 && result < 0;
    }));
    // The descriptor is not released yet, because the writer's call still uses it.
    handle->close();
    EXPECT_FALSE(handle->released());
    char one = 'y';
    EXPECT_FALSE(handle->write(&one, 1)); // no new write after close
    // The number is still taken, so a new pipe cannot get it and receive the stale frame.
    int q[2];
    ASSERT_EQ(::pipe2(q, O_CLOEXEC), 0);
    // Descriptor numbers are reused lowest first, so a freed p[1] would be a likely number for the
    // new pipe.
    EXPECT_NE(q[0], p[1]);
    EXPECT_NE(q[1], p[1]);
    ::close(p[0]); // the reader goes: the blocked write ends with EPIPE and lets the descriptor go
    writer.join();
    // A 0 means the write returned false once the reader was gone.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(handle->released());
    ::close(q[0]);
    ::close(q[1]);
}

TEST(PipeHandle, AHandlerMayRemoveItselfAndTheHandleMayGoRightAfter) {
    std::signal(SIGPIPE, SIG_IGN);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    auto handle = std::make_shared<PipeHandle>(p[0]);
    std::atomic<int> calls{0};
    std::atomic<bool> removed{false};
    // The handler removes itself during its own call. "abc" is never read, so the pipe stays
    // readable, and only the removal stops further calls.
    handle->setReadabilityHandler([&] {
        ++calls;
        handle->setReadabilityHandler(nullptr);
        removed = true;
    });
    ASSERT_EQ(::write(p[1], "abc", 3), 3);
    ASSERT_TRUE(eventually([&] { return removed.load(); }));
    // The handle goes at once after the removal; the handler's call must not outlive it.
    handle.reset();
    ::close(p[1]);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace qv
