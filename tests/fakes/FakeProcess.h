/*
 * FakeProcessLauncher::prepare builds one FakeChildProcess per executable, copying its next launch
 * error and write-failure setting into it. Each child owns one input and one output fake, handed
 * out through shared pointers. The input blocks writers on a condition variable while held and
 * counts them, so a test can wait until a writer is parked. The output buffers printed bytes and
 * pumps the installed readability handler from print, end and fail until the handler stops reading
 * or nothing more can come.
 */
#pragma once

// Scripted child processes for unit tests: the test decides what the "engine" prints, when its writes
// complete or fail, and when it ends. Handlers run on the thread that drives the fake.

#include "platform/process/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace qv::fake {

class FakeProcessInput final : public ProcessInput {
public:
    bool write(const void* data, std::size_t size) override {
        std::unique_lock lock(mutex_);
        // The count is raised and announced before waiting, so waitForBlocked can see a writer
        // parked here.
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_ || closed_; });
        --waiting_;
        // A close during the wait wins over release, and with fail_ set the bytes are dropped, so
        // writes() only holds accepted data.
        if (closed_ || fail_) return false;
        writes_.emplace_back(static_cast<const char*>(data), size);
        changed_.notify_all();
        return true;
    }
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    // While held, writes wait (as on a full pipe) until release() or close().
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    void failWrites(bool fail = true) {
        std::lock_guard lock(mutex_);
        fail_ = fail;
    }
    // Waits until n writes are blocked in write(), or n writes have completed.
    void waitForBlocked(int n) {
        std::unique_lock lock(mutex_);
        // waiting_ drops again when a writer wakes, so this counts only writers still inside
        // write().
        changed_.wait(lock, [&] { return waiting_ >= n; });
    }
    void waitForWrites(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return writes_.size() >= n; });
    }
    std::vector<std::string> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> writes_;
    int waiting_ = 0;
    bool held_ = false;
    bool fail_ = false;
    bool closed_ = false;
};

class FakeProcessOutput final : public ProcessOutput {
public:
    ReadResult read(void* buffer, std::size_t capacity) override {
        std::lock_guard lock(mutex_);
        ++reads_;
        // Pending bytes are served before any fail, end or close, so data printed before end() is
        // still read; failure is reported ahead of end when both are set. reads_ counts every
        // call, WouldBlock ones included, which drive uses to detect progress.
        if (!pending_.empty()) {
            std::size_t n = std::min(capacity, pending_.size());
            std::memcpy(buffer, pending_.data(), n);
            pending_.erase(0, n);
            return {Status::Data, n};
        }
        if (failed_) return {Status::Failed, 0};
        if (ended_ || closed_) return {Status::End, 0};
        return {Status::WouldBlock, 0};
    }
    void setReadabilityHandler(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        // lastInstalled_ keeps the last non-empty handler even after it is cleared or close runs,
        // which is what lateCallback replays.
        if (handler) lastInstalled_ = handler;
        handler_ = std::move(handler);
    }
    void close() override {
        std::lock_guard lock(mutex_);
        // Pending bytes stay, so a read after close still returns them before End.
        handler_ = nullptr;
        closed_ = true;
    }

    // The child prints bytes: the handler is called while it keeps reading and something is left, as a
    // level-triggered poll would.
    void print(const std::string& bytes) {
        {
            std::lock_guard lock(mutex_);
            pending_ += bytes;
        }
        drive();
    }
    void end() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        drive();
    }
    void fail() {
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
        drive();
    }
    // A readability callback that was already under way when its handler was removed.
    void lateCallback() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            handler = lastInstalled_;
        }
        if (handler) handler();
    }
    bool hasHandler() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(handler_);
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    std::function<void()> currentHandler() const {
        std::lock_guard lock(mutex_);
        return handler_;
    }
    void drive() {
        for (;;) {
            // The handler is copied under the lock but called without it, so it may call read or
            // setReadabilityHandler without deadlocking.
            auto handler = currentHandler();
            int before;
            {
                std::lock_guard lock(mutex_);
                if (!handler || (pending_.empty() && !ended_ && !failed_)) return;
                before = reads_;
            }
            handler();
            std::lock_guard lock(mutex_);
            bool atEnd = pending_.empty() && (ended_ || failed_);
            // Example: print("abc") with a handler reading 2 bytes: the first pass reads "ab",
            // reads_ moved, loop; the second reads "c"; the third stops at the top check since
            // nothing is pending and the output has not ended. A handler that never reads runs
            // once.
            if (reads_ == before || atEnd) return; // the handler stopped reading, or nothing more can come
        }
    }

    mutable std::mutex mutex_;
    std::function<void()> handler_;
    std::function<void()> lastInstalled_;
    std::string pending_;
    bool ended_ = false;
    bool failed_ = false;
    bool closed_ = false;
    int reads_ = 0;
};

class FakeChildProcess final : public ChildProcess {
public:
    explicit FakeChildProcess(std::filesystem::path executable) : executable(std::move(executable)) {}

    std::shared_ptr<ProcessInput> input() const override { return stdin_; }
    std::shared_ptr<ProcessOutput> output() const override { return stdout_; }
    void setTerminationHandler(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        onExit_ = std::move(handler);
    }
    void launch() override {
        std::lock_guard lock(mutex_);
        // Throws before running_ and launches change, so launches counts only successful launches.
        if (launchError != 0) throw std::system_error(launchError, std::generic_category(), "posix_spawn");
        running_ = true;
        ++launches;
    }
    bool isRunning() const override {
        std::lock_guard lock(mutex_);
        return running_;
    }
    void terminate() override {
        std::lock_guard lock(mutex_);
        // Only counts the request while running; running_ stays true until the test calls exit().
        if (running_) ++terminations;
    }

    // The child ends: its termination handler runs on the calling thread.
    void exit() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            handler = onExit_;
        }
        // Called after the lock is released, so the handler may call isRunning or other locked
        // members of this child.
        if (handler) handler();
    }

    FakeProcessInput& in() { return *stdin_; }
    FakeProcessOutput& out() { return *stdout_; }

    const std::filesystem::path executable;
    int launchError = 0;
    int launches = 0;
    int terminations = 0;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<FakeProcessInput> stdin_ = std::make_shared<FakeProcessInput>();
    std::shared_ptr<FakeProcessOutput> stdout_ = std::make_shared<FakeProcessOutput>();
    std::function<void()> onExit_;
    bool running_ = false;
};

class FakeProcessLauncher final : public ProcessLauncher {
public:
    std::shared_ptr<ChildProcess> prepare(const std::filesystem::path& executable) override {
        // Throws before a child exists, so children holds only prepared children.
        if (prepareError != 0) throw std::system_error(prepareError, std::generic_category(), "pipe2");
        auto child = std::make_shared<FakeChildProcess>(executable);
        child->launchError = nextLaunchError;
        // Set at creation, so even the first write to this child fails.
        if (failWrites) child->in().failWrites();
        children.push_back(child);
        return child;
    }

    FakeChildProcess& last() { return *children.back(); }

    int prepareError = 0;
    int nextLaunchError = 0;
    bool failWrites = false; // every write to the next children fails, the configuration line first
    std::vector<std::shared_ptr<FakeChildProcess>> children;
};

} // namespace qv::fake
