#include "distribution/EngineProgram.h"

#include "core/LoopExecutor.h"
#include "core/protocol/EngineProtocol.h"
#include "distribution/DistributionEngine.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace qv {

namespace {

// The last line and the exit happen once, from whichever path gets there first: the main loop, or the
// deadline that bounds the clean-up when the media client hangs.
std::atomic<bool> finishing{false};
EngineClientShutdown shutdownHook;

[[noreturn]] void finish(StatusOutput& output, int status, bool orderly = true) {
    if (finishing.exchange(true)) {
        for (;;) pause(); // the other path is exiting
    }
    if (orderly && shutdownHook) shutdownHook();
    if (status != 0) {
        try {
            output.write(protocol::stateLine(protocol::kError));
        } catch (...) {
        }
    }
    // The reader thread may sit in read(0): leave without joining it or running static destructors.
    _exit(status);
}

// Disconnect limit plus time for the source closes.
constexpr auto kCleanupDeadline = std::chrono::milliseconds(7000);

} // namespace

void engineMain(int argc, char** argv, const EngineClientFactory& makeClient,
                const EngineClientShutdown& shutdownClient) {
    // A closed console pipe must not kill the engine without leaving the room: writes fail instead.
    ::signal(SIGPIPE, SIG_IGN);
    // The termination signal keeps its default action: the console's stop ends the engine at once.
    ::signal(SIGTERM, SIG_DFL);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

    static FdStatusOutput output(STDOUT_FILENO);
    shutdownHook = shutdownClient;
    bool selfTestMode = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--self-test") == 0) selfTestMode = true;

    std::unique_ptr<EngineMediaClient> media;
    try {
        media = makeClient();
    } catch (...) {
        finish(output, 1);
    }
    if (!media) finish(output, 1);

    static LoopExecutor loop;
    if (selfTestMode) {
        auto task = spawn(loop, [&]() -> Task<void> {
            int status = 0;
            try {
                co_await selfTest(loop, *media, output);
            } catch (...) {
                status = 1;
            }
            finish(output, status);
        });
        loop.run();
        finish(output, 1);
    }

    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) finish(output, 1);
    static InputStream input(STDIN_FILENO, wake);

    static DistributionEngine* engine = nullptr;
    EngineEnvironment env{loop, input, output, *media,
                          [](std::function<void()> body) { std::thread(std::move(body)).detach(); }};
    env.cleanupStarted = [] {
        std::thread([] {
            std::this_thread::sleep_for(kCleanupDeadline);
            finish(output, 1, false); // the media client hangs: leave without it
        }).detach();
    };
    static DistributionEngine theEngine(std::move(env));
    engine = &theEngine;

    // The interrupt signal: wakes a configuration read in progress, then ends the run on the loop.
    std::thread([wake, interrupt] {
        for (;;) {
            int signal = 0;
            if (sigwait(&interrupt, &signal) != 0) continue;
            const std::uint64_t one = 1;
            [[maybe_unused]] auto w = ::write(wake, &one, sizeof one);
            loop.post([] { engine->interrupt(); });
        }
    }).detach();

    auto task = spawn(loop, [&]() -> Task<void> {
        try {
            co_await engine->run();
        } catch (...) {
        }
        finish(output, 1);
    });
    loop.run();
    finish(output, 1);
}

} // namespace qv
