/*
 * Starts child programs with posix_spawn over two pipes and hands their lifetime to a ChildReaper.
 * prepare() makes both pipes close-on-exec, wraps the console's ends in PipeHandles and builds a
 * child object that holds the child's ends. launch() spawns with those ends as standard input and
 * output, closes them in the console, stores the pid in the shared ChildRecord and registers it
 * with the reaper, which reaps it and runs the termination handler. isRunning() and the handler go
 * through that record under its mutex, and terminate() goes through the reaper so that a kill
 * follows at the bound.
 */
#include "platform/process/PosixProcess.h"

#include "platform/process/PipeHandle.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <system_error>
#include <unistd.h>
#include <utility>

// Passed to posix_spawn so that the child inherits the console's environment.
extern char** environ;

namespace qv {

namespace {

class PosixChildProcess final : public ChildProcess {
public:
    // childIn and childOut are the child's ends of the pipes, owned here until launch() or the
    // destructor closes them; input and output are the console's ends.
    PosixChildProcess(std::filesystem::path executable, int childIn, int childOut,
                      std::shared_ptr<PipeHandle> input, std::shared_ptr<PipeHandle> output,
                      std::chrono::milliseconds killAfter, std::shared_ptr<ChildReaper> reaper)
        : executable_(std::move(executable)), childIn_(childIn), childOut_(childOut), input_(std::move(input)),
          output_(std::move(output)), record_(std::make_shared<ChildRecord>()), reaper_(std::move(reaper)),
          killAfter_(killAfter) {}

    // An object never launched still closes the child's ends here, so it leaks no descriptors.
    ~PosixChildProcess() override { closeChildEnds(); }

    std::shared_ptr<ProcessInput> input() const override { return input_; }
    std::shared_ptr<ProcessOutput> output() const override { return output_; }

    // The handler lives in the record, and the reap takes it out once; a handler set after the
    // reap is never run.
    void setTerminationHandler(std::function<void()> handler) override {
        std::lock_guard lock(record_->mutex);
        record_->handler = std::move(handler);
    }

    void launch() override {
        // launch() closes the child's ends whatever the outcome, so a second call lands here with
        // EINVAL and a child object spawns at most once.
        if (childIn_ < 0 || childOut_ < 0) throw std::system_error(EINVAL, std::generic_category(), "launch");
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_adddup2(&actions, childIn_, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, childOut_, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // Our pipes are close-on-exec already; this also keeps out descriptors that libraries opened
        // without the flag, so nothing but the child's own pipes can hold its stdin open.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        // The console ignores SIGPIPE and its threads may block signals; the child starts with neither.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::string path = executable_.string();
        // The child gets its own path as argv[0] and no arguments.
        char* argv[] = {path.data(), nullptr};
        pid_t pid = -1;
        int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // Closed on success too: the console must hold no copy of the child's ends, or its read
        // end would never see the end of output when the child exits.
        closeChildEnds();
        if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn");

        {
            std::lock_guard lock(record_->mutex);
            // Set before launched(), because the reaper's thread reads the pid to wait on it.
            record_->pid = pid;
        }
        reaper_->launched(record_, killAfter_);
    }

    bool isRunning() const override {
        std::lock_guard lock(record_->mutex);
        // False before launch() and after the reap, when the pid may already belong to another
        // process.
        return record_->pid > 0 && !record_->exited;
    }

    // A stopped or stuck child keeps the termination signal pending: the reaper kills it after the bound.
    void terminate() override { reaper_->terminate(record_); }

private:
    void closeChildEnds() {
        if (childIn_ >= 0) ::close(childIn_);
        if (childOut_ >= 0) ::close(childOut_);
        // Marked -1 so that a later call, from the destructor, closes nothing twice.
        childIn_ = childOut_ = -1;
    }

    std::filesystem::path executable_;
    int childIn_;
    int childOut_;
    std::shared_ptr<PipeHandle> input_;
    std::shared_ptr<PipeHandle> output_;
    std::shared_ptr<ChildRecord> record_;
    std::shared_ptr<ChildReaper> reaper_;
    std::chrono::milliseconds killAfter_;
};

} // namespace

PosixProcessLauncher::PosixProcessLauncher(Bounds bounds, std::shared_ptr<ChildReaper> reaper)
    : bounds_(bounds), reaper_(reaper ? std::move(reaper) : ChildReaper::program()) {
    // Once per process, however many launchers are made.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::shared_ptr<ChildProcess> PosixProcessLauncher::prepare(const std::filesystem::path& executable) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        // errno is saved first, because the close calls below may change it.
        int error = errno;
        ::close(in[0]);
        ::close(in[1]);
        throw std::system_error(error, std::generic_category(), "pipe2");
    }
    // The console's ends never block (PipeHandle makes its write end non-blocking); the child's stay blocking.
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    // in[0] and out[1] go to the child; the console writes through in[1], bounded by the write
    // bound, and reads through out[0].
    return std::make_shared<PosixChildProcess>(executable, in[0], out[1],
                                               std::make_shared<PipeHandle>(in[1], bounds_.write),
                                               std::make_shared<PipeHandle>(out[0]), bounds_.kill, reaper_);
}

} // namespace qv
