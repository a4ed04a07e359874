#include "platform/process/ChildReaper.h"

#include "core/LoopExecutor.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <utility>

namespace qv {

bool ChildRecord::signal(int sig) {
    std::lock_guard lock(mutex);
    if (pid <= 0 || exited) return false;
    ::kill(pid, sig);
    return true;
}

namespace {

// Waits for the child's end, reaps it and runs its termination handler.
void waitAndReap(ChildRecord& child) {
    pid_t pid;
    {
        std::lock_guard lock(child.mutex);
        pid = child.pid;
    }
    // Wait for the end without reaping: while the zombie stays, a signal cannot reach a reused pid.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::function<void()> handler;
    {
        std::lock_guard lock(child.mutex);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        child.exited = true;
        handler = std::move(child.handler);
    }
    if (handler) handler();
}

} // namespace

ChildReaper::ChildReaper(Executor& timers) : timers_(timers) {}

ChildReaper::~ChildReaper() {
    std::lock_guard lock(mutex_);
    for (auto& [record, watch] : children_)
        if (watch.timer) timers_.cancelTimer(watch.timer);
}

std::shared_ptr<ChildReaper> ChildReaper::program() {
    static std::shared_ptr<ChildReaper>* reaper = [] {
        auto* timers = new LoopExecutor;
        std::thread([timers] { timers->run(); }).detach();
        return new std::shared_ptr<ChildReaper>(std::make_shared<ChildReaper>(*timers));
    }();
    return *reaper;
}

void ChildReaper::launched(const std::shared_ptr<ChildRecord>& child, std::chrono::milliseconds killBound) {
    {
        std::lock_guard lock(mutex_);
        Watch& watch = children_[child.get()];
        watch.child = child;
        watch.launch = ++launches_;
        watch.killBound = killBound;
        // A child started while the program is ending is ended with the others.
        if (exitAt_) terminateLocked(watch);
    }
    std::thread([weak = weak_from_this(), child] {
        waitAndReap(*child);
        if (auto self = weak.lock()) self->reaped(child.get());
    }).detach();
}

void ChildReaper::terminate(const std::shared_ptr<ChildRecord>& child) {
    std::lock_guard lock(mutex_);
    auto it = children_.find(child.get());
    if (it == children_.end()) return; // reaped already, or never launched
    terminateLocked(it->second);
}

void ChildReaper::terminateLocked(Watch& watch) {
    if (!watch.child->signal(SIGTERM)) return;
    if (std::exchange(watch.terminated, true)) return;
    armKill(watch, timers_.now() + std::chrono::duration<double>(watch.killBound).count());
}

void ChildReaper::armKill(Watch& watch, double at) {
    if (exitAt_) at = std::min(at, *exitAt_);
    if (watch.timer && at >= watch.killAt) return;
    if (watch.timer) timers_.cancelTimer(watch.timer);
    watch.killAt = at;
    // Rounded up, so a timer never fires before its moment, but not for the last bits of the seconds'
    // arithmetic (a microsecond's worth).
    const double ms = std::max(0.0, at - timers_.now()) * 1000.0;
    const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(ms - 1e-3)));
    watch.timer = timers_.postAfter(delay, [weak = weak_from_this(), record = watch.child.get(),
                                            launch = watch.launch] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        auto it = self->children_.find(record);
        // Reaped since the job was taken, and maybe another child's record in its place.
        if (it == self->children_.end() || it->second.launch != launch) return;
        it->second.timer = 0;
        it->second.child->signal(SIGKILL);
    });
}

void ChildReaper::reaped(const ChildRecord* child) {
    {
        std::lock_guard lock(mutex_);
        auto it = children_.find(child);
        if (it == children_.end()) return;
        if (it->second.timer) timers_.cancelTimer(it->second.timer);
        children_.erase(it);
    }
    changed_.notify_all();
}

void ChildReaper::exitDue(std::chrono::milliseconds within) {
    std::lock_guard lock(mutex_);
    const double at = timers_.now() + std::chrono::duration<double>(within).count();
    exitAt_ = exitAt_ ? std::min(*exitAt_, at) : at;
    for (auto& [record, watch] : children_) {
        if (!watch.terminated)
            terminateLocked(watch);
        else if (watch.timer) // a kill already sent needs no second one
            armKill(watch, watch.killAt);
    }
}

bool ChildReaper::finish(std::chrono::milliseconds within, std::chrono::milliseconds grace) {
    const auto due = std::chrono::steady_clock::now() + within;
    exitDue(within);
    std::unique_lock lock(mutex_);
    if (changed_.wait_until(lock, due, [&] { return children_.empty(); })) return true;
    for (auto& [record, watch] : children_) watch.child->signal(SIGKILL);
    return changed_.wait_for(lock, grace, [&] { return children_.empty(); });
}

std::size_t ChildReaper::watched() const {
    std::lock_guard lock(mutex_);
    return children_.size();
}

} // namespace qv
