#pragma once

#include "platform/process/ChildProcess.h"
#include "platform/process/ChildReaper.h"

#include <chrono>
#include <memory>

namespace qv {

// Children started with posix_spawn. Every pipe descriptor is close-on-exec, so a child inherits only
// its own standard input and output; its error output goes to /dev/null. Constructing the launcher
// ignores SIGPIPE for the whole process, so a write to a child that has gone returns EPIPE instead of
// ending the console. The reaper (the program's unless given another) reaps every child, kills one that
// outlives its kill bound after terminate(), and ends them all when the program exits.
class PosixProcessLauncher final : public ProcessLauncher {
public:
    // How long one write to a child's input may wait for room in the pipe, and how long a terminated
    // child has to end before it is killed (a stopped child never acts on the termination signal).
    struct Bounds {
        std::chrono::milliseconds write;
        std::chrono::milliseconds kill;
    };
    static constexpr Bounds kBounds{std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};

    explicit PosixProcessLauncher(Bounds bounds = kBounds, std::shared_ptr<ChildReaper> reaper = nullptr);
    std::shared_ptr<ChildProcess> prepare(const std::filesystem::path& executable) override;

private:
    Bounds bounds_;
    std::shared_ptr<ChildReaper> reaper_;
};

} // namespace qv
