#pragma once

#include "platform/process/ChildProcess.h"

#include <chrono>

namespace qv {

// Children started with posix_spawn. Every pipe descriptor is close-on-exec, so a child inherits only
// its own standard input and output; its error output goes to /dev/null. Constructing the launcher
// ignores SIGPIPE for the whole process, so a write to a child that has gone returns EPIPE instead of
// ending the console. A reaper thread per child waits for its end and reaps it, also after terminate().
class PosixProcessLauncher final : public ProcessLauncher {
public:
    // How long one write to a child's input may wait for room in the pipe, and how long a terminated
    // child has to end before it is killed (a stopped child never acts on the termination signal).
    struct Bounds {
        std::chrono::milliseconds write;
        std::chrono::milliseconds kill;
    };
    static constexpr Bounds kBounds{std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};

    explicit PosixProcessLauncher(Bounds bounds = kBounds);
    std::shared_ptr<ChildProcess> prepare(const std::filesystem::path& executable) override;

private:
    Bounds bounds_;
};

} // namespace qv
