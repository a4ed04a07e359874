#pragma once

#include "platform/room/EngineRoom.h"

#include <functional>
#include <memory>

namespace qv {

using EngineClientFactory = std::function<std::unique_ptr<EngineMediaClient>()>;
// Leaves the client's core in order, within its own time limit, before the last line.
using EngineClientShutdown = std::function<void()>;

// The whole engine process: arguments, signals, the event loop and the exit status. Never returns.
// The media client is made only after the interrupt signal is blocked, so the client's own threads
// inherit the mask and the main loop alone receives it.
[[noreturn]] void engineMain(int argc, char** argv, const EngineClientFactory& makeClient,
                             const EngineClientShutdown& shutdownClient = {});

} // namespace qv
