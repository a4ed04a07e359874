#pragma once

#include "platform/process/ChildProcess.h"

namespace qv {

// Children started with posix_spawn. Every pipe descriptor is close-on-exec, so a child inherits only
// its own standard input and output; its error output goes to /dev/null. Constructing the launcher
// ignores SIGPIPE for the whole process, so a write to a child that has gone returns EPIPE instead of
// ending the console. A reaper thread per child waits for its end and reaps it, also after terminate().
class PosixProcessLauncher final : public ProcessLauncher {
public:
    PosixProcessLauncher();
    std::shared_ptr<ChildProcess> prepare(const std::filesystem::path& executable) override;
};

} // namespace qv
