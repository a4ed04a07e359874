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
#include <optional>
#include <thread>
#include <vector>

namespace qv {

namespace {

// Disconnect limit plus time for the source closes.
constexpr auto kCleanupDeadline = std::chrono::milliseconds(7000);

// The one owner of what the engine process runs on: the main loop, the standard streams, the media
// client, the engine, and the three helper threads (the frame reader, the interrupt watcher and the
// clean-up deadline). It lives for the whole process, which ends only through finish() (by _exit, with
// the owner still alive): a helper may sit in a blocking call, so none is ever joined.
class EngineProcess {
public:
    explicit EngineProcess(EngineClientShutdown shutdown) : shutdown_(std::move(shutdown)) {}
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // The last line and the exit happen once, from whichever path gets there first: the main loop, or the
    // deadline that bounds the clean-up when the media client hangs.
    [[noreturn]] void finish(int status, bool orderly = true) {
        if (finishing_.exchange(true)) {
            for (;;) pause(); // the other path is exiting
        }
        if (orderly && shutdown_) shutdown_();
        if (status != 0) {
            try {
                output_.write(protocol::stateLine(protocol::kError));
            } catch (...) {
            }
        }
        // The reader thread may sit in read(0): leave without joining it or running static destructors.
        _exit(status);
    }

    // Made only after the interrupt signal is blocked, so the client's own threads inherit the mask.
    void makeClient(const EngineClientFactory& factory) {
        try {
            media_ = factory();
        } catch (...) {
            finish(1);
        }
        if (!media_) finish(1);
    }

    [[noreturn]] void selfTest() {
        auto task = spawn(loop_, [this]() -> Task<void> {
            int status = 0;
            try {
                co_await qv::selfTest(loop_, *media_, output_);
            } catch (...) {
                status = 1;
            }
            finish(status);
        });
        loop_.run();
        finish(1);
    }

    [[noreturn]] void distribute(const sigset_t& interrupt) {
        const int wake = ::eventfd(0, EFD_CLOEXEC);
        if (wake < 0) finish(1);
        input_.emplace(STDIN_FILENO, wake);
        EngineEnvironment env{loop_, *input_, output_, *media_,
                              [this](std::function<void()> body) { start(std::move(body)); }};
        env.diagnostic = [](std::string_view line) { writeDiagnostic(STDERR_FILENO, line); };
        env.cleanupStarted = [this] {
            start([this] {
                std::this_thread::sleep_for(kCleanupDeadline);
                finish(1, false); // the media client hangs: leave without it
            });
        };
        engine_.emplace(std::move(env));

        // The interrupt signal: wakes a configuration read in progress, then ends the run on the loop.
        start([this, wake, interrupt] {
            for (;;) {
                int signal = 0;
                if (sigwait(&interrupt, &signal) != 0) continue;
                const std::uint64_t one = 1;
                [[maybe_unused]] auto w = ::write(wake, &one, sizeof one);
                loop_.post([this] { engine_->interrupt(); });
            }
        });

        auto task = spawn(loop_, [this]() -> Task<void> {
            try {
                co_await engine_->run();
            } catch (...) {
            }
            finish(1);
        });
        loop_.run();
        finish(1);
    }

private:
    // Every helper thread is started from the main thread and kept here until the process exits.
    void start(std::function<void()> body) { threads_.emplace_back(std::move(body)); }

    const EngineClientShutdown shutdown_;
    std::atomic<bool> finishing_{false};
    FdStatusOutput output_{STDOUT_FILENO};
    LoopExecutor loop_;
    std::unique_ptr<EngineMediaClient> media_;
    std::optional<InputStream> input_;
    std::optional<DistributionEngine> engine_;
    std::vector<std::thread> threads_;
};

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

    bool selfTestMode = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--self-test") == 0) selfTestMode = true;

    // Never destroyed: the process leaves through its finish().
    EngineProcess process(shutdownClient);
    process.makeClient(makeClient);
    if (selfTestMode) process.selfTest();
    process.distribute(interrupt);
}

} // namespace qv
