#pragma once

// The child-process seam: one prepared or running child with its standard input and output pipes.
// The real backend is PosixProcessLauncher; tests use the scripted fake in tests/fakes/FakeProcess.h.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

namespace qv {

// The console's end of the child's standard-input pipe.
class ProcessInput {
public:
    virtual ~ProcessInput() = default;
    // Writes every byte, waiting for room in the pipe for at most the backend's write bound in all. False
    // on failure (a child that no longer reads gives an error, never a signal), on time-out, and after
    // close().
    virtual bool write(const void* data, std::size_t size) = 0;
    // Stops further writes and ends a write under way at once (it fails). The descriptor is released once
    // no write is using it any more, so a write can never reach a descriptor number that something else
    // reuses.
    virtual void close() = 0;
};

// The console's end of the child's standard-output pipe.
class ProcessOutput {
public:
    enum class Status { Data, End, WouldBlock, Failed };
    struct ReadResult {
        Status status = Status::Failed;
        std::size_t size = 0;
    };

    virtual ~ProcessOutput() = default;
    // One read of at most capacity bytes that never waits.
    virtual ReadResult read(void* buffer, std::size_t capacity) = 0;
    // handler runs on a thread of the backend whenever the pipe is readable, until it is replaced or
    // removed (nullptr), or until a read has met the end of output or failed. When this returns after a
    // removal, the old handler is neither running nor called again (unless removed from inside itself).
    virtual void setReadabilityHandler(std::function<void()> handler) = 0;
    // Removes the handler and releases the descriptor once nothing uses it.
    virtual void close() = 0;
};

// One child program. Prepared with its pipes, then launched once.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual std::shared_ptr<ProcessInput> input() const = 0;
    virtual std::shared_ptr<ProcessOutput> output() const = 0;
    // handler runs once, on a thread of the backend, after the child has ended and been reaped. Set it
    // before launch().
    virtual void setTerminationHandler(std::function<void()> handler) = 0;
    // Starts the program with no arguments, the console's environment, the pipes as its standard input
    // and output and its error output discarded. Throws std::system_error when it cannot.
    virtual void launch() = 0;
    // True from a successful launch until the child has ended.
    virtual bool isRunning() const = 0;
    // Sends the termination signal when the child still runs, and the kill signal when it has not ended
    // within the backend's kill bound; otherwise does nothing. Never waits.
    virtual void terminate() = 0;
};

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Creates the pipes for a child that will run executable. Throws std::system_error when it cannot.
    virtual std::shared_ptr<ChildProcess> prepare(const std::filesystem::path& executable) = 0;
};

} // namespace qv
