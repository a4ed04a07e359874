#pragma once

#include "core/Executor.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace qv {

// One launched child until it has been reaped, shared by its handle, its reaper thread and its reaper.
struct ChildRecord {
    std::mutex mutex;
    pid_t pid = -1;
    bool exited = false;           // reaped: the pid may belong to another process now
    std::function<void()> handler; // run once, after the reap

    // Sends sig unless the child has been reaped, so no signal can reach a process that reuses the pid.
    // False when it was reaped already.
    bool signal(int sig);
};

// Reaps every child it is given, and sees that none outlives its bounds: a child sent the termination
// signal gets the kill signal once its kill bound has passed (a stopped or stuck child never acts on the
// first). When the program ends, every child still running gets the termination signal, then the kill
// signal at its own bound or when the exit is due, whichever comes first, and is reaped before the
// program goes on. The kill timers run on an executor: the program's reaper has a thread of its own, tests
// drive one on virtual time. Each child's reap waits on a thread of its own.
class ChildReaper final : public std::enable_shared_from_this<ChildReaper> {
public:
    // Made with std::make_shared (its reap threads hold it weakly); timers must outlive it.
    explicit ChildReaper(Executor& timers);
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // The reaper of every child this program starts. Never destroyed: reap threads report to it up to
    // the program's last moment.
    static std::shared_ptr<ChildReaper> program();

    // child has just been spawned (its pid set): watched and reaped from now on.
    void launched(const std::shared_ptr<ChildRecord>& child, std::chrono::milliseconds killBound);
    // Sends the termination signal and, the first time, arms the kill at the child's bound. Never waits.
    void terminate(const std::shared_ptr<ChildRecord>& child);

    // The program is ending and its exit is due `within` from now: every child not yet terminated is,
    // and every kill is brought forward to that moment where it would come later. Never waits.
    void exitDue(std::chrono::milliseconds within);
    // exitDue(within), then waits until every child has been reaped. A child still there when the exit
    // is due is killed from this thread too, whatever became of the timers, and has `grace` more to be
    // reaped. True when none is left.
    bool finish(std::chrono::milliseconds within, std::chrono::milliseconds grace);

    // Children launched and not yet reaped.
    std::size_t watched() const;

private:
    struct Watch {
        std::shared_ptr<ChildRecord> child;
        // Names this watch among all that ever were: a record may lie where an earlier one lay, and a kill
        // job already taken off the timer queue when its child was reaped must not find the new one.
        std::uint64_t launch = 0;
        std::chrono::milliseconds killBound{0};
        bool terminated = false;
        double killAt = std::numeric_limits<double>::infinity(); // executor seconds
        TimerId timer = 0;
    };

    void reaped(const ChildRecord* child);
    void armKill(Watch& watch, double at);
    void terminateLocked(Watch& watch);

    Executor& timers_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<const ChildRecord*, Watch> children_;
    std::uint64_t launches_ = 0;
    std::optional<double> exitAt_; // executor seconds
};

} // namespace qv
